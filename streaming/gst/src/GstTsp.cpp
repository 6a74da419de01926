// The streaming element: type, class, properties, lifecycle, pads and data flow.
#include "GstTsp.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Log.h"
#include "host/TspFrameLending.h"
#include "host/TspWorkerPool.h"
#include "platform/TsanHandOver.h"
#include "tsp/DemuxJob.h"
#include "tsp/TspSessionImpl.h"
#include "tsp/TspStatistics.h"

namespace {

constexpr int32_t kVideoHeadroom = 40;  // free bytes ahead of every picture
constexpr int32_t kBlocksPerChunk = 8;

enum Property : guint {
  PROP_MARGIN = 1,
  PROP_DEVICE_ID = 2,
  PROP_DURATION_STATUS = 3,
  PROP_COLORSPACE = 4,
  PROP_STATISTICS = 5,
  PROP_AUDIO_LANGUAGE = 6,
  PROP_MULTITHREADED = 7,
  PROP_BUSINESS_RULES = 8,
  PROP_DROPPED_FRAMES = 9,
  PROP_CAPTION_COUNT = 10,
  PROP_CAPTION_INDEX = 11,
  PROP_CAPTION_LANGUAGE = 12,
  PROP_CAPTION_DIGITAL = 13,
  PROP_CAPTION_LINE21 = 14,
  PROP_CAPTION_SVCID = 15,
  PROP_CAPTION_EASYREAD = 16,
  PROP_CAPTION_WIDEASPECT = 17,
  PROP_QOS_CSCI = 18,
  PROP_QOS_IBS = 19,
  PROP_QOS_DB = 20,
  PROP_QOS_SBL_MS = 21,
  PROP_QOS_AB = 22,
  PROP_HIGH_THRESHOLD = 23,
  PROP_LOW_THRESHOLD = 24,
  PROP_MAX_TUNING_TIME = 25,
  PROP_SUBTITLE_LANGUAGE = 26,
  PROP_START_POS = 27,
  PROP_PERSISTENCY = 28,
  PROP_ABR_STATE = 29,
  PROP_LABEL = 30,
};

// The process-wide decoder slot: one element at a time submits demux jobs.
std::mutex gSlotLock;
const void* gSlotHolder = nullptr;

int32_t claimDecoderSlot(const void* element) {
  std::lock_guard<std::mutex> hold(gSlotLock);
  if (gSlotHolder != nullptr) return -1;
  gSlotHolder = element;
  return 0;
}

void releaseDecoderSlot(TspElementState& s) {
  std::lock_guard<std::mutex> hold(gSlotLock);
  if (s.decoderSlot.load() == 0 && gSlotHolder == s.element) gSlotHolder = nullptr;
  s.decoderSlot.store(-1);
}

GstStaticPadTemplate gVideoTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format = (string) { YUY2, I420, BGRx }, "
                                            "width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                                            "framerate = (fraction) [ 0/1, MAX ], "
                                            "pixel-aspect-ratio = (fraction) [ 0/1, MAX ]"));
GstStaticPadTemplate gAudioTemplate = GST_STATIC_PAD_TEMPLATE(
    "src2", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 8 ]"));
GstStaticPadTemplate gCaptionTemplate = GST_STATIC_PAD_TEMPLATE(
    "src3", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TSP_CAPTION_MEDIA_TYPE));

TspElementState& stateOf(gpointer element) { return *GST_TSP(element)->state; }

// Waits up to ms on the element's pause, ending early on unlock.
void pause(TspElementState& s, guint ms) {
  g_mutex_lock(&s.waitLock);
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  if (!s.flushing.load()) g_cond_wait_until(&s.waitCond, &s.waitLock, end);
  g_mutex_unlock(&s.waitLock);
}

void wakeVideo(TspElementState& s) {
  g_mutex_lock(&s.waitLock);
  g_cond_broadcast(&s.waitCond);
  g_mutex_unlock(&s.waitLock);
}

// Outgoing buffers: a block of an element allocator, handed back by the free notify.
struct BlockOwner {
  std::shared_ptr<TspBufferPool> pool;
  void* block;
};

// The buffer travels through GStreamer (pads, queues, its last unref on whichever thread drops
// it), unseen by ThreadSanitizer: its owner record, and the pool it names, are handed over
// when the buffer is made and taken over when it is freed.
void releaseBlock(gpointer data) {
  auto* owner = static_cast<BlockOwner*>(data);
  sentrava::platform::takeOver(owner);
  owner->pool->free(owner->block);
  delete owner;
}

GstBuffer* allocateBuffer(std::shared_ptr<TspBufferPool>& pool, uint32_t size, uint32_t headroom,
                          uint8_t** data) {
  const uint32_t total = size + headroom;
  if (!pool) pool = TspBufferPool::create(total, kBlocksPerChunk);
  if (!pool) return nullptr;
  void* block = pool->allocate(total);
  if (block == nullptr) return nullptr;
  *data = static_cast<uint8_t*>(block) + headroom;
  auto* owner = new BlockOwner{pool, block};
  sentrava::platform::handOver(owner);
  return gst_buffer_new_wrapped_full(GstMemoryFlags(0), block, total, headroom, size, owner,
                                     releaseBlock);
}

// A picture lent out of the decoder's frame store: the buffer wraps its planes read-only, and
// its free notify gives the loan back (the decoder then may write that store again).
struct LoanOwner {
  TspLentPicture loan;
};

void releaseLoan(gpointer data) {
  auto* owner = static_cast<LoanOwner*>(data);
  sentrava::platform::takeOver(owner);
  tspGiveBack(owner->loan);
  delete owner;
}

GstBuffer* lentBuffer(TspLentPicture& loan) {
  auto* owner = new LoanOwner{std::move(loan)};
  const TspLentPicture& lent = owner->loan;
  gsize offsets[4] = {0, 0, 0, 0};
  gint strides[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    offsets[i] = static_cast<gsize>(lent.plane[i] - lent.start);
    strides[i] = lent.stride[i];
  }
  const int32_t width = lent.width, height = lent.height;
  auto* start = const_cast<uint8_t*>(lent.start);
  const gsize bytes = lent.bytes;
  sentrava::platform::handOver(owner);
  GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, start, bytes, 0, bytes,
                                                  owner, releaseLoan);
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, width,
                                 height, 3, offsets, strides);
  return buffer;
}

