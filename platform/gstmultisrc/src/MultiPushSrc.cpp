#include "gstmultisrc/MultiPushSrc.h"

#include "platform/TsanHandOver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct PadState {
  GstPad* pad = nullptr;
  GstTaskFunction loop = nullptr;
  gpointer data = nullptr;
  bool started = false;     // stream-start pushed
  GstCaps* caps = nullptr;  // the latest caps
  bool capsDirty = false;   // not pushed yet
  bool capsSent = false;
  GstEvent* pendingSegment = nullptr;  // waits for the caps
  bool segmentSent = false;
  bool stopping = true;
};

}  // namespace

// The element's own state is guarded by a lock of the C++ library, not a GMutex: GLib's
// futex-based locks are invisible to ThreadSanitizer, which then took every hand-over
// between the pads' tasks, the state changes and the callers of the setters for a race. The
// segment of "src" is under it too (its accessors are all here).
struct _GstMultiPushSrcPrivate {
  std::mutex lock;
  std::condition_variable wake;
  guint wakeCount = 0;
  guint groupId = 0;
  std::vector<PadState>* pads = nullptr;
  // "src", under `lock`.
  bool mainStarted = false;     // stream-start pushed
  GstCaps* mainCaps = nullptr;  // set, not pushed yet
  bool segmentPending = false;
  gboolean live = FALSE;
  gboolean doTimestamp = FALSE;
  GstFormat format = GST_FORMAT_BYTES;
};

namespace {
gint gPrivateOffset = 0;
GstElementClass* gParentClass = nullptr;
void gst_multi_push_src_class_init(GstMultiPushSrcClass* klass);
// The instance init receives the class being built, whose "src" template names the pad.
void gst_multi_push_src_init(GstMultiPushSrc* src, GstMultiPushSrcClass* klass);
}  // namespace

GType gst_multi_push_src_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    const GType made = g_type_register_static_simple(
        GST_TYPE_ELEMENT, g_intern_static_string("GstMultiPushSrc"), sizeof(GstMultiPushSrcClass),
        reinterpret_cast<GClassInitFunc>(gst_multi_push_src_class_init), sizeof(GstMultiPushSrc),
        reinterpret_cast<GInstanceInitFunc>(gst_multi_push_src_init), G_TYPE_FLAG_ABSTRACT);
    gPrivateOffset = g_type_add_instance_private(made, sizeof(GstMultiPushSrcPrivate));
    g_once_init_leave(&type, made);
  }
  return type;
}

GType gst_multi_base_src_get_type(void) { return gst_multi_push_src_get_type(); }