// The lent picture copied into the packed I420 picture of width x height at `data` (as far as
// both reach), and the loan given back.
void copyLoan(TspLentPicture& loan, uint8_t* data, int32_t width, int32_t height) {
  for (int i = 0; i < 3; ++i) {
    const int32_t shift = i == 0 ? 0 : 1;
    const int32_t to = width >> shift, rows = height >> shift;
    const int32_t from = std::min(to, (loan.width + shift) >> shift);
    const int32_t fromRows = std::min(rows, (loan.height + shift) >> shift);
    for (int32_t r = 0; r < fromRows; ++r) {
      std::memcpy(data + static_cast<ptrdiff_t>(r) * to,
                  loan.plane[i] + static_cast<ptrdiff_t>(r) * loan.stride[i],
                  static_cast<size_t>(from));
    }
    data += static_cast<ptrdiff_t>(to) * rows;
  }
  tspGiveBack(loan);
}

// Whether the peer of `pad` reads planes where a GstVideoMeta puts them.
bool peerTakesVideoMeta(GstPad* pad, GstCaps* caps) {
  GstQuery* query = gst_query_new_allocation(caps, FALSE);
  const bool takes = gst_pad_peer_query(pad, query) &&
                     gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  gst_query_unref(query);
  return takes;
}

// One demux job of that kind into the buffer's data, on its lane when this element holds the
// decoder slot (without it the job fails at once).
DemuxJob fetchJob(TspElementState& s, TspSession* session, DemuxJobKind kind, uint8_t* data,
                  int32_t size, TspLentPicture* loan = nullptr) {
  DemuxJob job;
  job.loan = loan;
  job.session = session;
  job.destination = data;
  job.destinationSize = static_cast<uint32_t>(size);
  job.kind = static_cast<int32_t>(kind);
  job.result = 1;
  if (s.decoderSlot.load() == 0) {
    std::lock_guard<std::mutex> hold(kind == DemuxJobKind::Video ? session->videoLock()
                                                                 : session->audioLock());
    runDemuxJobAndWait(job);
  }
  return job;
}

bool sessionRunning(TspSession* session) {
  DemuxControl* demux = session ? session->impl()->demux() : nullptr;
  return demux && demux->runState() == DemuxRunState::Running;
}

GstClockTime stamp(TspElementState& s, int64_t pts) {
  const int64_t start = s.segmentStartNs.load();
  return static_cast<GstClockTime>(pts == -1 ? start : pts * 100 + start);
}

void pushEos(GstTsp* self, GstPad* pad, std::atomic<int32_t>& pushed) {
  if (pushed.exchange(1) == 0) {
    gst_multi_push_src_push_event(GST_MULTI_PUSH_SRC(self), pad, gst_event_new_eos());
  }
}

void drainEvents(GstTsp* self, GstPad* pad, std::mutex& lock, GQueue& queue) {
  for (;;) {
    GstEvent* event;
    {
      std::lock_guard<std::mutex> hold(lock);
      event = static_cast<GstEvent*>(g_queue_pop_head(&queue));
    }
    if (event == nullptr) return;
    gst_multi_push_src_push_event(GST_MULTI_PUSH_SRC(self), pad, event);
  }
}

void clearQueue(std::mutex& lock, GQueue& queue, bool events) {
  std::lock_guard<std::mutex> hold(lock);
  while (gpointer item = g_queue_pop_head(&queue)) {
    if (events) {
      gst_event_unref(static_cast<GstEvent*>(item));
    } else {
      gst_buffer_unref(static_cast<GstBuffer*>(item));
    }
  }
}

// ---- entries ----

int entrySeekAllowed(GstElement* element, int64_t duration, int64_t target, int64_t) {
  return element != nullptr && target >= 0 && target <= duration ? 1 : 0;
}

int entrySetUrl(GstElement* element, const char* url) {
  if (element == nullptr || url == nullptr) return 0;
  GstTsp* self = GST_TSP(element);
  TspElementState& s = *self->state;
  GST_OBJECT_LOCK(element);
  const GstState current = GST_STATE(element);
  GST_OBJECT_UNLOCK(element);
  if (current != GST_STATE_NULL && current != GST_STATE_READY) return 0;
  {
    std::lock_guard<std::mutex> hold(s.propertyLock);
    s.url = url;
    s.hasUrl = true;
  }
  std::shared_ptr<AbrEngine> engine = s.currentEngine();
  int32_t start = 0;
  s.startPositionMs.store(0);
  if (!engine || !engine->setUrl(url, start)) return 0;
  s.startPositionMs.store(start);
  s.urlAccepted.store(1);
  gst_element_post_message(element, gst_message_new_duration_changed(GST_OBJECT(element)));
  gst_multi_base_src_set_live(GST_MULTI_PUSH_SRC(element), FALSE);
  return 1;
}

void entryHalt(GstElement* element) {
  if (element == nullptr) return;
  stateOf(element).halted.store(1);
}

void entryPauseAudioTask(GstElement* element) {
  if (element == nullptr) return;
  GstPad* pad = stateOf(element).audioPad;
  if (gst_pad_get_task_state(pad) == GST_TASK_STARTED) gst_pad_pause_task(pad);
}

void entrySetEndOfStream(GstElement* element, int flag) {
  if (element == nullptr) return;
  TspElementState& s = stateOf(element);
  s.endOfStream.store(flag);
  if (flag != 0) {
    releaseDecoderSlot(s);
    wakeVideo(s);
    gst_multi_push_src_wake(GST_MULTI_PUSH_SRC(element));
  }
}

// ---- the video path ----

void renegotiateVideo(GstTsp* self, TspSession* session) {
  TspElementState& s = *self->state;
  s.renegotiate.store(0);
  VideoFormatInfo format;
  if (session->videoFormat(format) != 0 && session->videoFormatAlternate(format) != 0) return;
  if (format.frameBytes < 1) return;
  const int32_t colorspace = s.colorspace.load();
  const OutputDescriptor descriptor = outputDescriptorFor(colorspace, format.width, format.height);
  session->setOutputFormat(descriptor);
  s.videoInfo = format;
  s.videoBufferSize = format.frameBytes;
  const char* name = descriptor.kind == TSP_COLOUR_BGRX   ? "BGRx"
                     : descriptor.kind == TSP_COLOUR_YUY2 ? "YUY2"
                                                          : "I420";
  const int64_t durationNs = static_cast<int64_t>(format.frameDurationUs) * 1000;
  GstCaps* caps = gst_caps_new_simple(
      "video/x-raw", "format", G_TYPE_STRING, name, "width", G_TYPE_INT, descriptor.width, "height",
      G_TYPE_INT, descriptor.height, "framerate", GST_TYPE_FRACTION,
      static_cast<int>(durationNs > 0 ? durationNs : 0), 1, nullptr);
  if (format.aspectNumerator > 0 && format.aspectDenominator > 0) {
    gint n = 1, d = 1;
    gst_util_fraction_multiply(format.aspectNumerator, format.aspectDenominator, descriptor.height,
                               descriptor.width, &n, &d);
    gst_caps_set_simple(caps, "pixel-aspect-ratio", GST_TYPE_FRACTION, n, d, nullptr);
  } else {
    gst_caps_set_simple(caps, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  }
  gst_caps_replace(&s.videoCaps, caps);
  gst_multi_push_src_set_caps(GST_MULTI_PUSH_SRC(self), caps);
  s.lendPictures.store(descriptor.kind == TSP_COLOUR_I420 &&
                       peerTakesVideoMeta(GST_MULTI_PUSH_SRC(self)->srcpad, caps));
  gst_caps_unref(caps);
  GstCaps* captions = gst_static_caps_get(&gCaptionTemplate.static_caps);
  gst_caps_replace(&s.captionCaps, captions);
  gst_multi_push_src_set_pad_caps(GST_MULTI_PUSH_SRC(self), s.captionPad, captions);
  gst_caps_unref(captions);
}

void addVideoMeta(GstBuffer* buffer, const TspElementState& s) {
  // Packed pictures are one plane: only I420 says where its three planes lie.
  const int32_t colorspace = s.colorspace.load();
  if (colorspace == TSP_COLOUR_YUY2 || colorspace == TSP_COLOUR_BGRX) return;
  const int32_t w = s.videoInfo.width, h = s.videoInfo.height;
  gsize offsets[4] = {0, static_cast<gsize>(w) * h, static_cast<gsize>(w) * h * 5 / 4, 0};
  gint strides[4] = {w, w / 2, w / 2, 0};
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, w, h, 3,
                                 offsets, strides);
}

// One pass of the video path: a buffer, or null with nothing to deliver.
GstBuffer* produceFrame(GstTsp* self) {
  TspElementState& s = *self->state;
  if (s.seekPending.load()) {
    pause(s, 100);
    return nullptr;
  }
  TspSession* session = s.session;
  for (int attempt = 0; attempt < 2 && session != nullptr; ++attempt) {
    if (s.videoBufferSize <= 0) return nullptr;
    uint8_t* data = nullptr;
    GstBuffer* buffer = allocateBuffer(s.videoAllocator, static_cast<uint32_t>(s.videoBufferSize),
                                       kVideoHeadroom, &data);
    if (buffer == nullptr) return nullptr;
    // A picture is lent only where nothing writes it: downstream takes the planes in place and
    // no overlay is drawn into them.
    const bool lend = s.lendPictures.load() && s.colorspace.load() == TSP_COLOUR_I420 &&
                      !(s.overlay && s.overlay->hasSource());
    TspLentPicture loan;
    DemuxJob job =
        fetchJob(s, session, DemuxJobKind::Video, data, s.videoBufferSize, lend ? &loan : nullptr);
    bool lent = false;
    if (loan.block) {
      if (loan.width == s.videoInfo.width && loan.height == s.videoInfo.height &&
          !(s.overlay && s.overlay->hasSource())) {
        gst_buffer_unref(buffer);
        buffer = lentBuffer(loan);
        lent = true;
      } else {  // the overlay came on meanwhile, or the size differs: the copy
        copyLoan(loan, data, s.videoInfo.width, s.videoInfo.height);
      }
    }
    if (job.result == 0 && job.rawPts != -1) {
      if (auto engine = s.currentEngine()) {
        const uint64_t raw = static_cast<uint64_t>(job.rawPts);
        engine->setCurrentPts(static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32));
      }
    }
    if (job.result != 0 && !job.endOfStream) {
      gst_buffer_unref(buffer);
      return nullptr;
    }
    if (s.renegotiate.load() || job.formatChanged) {
      gst_buffer_unref(buffer);
      renegotiateVideo(self, session);
      continue;  // fetch again into a fresh buffer
    }
    if (job.endOfStream) {
      s.sessionEnded.store(1);
      gst_buffer_unref(buffer);
      return nullptr;
    }
    if (!sessionRunning(session)) {  // the session stopped: the buffer holds no picture
      gst_buffer_unref(buffer);
      return nullptr;
    }
    const int32_t durationUs = s.videoInfo.frameDurationUs;
    GST_BUFFER_DURATION(buffer) =
        durationUs == -1 ? GST_CLOCK_TIME_NONE : static_cast<GstClockTime>(durationUs) * 1000;
    GST_BUFFER_PTS(buffer) = stamp(s, job.pts);
    GST_BUFFER_OFFSET(buffer) = 0;
    GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(job.rawPts);
    if (job.discontinuity) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    if (!lent) addVideoMeta(buffer, s);
    const int32_t colorspace = s.colorspace.load();
    const auto layout = colorspace == TSP_COLOUR_YUY2   ? BitmapOverlay::Layout::Yuy2
                        : colorspace == TSP_COLOUR_I420 ? BitmapOverlay::Layout::I420
                                                        : BitmapOverlay::Layout::Bgra;
    if (s.overlay && !lent) s.overlay->blend(data, s.videoInfo.width, s.videoInfo.height, layout);
    if (job.sideDataLength > 0) {
      const uint32_t length =
          job.sideDataLength > sizeof job.sideData ? sizeof job.sideData : job.sideDataLength;
      uint8_t* captionData = nullptr;
      GstBuffer* caption = allocateBuffer(s.captionAllocator, length, 0, &captionData);
      if (caption != nullptr) {
        std::memcpy(captionData, job.sideData, length);
        GST_BUFFER_PTS(caption) = GST_BUFFER_PTS(buffer);
        GST_BUFFER_DURATION(caption) = GST_BUFFER_DURATION(buffer);
        std::lock_guard<std::mutex> hold(s.captionBufferLock);
        g_queue_push_tail(&s.captionBuffers, caption);
      }
      gst_multi_push_src_wake(GST_MULTI_PUSH_SRC(self));
    }
    return buffer;
  }
  return nullptr;
}

void applyStartPosition(GstTsp* self, GstSegment* segment) {
  TspElementState& s = *self->state;
  s.initialSegmentDone.store(true);
  const int32_t startMs = s.startPositionMs.exchange(0);
  if (startMs <= 0) return;
  const int64_t startNs = static_cast<int64_t>(startMs) * 1000000;
  s.segmentStartNs.store(startNs);
  if (segment != nullptr) {
    segment->start = static_cast<guint64>(startNs);
    segment->time = static_cast<guint64>(startNs);
    segment->position = static_cast<guint64>(startNs);
    GST_MULTI_PUSH_SRC_GET_CLASS(self)->forward_event(GST_MULTI_PUSH_SRC(self),
                                                      gst_event_new_segment(segment));
  } else {
    gst_multi_base_src_new_seamless_segment(GST_MULTI_PUSH_SRC(self), startNs, -1, startNs);
  }
  gst_tsp_post_position(self, startMs);
}