namespace {

PadState* stateOf(GstMultiPushSrc* src, GstPad* pad) {
  for (PadState& state : *src->priv->pads) {
    if (state.pad == pad) return &state;
  }
  return nullptr;
}

GstEvent* defaultSegment(GstMultiPushSrc* src) {
  GstSegment segment;
  src->priv->lock.lock();
  gst_segment_copy_into(&src->segment, &segment);
  src->priv->lock.unlock();
  return gst_event_new_segment(&segment);
}

// Pushes what must precede the next item on the pad: stream-start, caps not yet sent and,
// with `withSegment`, the segment (the pending one or the base class's).
void pushSticky(GstMultiPushSrc* src, GstPad* pad, bool withSegment) {
  src->priv->lock.lock();
  PadState* state = stateOf(src, pad);
  if (state == nullptr) {
    src->priv->lock.unlock();
    return;
  }
  const bool needStart = !state->started;
  state->started = true;
  GstCaps* caps = nullptr;
  if (state->capsDirty && state->caps != nullptr) {
    caps = gst_caps_ref(state->caps);
    state->capsDirty = false;
    state->capsSent = true;
  }
  GstEvent* segment = nullptr;
  bool defaultNeeded = false;
  if (!state->segmentSent) {
    if (state->pendingSegment != nullptr && (state->capsSent || withSegment)) {
      segment = state->pendingSegment;
      state->pendingSegment = nullptr;
      state->segmentSent = true;
    } else if (withSegment) {
      defaultNeeded = true;
      state->segmentSent = true;
    }
  }
  const guint groupId = src->priv->groupId;
  src->priv->lock.unlock();

  if (needStart) {
    gchar* id = gst_pad_create_stream_id(pad, GST_ELEMENT(src), GST_PAD_NAME(pad));
    GstEvent* start = gst_event_new_stream_start(id);
    g_free(id);
    gst_event_set_group_id(start, groupId);
    gst_pad_push_event(pad, start);
  }
  if (caps != nullptr) {
    gst_pad_push_event(pad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
  }
  if (defaultNeeded) segment = defaultSegment(src);
  if (segment != nullptr) gst_pad_push_event(pad, segment);
}

void handTaskOver(GstMultiPushSrc* src, GstPad* pad) {
  sentrava::platform::handOver(pad);
  sentrava::platform::handOver(src);
}

// The pads' tasks run on threads of GStreamer's pool, which GLib hands them through unseen by
// ThreadSanitizer: each start hands the element over (src->priv and what the class set up
// before it) and each run of a task takes it over, so the tasks' first reads of the element
// are ordered after its set-up.
void padTask(gpointer data) {
  sentrava::platform::takeOver(data);  // the pad, before its fields are read
  GstPad* pad = GST_PAD(data);
  sentrava::platform::takeOver(GST_PAD_PARENT(pad));
  GstMultiPushSrc* src = GST_MULTI_PUSH_SRC(GST_PAD_PARENT(pad));
  src->priv->lock.lock();
  PadState* state = stateOf(src, pad);
  GstTaskFunction loop = state != nullptr ? state->loop : nullptr;
  gpointer loopData = state != nullptr ? state->data : nullptr;
  src->priv->lock.unlock();
  if (loop != nullptr) loop(loopData);
}

gboolean padActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  GstMultiPushSrc* src = GST_MULTI_PUSH_SRC(parent);
  src->priv->lock.lock();
  PadState* state = stateOf(src, pad);
  if (state == nullptr) {
    src->priv->lock.unlock();
    return FALSE;
  }
  const bool hasLoop = state->loop != nullptr;
  if (active) {
    if (src->priv->groupId == 0) src->priv->groupId = gst_util_group_id_next();
    state->started = false;
    state->capsDirty = state->caps != nullptr;
    state->capsSent = false;
    state->segmentSent = false;
    gst_event_replace(&state->pendingSegment, nullptr);
    state->stopping = false;
    src->priv->lock.unlock();
    if (!hasLoop) return FALSE;
    handTaskOver(src, pad);
    return gst_pad_start_task(pad, padTask, pad, nullptr);
  }
  state->stopping = true;
  src->priv->groupId = 0;
  src->priv->wake.notify_all();
  src->priv->lock.unlock();
  gst_pad_push_event(pad, gst_event_new_flush_start());
  return gst_pad_stop_task(pad);
}

GstMultiPushSrcClass* classOf(GstMultiPushSrc* src) { return GST_MULTI_PUSH_SRC_GET_CLASS(src); }

void pushStreamStart(GstMultiPushSrc* src, GstPad* pad, guint groupId) {
  gchar* id = gst_pad_create_stream_id(pad, GST_ELEMENT(src), GST_PAD_NAME(pad));
  GstEvent* start = gst_event_new_stream_start(id);
  g_free(id);
  gst_event_set_group_id(start, groupId);
  gst_pad_push_event(pad, start);
}

// What must precede the next buffer or end of "src": stream-start, new caps, the segment.
void pushMainSticky(GstMultiPushSrc* src) {
  GstPad* pad = src->srcpad;
  src->priv->lock.lock();
  const bool needStart = !src->priv->mainStarted;
  src->priv->mainStarted = true;
  if (src->priv->groupId == 0) src->priv->groupId = gst_util_group_id_next();
  const guint groupId = src->priv->groupId;
  GstCaps* caps = src->priv->mainCaps;
  src->priv->mainCaps = nullptr;
  const bool segment = src->priv->segmentPending;
  src->priv->segmentPending = false;
  src->priv->lock.unlock();
  if (needStart) pushStreamStart(src, pad, groupId);
  if (caps != nullptr) {
    gst_pad_push_event(pad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
  }
  if (segment) gst_pad_push_event(pad, defaultSegment(src));
}

void mainLoop(gpointer data) {
  sentrava::platform::takeOver(data);  // see padTask
  GstPad* pad = GST_PAD(data);
  sentrava::platform::takeOver(GST_PAD_PARENT(pad));
  GstMultiPushSrc* src = GST_MULTI_PUSH_SRC(GST_PAD_PARENT(pad));
  GstBuffer* buffer = nullptr;
  GstFlowReturn flow =
      classOf(src)->create ? classOf(src)->create(src, pad, &buffer) : GST_FLOW_NOT_SUPPORTED;
  if (flow == GST_FLOW_OK && buffer != nullptr) {
    pushMainSticky(src);
    sentrava::platform::handOver(buffer);  // downstream may take it on another thread
    flow = gst_pad_push(pad, buffer);
    if (flow == GST_FLOW_OK) return;
  } else if (flow == GST_FLOW_OK) {
    return;  // nothing this time
  }
  gst_pad_pause_task(pad);
  if (flow == GST_FLOW_FLUSHING) return;
  if (flow != GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(src, flow);
  }
  pushMainSticky(src);
  gst_pad_push_event(pad, gst_event_new_eos());
}

gboolean mainActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  GstMultiPushSrc* src = GST_MULTI_PUSH_SRC(parent);
  GstMultiPushSrcClass* klass = classOf(src);
  if (active) {
    src->priv->lock.lock();
    const GstFormat format = src->priv->format;
    src->priv->mainStarted = false;
    gst_caps_replace(&src->priv->mainCaps, nullptr);
    src->priv->segmentPending = true;
    if (src->priv->groupId == 0) src->priv->groupId = gst_util_group_id_next();
    src->priv->lock.unlock();
    src->priv->lock.lock();
    gst_segment_init(&src->segment, format);
    src->priv->lock.unlock();
    if (klass->start && !klass->start(src)) return FALSE;
    GstSegment segment;
    src->priv->lock.lock();
    gst_segment_copy_into(&src->segment, &segment);
    src->priv->lock.unlock();
    if (klass->do_seek) klass->do_seek(src, &segment);
    src->priv->lock.lock();
    gst_segment_copy_into(&segment, &src->segment);
    src->priv->lock.unlock();
    if (klass->unlock_stop) klass->unlock_stop(src);
    handTaskOver(src, pad);
    return gst_pad_start_task(pad, mainLoop, pad, nullptr);
  }
  if (klass->unlock) klass->unlock(src);
  const gboolean stopped = gst_pad_stop_task(pad);
  if (klass->unlock_stop) klass->unlock_stop(src);
  if (klass->stop) klass->stop(src);
  src->priv->lock.lock();
  src->priv->groupId = 0;
  src->priv->lock.unlock();
  return stopped;
}

gboolean performSeek(GstMultiPushSrc* src, GstEvent* event) {
  GstMultiPushSrcClass* klass = classOf(src);
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType startType, stopType;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
  const guint32 seqnum = gst_event_get_seqnum(event);
  src->priv->lock.lock();
  const GstFormat own = src->segment.format;
  src->priv->lock.unlock();
  if (format != own || (klass->is_seekable && !klass->is_seekable(src))) return FALSE;
  GstPad* pad = src->srcpad;
  const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent* flushStart = gst_event_new_flush_start();
    gst_event_set_seqnum(flushStart, seqnum);
    gst_pad_push_event(pad, flushStart);
  }
  if (klass->unlock) klass->unlock(src);
  gst_pad_pause_task(pad);
  GST_PAD_STREAM_LOCK(pad);  // the loop has returned
  GstSegment segment;
  src->priv->lock.lock();
  gst_segment_copy_into(&src->segment, &segment);
  src->priv->lock.unlock();
  gboolean update = FALSE;
  gboolean done =
      gst_segment_do_seek(&segment, rate, format, flags, startType, start, stopType, stop, &update);
  if (done && klass->do_seek) done = klass->do_seek(src, &segment);
  if (flush) {
    GstEvent* flushStop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flushStop, seqnum);
    gst_pad_push_event(pad, flushStop);
  }
  if (klass->unlock_stop) klass->unlock_stop(src);
  if (done) {
    src->priv->lock.lock();
    gst_segment_copy_into(&segment, &src->segment);
    src->priv->lock.unlock();
    src->priv->lock.lock();
    src->priv->segmentPending = true;
    src->priv->lock.unlock();
  }
  handTaskOver(src, pad);
  gst_pad_start_task(pad, mainLoop, pad, nullptr);
  GST_PAD_STREAM_UNLOCK(pad);
  return done;
}