GstFlowReturn gst_tsp_create(GstMultiPushSrc* src, GstPad*, GstBuffer** out) {
  GstTsp* self = GST_TSP(src);
  TspElementState& s = *self->state;
  *out = nullptr;
  if (s.seekPending.load()) {
    std::shared_ptr<AbrEngine> engine = s.currentEngine();
    const int32_t position =
        engine ? engine->seek(static_cast<int32_t>(s.seekTargetNs.load() / 1000000)) : -1;
    if (position < 0) return GST_FLOW_EOS;
    const int64_t startNs = static_cast<int64_t>(position) * 1000000;
    s.segmentStartNs.store(startNs);
    gst_tsp_post_position(self, position);
    if (s.session != nullptr) s.session->start(true, true);
    s.sessionEnded.store(0);
    gst_multi_base_src_new_seamless_segment(src, startNs, -1, startNs);
    s.seekPending.store(0);
    s.halted.store(0);
    gst_tsp_post_flushed(self);
  }
  if (!s.initialSegmentDone.load()) applyStartPosition(self, nullptr);
  while (!s.halted.load() && !s.endOfStream.load() && !s.flushing.load()) {
    if (GstBuffer* buffer = produceFrame(self)) {
      if (s.sessionEnded.load()) {  // delivered after the end: dropped
        gst_buffer_unref(buffer);
        continue;
      }
      *out = buffer;
      return GST_FLOW_OK;
    }
    if (s.sessionEnded.load() || g_atomic_int_get(&self->eosSeen)) {
      g_atomic_int_set(&self->eosSeen, 1);
      return GST_FLOW_EOS;
    }
    pause(s, 2);
  }
  if (s.flushing.load()) return GST_FLOW_FLUSHING;
  if (s.endOfStream.load()) g_atomic_int_set(&self->eosSeen, 1);
  return GST_FLOW_EOS;
}

// ---- the audio and caption tasks ----

void audioLoop(gpointer data) {
  GstTsp* self = GST_TSP(data);
  TspElementState& s = *self->state;
  GstMultiPushSrc* multi = GST_MULTI_PUSH_SRC(self);
  GstPad* pad = s.audioPad;
  drainEvents(self, pad, s.audioEventLock, s.audioEvents);
  if (s.endOfStream.load()) {
    pushEos(self, pad, s.audioEosPushed);
    gst_multi_push_src_pad_wait(multi, pad, 100);
    return;
  }
  if (s.halted.load() || s.seekPending.load()) {
    gst_multi_push_src_pad_wait(multi, pad, 100);
    return;
  }
  TspSession* session = s.session;
  if (session == nullptr) {
    gst_multi_push_src_pad_wait(multi, pad, 100);
    return;
  }
  AudioFormatInfo format;
  if (session->audioFormat(format) == 0 && format.blockBytes > 0) {
    s.audioBufferSize = format.blockBytes;
  }
  uint8_t* bytes = nullptr;
  GstBuffer* buffer =
      allocateBuffer(s.audioAllocator, static_cast<uint32_t>(s.audioBufferSize), 0, &bytes);
  if (buffer == nullptr) {
    gst_multi_push_src_pad_wait(multi, pad, 2);
    return;
  }
  DemuxJob job = fetchJob(s, session, DemuxJobKind::Audio, bytes, s.audioBufferSize);
  if (job.result != 0 && !job.endOfStream) {
    gst_buffer_unref(buffer);
    gst_multi_push_src_pad_wait(multi, pad, 2);
    return;
  }
  if (job.formatChanged) {
    gst_buffer_unref(buffer);
    if (session->audioFormat(format) != 0 || format.blockBytes < 1) return;
    s.audioInfo = format;
    s.audioBufferSize = format.blockBytes;
    GstCaps* caps = gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
        "rate", G_TYPE_INT, format.sampleRate, "channels", G_TYPE_INT, format.channels, nullptr);
    if (format.channels > 2) {
      gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK,
                          gst_audio_channel_get_fallback_mask(format.channels), nullptr);
    }
    gst_caps_replace(&s.audioCaps, caps);
    gst_multi_push_src_set_pad_caps(multi, pad, caps);
    gst_caps_unref(caps);
    return;
  }
  if (job.endOfStream) {
    gst_buffer_unref(buffer);
    pushEos(self, pad, s.audioEosPushed);
    return;
  }
  if (!sessionRunning(session)) {
    gst_buffer_unref(buffer);
    return;
  }
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(s.audioInfo.blockDurationUs) * 1000;
  GST_BUFFER_PTS(buffer) = stamp(s, job.pts);
  GST_BUFFER_OFFSET(buffer) = 0;
  GST_BUFFER_OFFSET_END(buffer) = 0;
  if (job.discontinuity) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  if (!s.running.load()) {
    gst_buffer_unref(buffer);
    return;
  }
  const GstFlowReturn flow = gst_multi_push_src_push(multi, pad, buffer);
  if (flow == GST_FLOW_FLUSHING || flow == GST_FLOW_EOS) gst_multi_push_src_pad_wait(multi, pad, 2);
}

void captionLoop(gpointer data) {
  GstTsp* self = GST_TSP(data);
  TspElementState& s = *self->state;
  GstMultiPushSrc* multi = GST_MULTI_PUSH_SRC(self);
  GstPad* pad = s.captionPad;
  drainEvents(self, pad, s.captionEventLock, s.captionEvents);
  for (;;) {
    if (s.endOfStream.load()) {
      pushEos(self, pad, s.captionEosPushed);
      gst_multi_push_src_pad_wait(multi, pad, 100);
      return;
    }
    if (s.halted.load()) break;
    GstBuffer* buffer;
    {
      std::lock_guard<std::mutex> hold(s.captionBufferLock);
      buffer = static_cast<GstBuffer*>(g_queue_pop_head(&s.captionBuffers));
    }
    if (buffer == nullptr) break;
    gst_multi_push_src_push(multi, pad, buffer);
  }
  gst_multi_push_src_pad_wait(multi, pad, 100);
}

// ---- base-class hooks ----

// Ends the engine and its threads, outside the engine lock: they report through the element
// while they end, and a report takes that lock.
void endEngine(TspElementState& s) {
  std::shared_ptr<AbrEngine> ending;
  {
    std::lock_guard<std::mutex> hold(s.engineLock);
    ending = std::move(s.engine);
  }
  ending.reset();
}

gboolean gst_tsp_start(GstMultiPushSrc* src) {
  TspElementState& s = stateOf(src);
  if (s.urlAccepted.load() != 1) return FALSE;
  s.halted.store(0);
  g_atomic_int_set(&GST_TSP(src)->eosSeen, 0);
  s.audioEosPushed.store(0);
  s.captionEosPushed.store(0);
  return TRUE;
}

gboolean gst_tsp_stop(GstMultiPushSrc* src) {
  TspElementState& s = stateOf(src);
  s.halted.store(0);
  g_atomic_int_set(&GST_TSP(src)->eosSeen, 0);
  endEngine(s);
  return TRUE;
}

gboolean gst_tsp_is_seekable(GstMultiPushSrc* src) {
  std::shared_ptr<AbrEngine> engine = stateOf(src).currentEngine();
  return engine && engine->duration() != 0;
}

gboolean gst_tsp_do_seek(GstMultiPushSrc* src, GstSegment* segment) {
  GstTsp* self = GST_TSP(src);
  TspElementState& s = *self->state;
  if (segment->flags & GST_SEGMENT_FLAG_RESET) {
    if (s.session != nullptr) s.session->flush(false);
    s.seekPending.store(1);
    s.seekTargetNs.store(static_cast<int64_t>(segment->time));
    g_atomic_int_set(&self->eosSeen, 0);
    return TRUE;
  }
  if (!s.initialSegmentDone.load()) applyStartPosition(self, segment);
  return TRUE;
}

gboolean gst_tsp_query(GstMultiPushSrc* src, GstQuery* query) {
  const GstQueryType type = GST_QUERY_TYPE(query);
  if (type == GST_QUERY_POSITION || type == GST_QUERY_DURATION) {
    GstFormat format;
    if (type == GST_QUERY_POSITION) {
      gst_query_parse_position(query, &format, nullptr);
    } else {
      gst_query_parse_duration(query, &format, nullptr);
    }
    std::shared_ptr<AbrEngine> engine = stateOf(src).currentEngine();
    if ((format == GST_FORMAT_TIME || format == GST_FORMAT_DEFAULT) && engine) {
      const int64_t ms = type == GST_QUERY_POSITION ? engine->position() : engine->duration();
      gint64 value = ms * 1000000;
      if (format != GST_FORMAT_TIME &&
          !gst_pad_query_convert(src->srcpad, GST_FORMAT_TIME, value, format, &value)) {
        return FALSE;
      }
      if (type == GST_QUERY_POSITION) {
        gst_query_set_position(query, format, value);
      } else {
        gst_query_set_duration(query, format, value);
      }
      return TRUE;
    }
  }
  GstTspClass* klass = reinterpret_cast<GstTspClass*>(G_OBJECT_GET_CLASS(src));
  return klass->parentQuery ? klass->parentQuery(src, query) : FALSE;
}

gboolean gst_tsp_unlock(GstMultiPushSrc* src) {
  TspElementState& s = stateOf(src);
  s.flushing.store(1);
  wakeVideo(s);
  return TRUE;
}

gboolean gst_tsp_unlock_stop(GstMultiPushSrc* src) {
  stateOf(src).flushing.store(0);
  return TRUE;
}

gboolean gst_tsp_forward_event(GstMultiPushSrc* src, GstEvent* event) {
  TspElementState& s = stateOf(src);
  {
    std::lock_guard<std::mutex> hold(s.captionEventLock);
    g_queue_push_tail(&s.captionEvents, gst_event_copy(event));
  }
  {
    std::lock_guard<std::mutex> hold(s.audioEventLock);
    g_queue_push_tail(&s.audioEvents, event);
  }
  gst_multi_push_src_wake(src);
  return TRUE;
}

gboolean sidePadEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_QOS:
    case GST_EVENT_LATENCY:
    case GST_EVENT_SEEK: gst_event_unref(event); return TRUE;
    default: return gst_pad_event_default(pad, parent, event);
  }
}

gboolean sidePadQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_POSITION)
    return gst_tsp_query(GST_MULTI_PUSH_SRC(parent), query);
  return gst_pad_query_default(pad, parent, query);
}

// ---- state changes ----

GstElementClass* gParentClass = nullptr;

GstStateChangeReturn gst_tsp_change_state(GstElement* element, GstStateChange transition) {
  TspElementState& s = stateOf(element);
  switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY: {
      TspElementPool::create();
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      if (s.session != nullptr) {
        std::lock_guard<std::mutex> texts(s.propertyLock);
        s.session->setAudioLanguage(s.audioLanguage);
      }
      break;
    }
    case GST_STATE_CHANGE_READY_TO_PAUSED:
      s.running.store(1);
      s.initialSegmentDone.store(false);
      s.sessionEnded.store(0);
      if (s.session != nullptr) s.session->start(true, false);
      break;
    case GST_STATE_CHANGE_PAUSED_TO_READY: {
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      if (s.session != nullptr) {
        s.session->flush(false);
        s.session->stop();
      }
      s.running.store(0);
      break;
    }
    case GST_STATE_CHANGE_READY_TO_NULL: {
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      delete s.session;
      s.session = nullptr;
      break;
    }
    default: break;
  }
  GstStateChangeReturn result = GST_STATE_CHANGE_SUCCESS;
  if (gParentClass->change_state) result = gParentClass->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    clearQueue(s.captionBufferLock, s.captionBuffers, false);
    clearQueue(s.audioEventLock, s.audioEvents, true);
    clearQueue(s.captionEventLock, s.captionEvents, true);
  }
  return result;
}

// ---- properties ----

void warnInvalid(GObject* object, guint id, GParamSpec* pspec) {
  g_log(nullptr, G_LOG_LEVEL_WARNING, "%s: invalid %s id %u for \"%s\" of type `%s' in `%s'",
        "duzive:2130", "property", id, pspec->name, G_PARAM_SPEC_TYPE_NAME(pspec),
        G_OBJECT_TYPE_NAME(object));
}

uint32_t setMargin(GstTsp* self, uint32_t value) {
  GST_OBJECT_LOCK(self);
  const GstState current = GST_STATE(self);
  GST_OBJECT_UNLOCK(self);
  if (current != GST_STATE_NULL && current != GST_STATE_READY) return 0;
  self->state->margin.store(value);
  return static_cast<uint32_t>(self->state->urlAccepted.load());
}

AbrThreshold parseThreshold(const char* text) {
  AbrThreshold threshold;
  int values[3] = {0, 0, 0};
  std::sscanf(text, "%d %d %d", &values[0], &values[1], &values[2]);
  threshold.bitrate = values[0];
  threshold.width = values[1];
  threshold.height = values[2];
  threshold.valid = 1;
  return threshold;
}