gboolean mainEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstMultiPushSrc* src = GST_MULTI_PUSH_SRC(parent);
  gboolean result = TRUE;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEEK: result = performSeek(src, event); break;
    case GST_EVENT_QOS:
    case GST_EVENT_LATENCY:
    case GST_EVENT_NAVIGATION:
    case GST_EVENT_RECONFIGURE: break;
    default: result = FALSE; break;
  }
  gst_event_unref(event);
  return result;
}

gboolean mainQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstMultiPushSrc* src = GST_MULTI_PUSH_SRC(parent);
  GstMultiPushSrcClass* klass = classOf(src);
  return klass->query ? klass->query(src, query) : gst_multi_push_src_default_query(src, query);
}

void multiPushSrcFinalize(GObject* object) {
  GstMultiPushSrc* src = GST_MULTI_PUSH_SRC(object);
  for (PadState& state : *src->priv->pads) {
    if (state.caps != nullptr) gst_caps_unref(state.caps);
    gst_event_replace(&state.pendingSegment, nullptr);
  }
  delete src->priv->pads;
  gst_caps_replace(&src->priv->mainCaps, nullptr);
  src->priv->~GstMultiPushSrcPrivate();
  G_OBJECT_CLASS(gParentClass)->finalize(object);
}

}  // namespace