void selectCaptionService(TspElementState& s, uint32_t index) {
  std::lock_guard<std::mutex> hold(*s.sessionLock);
  s.captionIndex = index;
  s.captionCount = gst_tsp_caption_service_count(s.session);
  CaptionServiceRecord record;
  if (index < s.captionCount && gst_tsp_read_caption_service(s.session, index, &record)) {
    s.captionLanguage = record.language;
    s.captionDigital = record.digital;
    s.captionLine21 = record.line21Field;
    s.captionServiceNumber = static_cast<uint32_t>(record.serviceNumber);
    s.captionEasyRead = record.easyReader;
    s.captionWideAspect = record.wideAspectRatio;
  }
}

void gst_tsp_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstTsp* self = GST_TSP(object);
  TspElementState& s = *self->state;
  std::shared_ptr<AbrEngine> engine = s.currentEngine();
  switch (id) {
    case PROP_MARGIN: setMargin(self, g_value_get_uint(value)); break;
    case PROP_DEVICE_ID: {
      std::lock_guard<std::mutex> hold(s.propertyLock);
      const char* text = g_value_get_string(value);
      s.hasDeviceId = text != nullptr;
      s.deviceId = text ? text : "";
      break;
    }
    case PROP_COLORSPACE: {
      s.colorspace.store(g_value_get_int(value));
      s.renegotiate.store(1);
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      if (s.session != nullptr) s.session->setColorspace(s.colorspace.load());
      break;
    }
    case PROP_AUDIO_LANGUAGE: {
      const char* text = g_value_get_string(value);
      {
        std::lock_guard<std::mutex> hold(s.propertyLock);
        s.audioLanguage = text ? text : "";
      }
      if (engine) engine->setAudioLanguage(text ? text : "");
      break;
    }
    case PROP_MULTITHREADED: {
      // Taken by the video decoder the session creates next (at the stream's announcement).
      s.multithreadedDecoder = g_value_get_boolean(value);
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      if (s.session != nullptr) s.session->setMultithreadedDecoding(s.multithreadedDecoder);
      break;
    }
    case PROP_CAPTION_INDEX: selectCaptionService(s, g_value_get_uint(value)); break;
    case PROP_HIGH_THRESHOLD:
    case PROP_LOW_THRESHOLD: {
      const char* text = g_value_get_string(value);
      if (text == nullptr || *text == '\0' || !engine) break;
      const AbrThreshold threshold = parseThreshold(text);
      if (id == PROP_HIGH_THRESHOLD) {
        engine->setHighThreshold(threshold);
      } else {
        engine->setLowThreshold(threshold);
      }
      break;
    }
    case PROP_MAX_TUNING_TIME:
      if (engine) engine->setMaxTuningTime(std::max(g_value_get_int(value), 0));
      break;
    case PROP_SUBTITLE_LANGUAGE: {
      const char* text = g_value_get_string(value);
      if (!engine) break;
      if (text == nullptr || *text == '\0') {
        engine->clearSubtitleLanguage();
      } else {
        engine->setSubtitleLanguage(text);
      }
      break;
    }
    case PROP_START_POS:
      if (engine)
        engine->setStartPosition(
            static_cast<int32_t>(static_cast<uint32_t>(g_value_get_int64(value))));
      break;
    case PROP_PERSISTENCY:
      if (engine) engine->setPersistency(g_value_get_boolean(value) == TRUE);
      break;
    case PROP_ABR_STATE:
      if (!engine) break;
      if (g_value_get_uint(value) == 0) engine->applyStateZero();
      if (g_value_get_uint(value) == 1) engine->applyStateOne();
      break;
    default: warnInvalid(object, id, pspec); break;
  }
}

void gst_tsp_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstTsp* self = GST_TSP(object);
  TspElementState& s = *self->state;
  std::shared_ptr<AbrEngine> engine = s.currentEngine();
  switch (id) {
    case PROP_DEVICE_ID: {
      std::lock_guard<std::mutex> hold(s.propertyLock);
      g_value_set_string(value, s.hasDeviceId ? s.deviceId.c_str() : nullptr);
      break;
    }
    case PROP_DURATION_STATUS:
      g_value_set_int(value, engine ? engine->durationStatus() : TSP_DURATION_STATUS_NONE);
      break;
    case PROP_COLORSPACE: g_value_set_int(value, s.colorspace.load()); break;
    case PROP_STATISTICS: g_value_set_pointer(value, TspStatistics::shared().address()); break;
    case PROP_AUDIO_LANGUAGE: {
      std::lock_guard<std::mutex> hold(s.propertyLock);
      g_value_set_string(value, s.audioLanguage.c_str());
      break;
    }
    case PROP_MULTITHREADED: g_value_set_boolean(value, s.multithreadedDecoder); break;
    case PROP_BUSINESS_RULES: {
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      g_value_set_string(value, s.session ? s.session->businessRules().c_str() : "");
      break;
    }
    case PROP_DROPPED_FRAMES: {
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      g_value_set_int(value, s.session ? s.session->droppedFrames() : 0);
      break;
    }
    case PROP_CAPTION_COUNT: {
      std::lock_guard<std::mutex> hold(*s.sessionLock);
      s.captionCount = gst_tsp_caption_service_count(s.session);
      g_value_set_uint(value, s.captionCount);
      break;
    }
    case PROP_CAPTION_INDEX: g_value_set_uint(value, s.captionIndex); break;
    case PROP_CAPTION_LANGUAGE: g_value_set_string(value, s.captionLanguage.c_str()); break;
    case PROP_CAPTION_DIGITAL: g_value_set_boolean(value, s.captionDigital); break;
    case PROP_CAPTION_LINE21: g_value_set_boolean(value, s.captionLine21); break;
    case PROP_CAPTION_SVCID: g_value_set_uint(value, s.captionServiceNumber); break;
    case PROP_CAPTION_EASYREAD: g_value_set_boolean(value, s.captionEasyRead); break;
    case PROP_CAPTION_WIDEASPECT: g_value_set_boolean(value, s.captionWideAspect); break;
    case PROP_QOS_CSCI:
      g_value_set_uint(value,
                       engine ? static_cast<guint>(engine->currentVariantIndex()) : 4294967295u);
      break;
    case PROP_QOS_IBS: g_value_set_uint(value, engine ? engine->qualityIbs() : 0); break;
    case PROP_QOS_DB: g_value_set_uint(value, engine ? engine->qualityDb() : 0); break;
    case PROP_QOS_SBL_MS: g_value_set_uint(value, engine ? engine->qualitySblMs() : 0); break;
    case PROP_QOS_AB: g_value_set_uint(value, engine ? engine->qualityAb() : 0); break;
    case PROP_LABEL: {
      std::lock_guard<std::mutex> hold(s.propertyLock);
      g_value_set_string(value, s.secondText.c_str());
      break;
    }
    default: break;  // not answered
  }
}