namespace {

void gst_multi_push_src_class_init(GstMultiPushSrcClass* klass) {
  gParentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
  g_type_class_adjust_private_offset(klass, &gPrivateOffset);
  G_OBJECT_CLASS(klass)->finalize = multiPushSrcFinalize;
  klass->query = gst_multi_push_src_default_query;
}

void gst_multi_push_src_init(GstMultiPushSrc* src, GstMultiPushSrcClass* klass) {
  src->priv = static_cast<GstMultiPushSrcPrivate*>(G_STRUCT_MEMBER_P(src, gPrivateOffset));
  new (src->priv) GstMultiPushSrcPrivate();
  src->priv->wakeCount = 0;
  src->priv->groupId = 0;
  src->priv->pads = new std::vector<PadState>();
  src->priv->pads->reserve(4);
  src->priv->mainStarted = false;
  src->priv->mainCaps = nullptr;
  src->priv->segmentPending = false;
  src->priv->live = FALSE;
  src->priv->doTimestamp = FALSE;
  src->priv->format = GST_FORMAT_BYTES;
  gst_segment_init(&src->segment, GST_FORMAT_BYTES);
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "src");
  src->srcpad = templ ? gst_pad_new_from_template(templ, "src") : gst_pad_new("src", GST_PAD_SRC);
  gst_pad_set_activatemode_function(src->srcpad, mainActivateMode);
  gst_pad_set_event_function(src->srcpad, mainEvent);
  gst_pad_set_query_function(src->srcpad, mainQuery);
  gst_element_add_pad(GST_ELEMENT(src), src->srcpad);
}

}  // namespace

void gst_multi_push_src_add_pad(GstMultiPushSrc* src, GstPad* pad, GstTaskFunction loop,
                                gpointer data) {
  PadState state;
  state.pad = pad;
  state.loop = loop;
  state.data = data;
  src->priv->lock.lock();
  src->priv->pads->push_back(state);
  src->priv->lock.unlock();
  gst_pad_set_activatemode_function(pad, padActivateMode);
  gst_element_add_pad(GST_ELEMENT(src), pad);
}

GstFlowReturn gst_multi_push_src_push(GstMultiPushSrc* src, GstPad* pad, GstBuffer* buffer) {
  pushSticky(src, pad, true);
  sentrava::platform::handOver(buffer);  // see mainLoop
  return gst_pad_push(pad, buffer);
}

gboolean gst_multi_push_src_push_event(GstMultiPushSrc* src, GstPad* pad, GstEvent* event) {
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT: {
      pushSticky(src, pad, false);
      src->priv->lock.lock();
      PadState* state = stateOf(src, pad);
      const bool now = state != nullptr && state->capsSent;
      if (state != nullptr && !now) {
        gst_event_replace(&state->pendingSegment, event);  // waits for the caps
      }
      if (state != nullptr && now) state->segmentSent = true;
      src->priv->lock.unlock();
      if (now) return gst_pad_push_event(pad, event);
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_FLUSH_START: return gst_pad_push_event(pad, event);
    case GST_EVENT_FLUSH_STOP: {
      const gboolean pushed = gst_pad_push_event(pad, event);
      src->priv->lock.lock();
      if (PadState* state = stateOf(src, pad)) state->segmentSent = false;
      src->priv->lock.unlock();
      return pushed;
    }
    case GST_EVENT_EOS: pushSticky(src, pad, true); return gst_pad_push_event(pad, event);
    default: pushSticky(src, pad, false); return gst_pad_push_event(pad, event);
  }
}

void gst_multi_push_src_set_pad_caps(GstMultiPushSrc* src, GstPad* pad, GstCaps* caps) {
  src->priv->lock.lock();
  if (PadState* state = stateOf(src, pad)) {
    gst_caps_replace(&state->caps, caps);
    state->capsDirty = true;
  }
  src->priv->lock.unlock();
}

gboolean gst_multi_push_src_pad_stopping(GstMultiPushSrc* src, GstPad* pad) {
  src->priv->lock.lock();
  PadState* state = stateOf(src, pad);
  const gboolean stopping = state == nullptr || state->stopping;
  src->priv->lock.unlock();
  return stopping;
}