// ---- object lifecycle ----

void gst_tsp_init(GstTsp* self) {
  auto* s = new TspElementState();
  self->state = s;
  s->element = self;
  g_atomic_int_set(&self->eosSeen, 0);
  g_mutex_init(&s->waitLock);
  g_cond_init(&s->waitCond);
  self->entries = TspEntryTable{entrySeekAllowed,    entrySetUrl,         entryHalt,
                                entryPauseAudioTask, entrySetEndOfStream, &self->eosSeen};
  g_object_set_data(G_OBJECT(self), TSP_ENTRY_TABLE_KEY, &self->entries);

  s->sink = gst_tsp_make_sink(self);
  s->session = new TspSession(TspSessionOwner{0, s->sink.get()});
  s->codeMap = std::make_unique<NotificationCodeMap>();

  s->decoderSlot.store(claimDecoderSlot(self));
  TspJobLane::registerLanes();

  s->overlay = std::make_shared<BitmapOverlay>();
  {
    AbrEngineCallbacks callbacks = gst_tsp_engine_callbacks(self);
    s->listener = callbacks.listener;
    std::shared_ptr<AbrEngine> engine = createAbrEngine(std::move(callbacks));
    std::lock_guard<std::mutex> hold(s->engineLock);
    s->engine = std::move(engine);
  }

  TspStatistics::shared().clear();
  gst_multi_base_src_set_do_timestamp(GST_MULTI_PUSH_SRC(self), FALSE);
  gst_multi_base_src_set_format(GST_MULTI_PUSH_SRC(self), GST_FORMAT_TIME);

  s->captionPad = gst_pad_new_from_static_template(&gCaptionTemplate, "src3");
  s->audioPad = gst_pad_new_from_static_template(&gAudioTemplate, "src2");
  for (GstPad* pad : {s->captionPad, s->audioPad}) {
    gst_pad_set_event_function(pad, sidePadEvent);
    gst_pad_set_query_function(pad, sidePadQuery);
    gst_pad_use_fixed_caps(pad);
  }
  gst_multi_push_src_add_pad(GST_MULTI_PUSH_SRC(self), s->captionPad, captionLoop, self);
  gst_multi_push_src_add_pad(GST_MULTI_PUSH_SRC(self), s->audioPad, audioLoop, self);
}

void gst_tsp_dispose(GObject* object) {
  TspElementState& s = *GST_TSP(object)->state;
  // The slot goes back as soon as the element is being destroyed (again at finalize, which
  // then finds nothing to release).
  releaseDecoderSlot(s);
  // The engine ends while the element still holds its reference: a message its threads post
  // meanwhile takes and gives back a reference of its own. At finalize that reference would
  // finalize the element a second time, which waits for the first (a player's destroy that
  // never returned, and with it every later request of every page).
  endEngine(s);
  G_OBJECT_CLASS(gParentClass)->dispose(object);
}

void gst_tsp_finalize(GObject* object) {
  GstTsp* self = GST_TSP(object);
  TspElementState* s = self->state;
  // An element that still holds the decoder slot gives it up, or no later element could
  // submit a job.
  releaseDecoderSlot(*s);
  {
    std::lock_guard<std::mutex> hold(*s->sessionLock);
    delete s->session;
    s->session = nullptr;
  }
  endEngine(*s);  // none after dispose
  clearQueue(s->captionBufferLock, s->captionBuffers, false);
  clearQueue(s->audioEventLock, s->audioEvents, true);
  clearQueue(s->captionEventLock, s->captionEvents, true);
  for (GstCaps** caps : {&s->audioCaps, &s->videoCaps, &s->captionCaps}) {
    gst_caps_replace(caps, nullptr);
  }
  g_mutex_clear(&s->waitLock);
  g_cond_clear(&s->waitCond);
  delete s;
  self->state = nullptr;
  G_OBJECT_CLASS(gParentClass)->finalize(object);
}

void registerLogging() {
  static const char* kGroup = "TSP";
  try {
    registerLogGroup(kGroup);
    for (const char* name : {"1", "2", "3", "4"}) registerLogger(kGroup, "", name, "");
    for (const char* instance : {"le", "TSP.ca", "TSP.descrambler", "consumer", "TSP.element"}) {
      registerLogger(kGroup, "", "", instance);
    }
  } catch (...) {
    // A logger whose file cannot be opened leaves the element without it.
  }
}