gboolean gst_multi_push_src_pad_wait(GstMultiPushSrc* src, GstPad* pad, guint timeout_ms) {
  std::unique_lock<std::mutex> lock(src->priv->lock);
  PadState* state = stateOf(src, pad);
  const guint seen = src->priv->wakeCount;
  src->priv->wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return state == nullptr || state->stopping || src->priv->wakeCount != seen;
  });
  return state != nullptr && !state->stopping;
}

void gst_multi_push_src_wake(GstMultiPushSrc* src) {
  src->priv->lock.lock();
  src->priv->wakeCount++;
  src->priv->wake.notify_all();
  src->priv->lock.unlock();
}

gboolean gst_multi_push_src_set_caps(GstMultiPushSrc* src, GstCaps* caps) {
  src->priv->lock.lock();
  gst_caps_replace(&src->priv->mainCaps, caps);
  src->priv->lock.unlock();
  return TRUE;
}

gboolean gst_multi_push_src_default_query(GstMultiPushSrc* src, GstQuery* query) {
  GstPad* pad = src->srcpad;
  GstMultiPushSrcClass* klass = classOf(src);
  src->priv->lock.lock();
  GstSegment segment;
  gst_segment_copy_into(&src->segment, &segment);
  src->priv->lock.unlock();
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_FORMATS: gst_query_set_formats(query, 1, segment.format); return TRUE;
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      const gboolean seekable =
          format == segment.format && klass->is_seekable && klass->is_seekable(src);
      gst_query_set_seeking(query, format, seekable, 0, -1);
      return TRUE;
    }
    case GST_QUERY_SEGMENT: {
      const gint64 start = gst_segment_to_stream_time(&segment, segment.format, segment.start);
      const gint64 stop = segment.stop == static_cast<guint64>(-1)
                              ? -1
                              : gst_segment_to_stream_time(&segment, segment.format, segment.stop);
      gst_query_set_segment(query, segment.rate, segment.format, start, stop);
      return TRUE;
    }
    case GST_QUERY_LATENCY:
      gst_query_set_latency(query, gst_multi_base_src_is_live(src), 0, GST_CLOCK_TIME_NONE);
      return TRUE;
    case GST_QUERY_SCHEDULING:
      gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
      gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
      return TRUE;
    case GST_QUERY_CONVERT: {
      GstFormat from, to;
      gint64 value;
      gst_query_parse_convert(query, &from, &value, &to, nullptr);
      if (from != to) return FALSE;
      gst_query_set_convert(query, from, value, to, value);
      return TRUE;
    }
    default: return gst_pad_query_default(pad, GST_OBJECT(src), query);
  }
}

gboolean gst_multi_base_src_is_live(GstMultiPushSrc* src) {
  src->priv->lock.lock();
  const gboolean live = src->priv->live;
  src->priv->lock.unlock();
  return live;
}

void gst_multi_base_src_set_do_timestamp(GstMultiPushSrc* src, gboolean timestamp) {
  src->priv->lock.lock();
  src->priv->doTimestamp = timestamp;
  src->priv->lock.unlock();
}

void gst_multi_base_src_set_format(GstMultiPushSrc* src, GstFormat format) {
  src->priv->lock.lock();
  src->priv->format = format;
  src->priv->lock.unlock();
  src->priv->lock.lock();
  gst_segment_init(&src->segment, format);
  src->priv->lock.unlock();
}

void gst_multi_base_src_set_live(GstMultiPushSrc* src, gboolean live) {
  src->priv->lock.lock();
  src->priv->live = live;
  src->priv->lock.unlock();
}

gboolean gst_multi_base_src_new_seamless_segment(GstMultiPushSrc* src, gint64 start, gint64 stop,
                                                 gint64 time) {
  GstSegment segment;
  src->priv->lock.lock();
  src->segment.start = static_cast<guint64>(start);
  src->segment.stop = static_cast<guint64>(stop);
  src->segment.time = static_cast<guint64>(time);
  src->segment.position = static_cast<guint64>(start);
  src->segment.base = 0;
  gst_segment_copy_into(&src->segment, &segment);
  src->priv->lock.unlock();
  src->priv->lock.lock();
  src->priv->segmentPending = true;
  src->priv->lock.unlock();
  GstMultiPushSrcClass* klass = classOf(src);
  if (klass->forward_event != nullptr) klass->forward_event(src, gst_event_new_segment(&segment));
  return TRUE;
}