void gst_tsp_class_init(GstTspClass* klass) {
  gParentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
  registerLogging();
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstMultiPushSrcClass* multi = GST_MULTI_PUSH_SRC_CLASS(klass);
  object->set_property = gst_tsp_set_property;
  object->get_property = gst_tsp_get_property;
  object->dispose = gst_tsp_dispose;
  object->finalize = gst_tsp_finalize;
  element->change_state = gst_tsp_change_state;
  multi->start = gst_tsp_start;
  multi->stop = gst_tsp_stop;
  multi->is_seekable = gst_tsp_is_seekable;
  multi->do_seek = gst_tsp_do_seek;
  klass->parentQuery = multi->query;
  multi->query = gst_tsp_query;
  multi->unlock = gst_tsp_unlock;
  multi->unlock_stop = gst_tsp_unlock_stop;
  multi->forward_event = gst_tsp_forward_event;
  multi->create = gst_tsp_create;

  const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE);
  g_object_class_install_property(
      object, PROP_MARGIN,
      g_param_spec_uint("continuousPlayMargin", "Continuous play margin",
                        "Margin of continuous play in milliseconds", 0, 10800000, 60000,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                 GST_PARAM_MUTABLE_READY)));
  g_object_class_install_property(
      object, PROP_DEVICE_ID,
      g_param_spec_string("device_id", "Device id", "Identifier of this device", nullptr, rw));
  g_object_class_install_property(
      object, PROP_DURATION_STATUS,
      g_param_spec_int("duration_status", "Duration status",
                       "Duration status of the stream (3: the element answers positions)",
                       TSP_DURATION_STATUS_NONE, TSP_DURATION_STATUS_ELEMENT_POSITION,
                       TSP_DURATION_STATUS_NONE,
                       static_cast<GParamFlags>(G_PARAM_READABLE | GST_PARAM_MUTABLE_READY)));
  g_object_class_install_property(
      object, PROP_COLORSPACE,
      g_param_spec_int("colorspace_output", "colorspace_output",
                       "Colour format of the video output (2 YUY2, 3 I420, 6 BGRx)", 0, 10,
                       TSP_COLOUR_YUY2, rw));
  g_object_class_install_property(
      object, PROP_STATISTICS, g_param_spec_pointer("statistics", "statistics", "statistics", rw));
  g_object_class_install_property(
      object, PROP_AUDIO_LANGUAGE,
      g_param_spec_string("audio_language", "audio_language", "audio_language", "default", rw));
  g_object_class_install_property(object, PROP_SUBTITLE_LANGUAGE,
                                  g_param_spec_string("subtitle_language", "subtitle_language",
                                                      "subtitle_language", "default", rw));
  g_object_class_install_property(object, PROP_LABEL,
                                  g_param_spec_string("label", "label", "label", "default", rw));
  g_object_class_install_property(
      object, PROP_PERSISTENCY,
      g_param_spec_boolean("ABR_persistency", "ABR_persistency", "ABR_persistency", TRUE, rw));
  g_object_class_install_property(
      object, PROP_ABR_STATE,
      g_param_spec_uint("ABR_state", "ABR_state", "ABR_state", 0, G_MAXUINT, 0, rw));
  g_object_class_install_property(
      object, PROP_START_POS,
      g_param_spec_int64("start_pos", "start_pos", "start_pos", 0, 4294967295LL, 0, rw));
  g_object_class_install_property(
      object, PROP_MULTITHREADED,
      g_param_spec_boolean("using_multithreaded_decoder", "using_multithreaded_decoder",
                           "using_multithreaded_decoder", FALSE, rw));
  g_object_class_install_property(object, PROP_BUSINESS_RULES,
                                  g_param_spec_string("business_rules", "business_rules",
                                                      "business_rules", "", G_PARAM_READABLE));
  g_object_class_install_property(
      object, PROP_DROPPED_FRAMES,
      g_param_spec_int("dropped_frames", "dropped_frames", "dropped_frames", 0, G_MAXINT32, 0,
                       G_PARAM_READABLE));
  struct UintProperty {
    guint id;
    const char* name;
  };
  for (const UintProperty& p : {UintProperty{PROP_CAPTION_COUNT, "total_caption_svc"},
                                UintProperty{PROP_CAPTION_INDEX, "caption_svc_indx"}}) {
    g_object_class_install_property(object, p.id,
                                    g_param_spec_uint(p.name, p.name, p.name, 0, G_MAXUINT, 0, rw));
  }
  g_object_class_install_property(
      object, PROP_CAPTION_LANGUAGE,
      g_param_spec_string("caption_language", "caption_language", "caption_language", "", rw));
  g_object_class_install_property(
      object, PROP_CAPTION_DIGITAL,
      g_param_spec_boolean("caption_digital", "caption_digital", "caption_digital", FALSE, rw));
  g_object_class_install_property(
      object, PROP_CAPTION_LINE21,
      g_param_spec_boolean("caption_line21", "caption_line21", "caption_line21", FALSE, rw));
  g_object_class_install_property(
      object, PROP_CAPTION_SVCID,
      g_param_spec_uint("caption_svcid", "caption_svcid", "caption_svcid", 0, G_MAXUINT, 0, rw));
  g_object_class_install_property(
      object, PROP_CAPTION_EASYREAD,
      g_param_spec_boolean("caption_easyread", "caption_easyread", "caption_easyread", FALSE, rw));
  g_object_class_install_property(object, PROP_CAPTION_WIDEASPECT,
                                  g_param_spec_boolean("caption_wideaspect", "caption_wideaspect",
                                                       "caption_wideaspect", FALSE, rw));
  for (const UintProperty& p :
       {UintProperty{PROP_QOS_CSCI, "ABR_QOS_CSCI"}, UintProperty{PROP_QOS_IBS, "ABR_QOS_IBS"},
        UintProperty{PROP_QOS_DB, "ABR_QOS_DB"}, UintProperty{PROP_QOS_SBL_MS, "ABR_QOS_SBL_MS"},
        UintProperty{PROP_QOS_AB, "ABR_QOS_AB"}}) {
    g_object_class_install_property(object, p.id,
                                    g_param_spec_uint(p.name, p.name, p.name, 0, G_MAXUINT, 0, rw));
  }
  g_object_class_install_property(object, PROP_HIGH_THRESHOLD,
                                  g_param_spec_string("ABR_HIGH_THRESHOLD", "ABR_HIGH_THRESHOLD",
                                                      "ABR_HIGH_THRESHOLD", nullptr, rw));
  g_object_class_install_property(object, PROP_LOW_THRESHOLD,
                                  g_param_spec_string("ABR_LOW_THRESHOLD", "ABR_LOW_THRESHOLD",
                                                      "ABR_LOW_THRESHOLD", nullptr, rw));
  g_object_class_install_property(object, PROP_MAX_TUNING_TIME,
                                  g_param_spec_int("ABR_MAX_TUNING_TIME", "ABR_MAX_TUNING_TIME",
                                                   "ABR_MAX_TUNING_TIME", 0, G_MAXINT32, 0, rw));

  gst_element_class_add_static_pad_template(element, &gVideoTemplate);
  gst_element_class_add_static_pad_template(element, &gAudioTemplate);
  gst_element_class_add_static_pad_template(element, &gCaptionTemplate);
  gst_element_class_set_static_metadata(
      element, "Transport-stream processor", "Source/Video/Audio",
      "Plays an adaptive stream: decoded video, audio and caption bytes on three pads", "Sentrava");
}

}  // namespace

GType gst_tsp_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    const GType registered = g_type_register_static_simple(
        GST_TYPE_MULTI_PUSH_SRC, g_intern_static_string("DuzIVE"), sizeof(GstTspClass),
        reinterpret_cast<GClassInitFunc>(gst_tsp_class_init), sizeof(GstTsp),
        reinterpret_cast<GInstanceInitFunc>(gst_tsp_init), GTypeFlags(0));
    g_once_init_leave(&type, registered);
  }
  return type;
}

gboolean gst_tsp_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "TSP", GST_RANK_NONE, gst_tsp_get_type());
}

uint32_t gst_tsp_margin(GstTsp* element) { return element->state->margin.load(); }

bool gst_tsp_holds_decoder_slot(GstTsp* element) { return element->state->decoderSlot.load() == 0; }

TspSession* gst_tsp_session(GstTsp* element) { return element->state->session; }

std::shared_ptr<BitmapOverlay> gst_tsp_overlay(GstTsp* element) { return element->state->overlay; }
