// A stand-in for the streaming element "TSP", built as libFennick.so for the player's tests.
// It has the real element's pads, properties (with their types), entry table, finished word and
// element messages; what it delivers is chosen by the "test-" properties:
//   video on "src": "test-width" x "test-height" pictures of "test-format" (YUY2, I420, BGRx),
//     40 bytes of head-room in each block, OFFSET_END = "test-pts-base" + i * "test-pts-step",
//     caps framerate "test-frame-duration"/1 (none when 0), pixel-aspect-ratio
//     "test-par-n"/"test-par-d"; "test-frames" pictures (-1: without end), then end-of-stream
//     and the finished word; with "test-gated" each picture waits for "test-release" to grant it;
//     "test-no-headroom" delivers pictures without the head-room;
//   audio on "src2": S16LE stereo 48 kHz, "test-audio-buffers" blocks;
//   caption bytes on "src3": writing "test-push-captions" = n pushes n blocks of 4 bytes;
//   "test-post" = a structure text posts it as an element message at once;
//   "test-refused-seek": the one target seekAllowed refuses besides those past the duration;
//   with TSP_TEST_PROPERTY_LOG set, every text property written and every target asked of
//   seekAllowed is appended to that file ("name=value" lines).
#define PACKAGE "sentrava-tests"
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <gst/video/video.h>

#include "platform/TsanHandOver.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "gsttsp/TspEntries.h"

namespace {

struct TestTspState {
  std::mutex lock;
  std::condition_variable wake;
  int released = 0;  // pictures granted while gated
  int captionsToPush = 0;
  bool stopping = false;  // halt, end-of-stream or shutdown
  bool halted = false;
  bool endOfStream = false;
  bool finished = false;  // the pictures ran out: each task ends its own pad
  bool segmentSent[3] = {false, false, false};
  int64_t frameIndex = 0;
  int audioSent = 0;
  std::string url;
  // Properties.
  guint margin = 60000;
  gint colorspace = 2;
  gboolean multithreaded = FALSE;
  std::string audioLanguage = "default", subtitleLanguage = "default", deviceId, businessRules;
  gint durationStatus = 0, droppedFrames = 0;
  guint captionCount = 0, captionIndex = 0;
  guint qos[5] = {0, 0, 0, 0, 0};
  std::string highThreshold, lowThreshold;
  gint maxTuningTime = 0;
  guint abrState = 0;
  gboolean persistency = TRUE;
  gint64 startPos = 0;
  // Test knobs.
  gint width = 64, height = 36;
  std::string format = "BGRx";
  guint64 frameDuration = 16666667;
  gint parN = 1, parD = 1;
  gint frames = 3;
  guint64 ptsBase = 0, ptsStep = 1500;
  gboolean gated = FALSE, noHeadroom = FALSE;
  gint audioBuffers = 4;
  gint64 duration = 600000000000LL;
  gint64 refusedSeek = -1;
};

}  // namespace

typedef struct _FennickTestTsp {
  GstElement parent;
  TspEntryTable entries;
  volatile int32_t eosSeen;
  GstPad* pads[3];
  TestTspState* state;
} FennickTestTsp;

typedef struct _FennickTestTspClass {
  GstElementClass parent_class;
} FennickTestTspClass;

G_DEFINE_TYPE(FennickTestTsp, fennick_test_tsp, GST_TYPE_ELEMENT)

namespace {

enum {
  PROP_0,
  PROP_MARGIN,
  PROP_COLORSPACE,
  PROP_MULTITHREADED,
  PROP_AUDIO_LANGUAGE,
  PROP_SUBTITLE_LANGUAGE,
  PROP_DEVICE_ID,
  PROP_DURATION_STATUS,
  PROP_BUSINESS_RULES,
  PROP_DROPPED_FRAMES,
  PROP_CAPTION_COUNT,
  PROP_CAPTION_INDEX,
  PROP_CAPTION_LANGUAGE,
  PROP_CAPTION_DIGITAL,
  PROP_CAPTION_LINE21,
  PROP_CAPTION_SVCID,
  PROP_CAPTION_EASYREAD,
  PROP_CAPTION_WIDEASPECT,
  PROP_QOS_FIRST,
  PROP_QOS_LAST = PROP_QOS_FIRST + 4,
  PROP_HIGH,
  PROP_LOW,
  PROP_MAX_TUNING,
  PROP_ABR_STATE,
  PROP_PERSISTENCY,
  PROP_START_POS,
  PROP_T_WIDTH,
  PROP_T_HEIGHT,
  PROP_T_FORMAT,
  PROP_T_FRAME_DURATION,
  PROP_T_PAR_N,
  PROP_T_PAR_D,
  PROP_T_FRAMES,
  PROP_T_PTS_BASE,
  PROP_T_PTS_STEP,
  PROP_T_GATED,
  PROP_T_RELEASE,
  PROP_T_NO_HEADROOM,
  PROP_T_AUDIO_BUFFERS,
  PROP_T_PUSH_CAPTIONS,
  PROP_T_POST,
  PROP_T_DURATION,
  PROP_T_REFUSED_SEEK,
};

const char* const kQosNames[5] = {"ABR_QOS_CSCI", "ABR_QOS_IBS", "ABR_QOS_DB", "ABR_QOS_SBL_MS",
                                  "ABR_QOS_AB"};

GstStaticPadTemplate videoTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format = (string) { YUY2, I420, BGRx }"));
GstStaticPadTemplate audioTemplate = GST_STATIC_PAD_TEMPLATE(
    "src2", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) 48000, channels = (int) 2"));
GstStaticPadTemplate captionTemplate = GST_STATIC_PAD_TEMPLATE(
    "src3", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TSP_CAPTION_MEDIA_TYPE));

FennickTestTsp* self(GstElement* element) { return reinterpret_cast<FennickTestTsp*>(element); }

gsize pictureSize(const TestTspState& s) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(s.format.c_str()), s.width,
                            s.height);
  return GST_VIDEO_INFO_SIZE(&info);
}

GstCaps* videoCaps(const TestTspState& s) {
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, s.format.c_str(), "width",
                          G_TYPE_INT, s.width, "height", G_TYPE_INT, s.height, "pixel-aspect-ratio",
                          GST_TYPE_FRACTION, s.parN, s.parD, nullptr);
  if (s.frameDuration != 0)
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<gint>(s.frameDuration), 1,
                        nullptr);
  return caps;
}

// stream-start, caps and segment, once per start.
void sendStart(FennickTestTsp* e, int pad, GstCaps* caps) {
  {
    std::lock_guard<std::mutex> hold(e->state->lock);
    if (e->state->segmentSent[pad]) {
      gst_caps_unref(caps);
      return;
    }
    e->state->segmentSent[pad] = true;
  }
  gchar* id = g_strdup_printf("fennick-test/%d", pad);
  gst_pad_push_event(e->pads[pad], gst_event_new_stream_start(id));
  g_free(id);
  gst_pad_push_event(e->pads[pad], gst_event_new_caps(caps));
  gst_caps_unref(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(e->pads[pad], gst_event_new_segment(&segment));
}

// Each task ends its own pad: a pad's data and serialized events come from one thread.
void pushEndOfStream(FennickTestTsp* e, int pad) {
  gst_pad_push_event(e->pads[pad], gst_event_new_eos());
}

// GstTask hands the element to its task threads through GLib's thread pool, which
// ThreadSanitizer cannot see; in a ThreadSanitizer build the hand-over is told to it.
void handTasksOver(FennickTestTsp* e) { sentrava::platform::handOver(e); }
void takeOver(gpointer e) { sentrava::platform::takeOver(e); }

void videoLoop(gpointer data) {
  takeOver(data);
  FennickTestTsp* e = self(GST_ELEMENT(data));
  TestTspState& s = *e->state;
  sendStart(e, 0, [&] {
    std::lock_guard<std::mutex> hold(s.lock);
    return videoCaps(s);
  }());
  int64_t index;
  gsize size;
  guint64 pts;
  bool headroom;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    s.wake.wait(hold, [&] { return s.stopping || !s.gated || s.released > 0; });
    if (s.stopping) {
      bool eos = s.endOfStream;
      hold.unlock();
      if (eos) pushEndOfStream(e, 0);
      gst_pad_pause_task(e->pads[0]);
      return;
    }
    if (s.frames >= 0 && s.frameIndex >= s.frames) {
      s.finished = true;
      s.wake.notify_all();
      hold.unlock();
      __atomic_store_n(&e->eosSeen, 1, __ATOMIC_RELEASE);
      pushEndOfStream(e, 0);
      gst_pad_pause_task(e->pads[0]);
      return;
    }
    if (s.gated) --s.released;
    index = s.frameIndex++;
    s.wake.notify_all();
    size = pictureSize(s);
    pts = s.ptsBase + static_cast<guint64>(index) * s.ptsStep;
    headroom = !s.noHeadroom;
  }
  GstBuffer* buffer = gst_buffer_new();
  const gsize room = headroom ? 40 : 0;
  GstMemory* memory = gst_allocator_alloc(nullptr, size + room, nullptr);
  GstMapInfo map;
  gst_memory_map(memory, &map, GST_MAP_WRITE);
  std::memset(map.data, 0, room);
  for (gsize i = 0; i < size; ++i) map.data[room + i] = static_cast<guint8>(i * 7 + index);
  gst_memory_unmap(memory, &map);
  if (headroom) gst_memory_resize(memory, 40, size);
  gst_buffer_append_memory(buffer, memory);
  GST_BUFFER_OFFSET_END(buffer) = pts;
  GstFlowReturn flow = gst_pad_push(e->pads[0], buffer);
  if (flow != GST_FLOW_OK) gst_pad_pause_task(e->pads[0]);
}

void audioLoop(gpointer data) {
  takeOver(data);
  FennickTestTsp* e = self(GST_ELEMENT(data));
  TestTspState& s = *e->state;
  sendStart(e, 1,
            gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 48000, "channels",
                                G_TYPE_INT, 2, nullptr));
  int sent;
  {
    // Audio keeps "test-audio-buffers" blocks ahead of the pictures, as a real stream does
    // (a sink that prerolls again after a pause needs a new block).
    std::unique_lock<std::mutex> hold(s.lock);
    s.wake.wait(hold, [&] {
      return s.stopping || s.finished || s.audioSent < s.frameIndex + s.audioBuffers;
    });
    if (s.stopping || s.finished) {
      bool eos = s.finished || s.endOfStream;
      hold.unlock();
      if (eos) pushEndOfStream(e, 1);
      gst_pad_pause_task(e->pads[1]);
      return;
    }
    sent = s.audioSent++;
  }
  const int samples = 1024;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, samples * 4, nullptr);
  gst_buffer_memset(buffer, 0, 0, samples * 4);
  GST_BUFFER_PTS(buffer) =
      gst_util_uint64_scale(static_cast<guint64>(sent) * samples, GST_SECOND, 48000);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples, GST_SECOND, 48000);
  if (gst_pad_push(e->pads[1], buffer) != GST_FLOW_OK) gst_pad_pause_task(e->pads[1]);
}

void captionLoop(gpointer data) {
  takeOver(data);
  FennickTestTsp* e = self(GST_ELEMENT(data));
  TestTspState& s = *e->state;
  sendStart(e, 2, gst_caps_new_empty_simple(TSP_CAPTION_MEDIA_TYPE));
  {
    std::unique_lock<std::mutex> hold(s.lock);
    s.wake.wait(hold, [&] { return s.stopping || s.finished || s.captionsToPush > 0; });
    if (s.stopping || (s.finished && s.captionsToPush == 0)) {
      bool eos = s.finished || s.endOfStream;
      hold.unlock();
      if (eos) pushEndOfStream(e, 2);
      gst_pad_pause_task(e->pads[2]);
      return;
    }
    --s.captionsToPush;
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 4, nullptr);
  gst_buffer_memset(buffer, 0, 0x80, 4);
  gst_pad_push(e->pads[2], buffer);
  std::lock_guard<std::mutex> hold(s.lock);
  s.wake.notify_all();
}

void wakeAll(FennickTestTsp* e, bool stopping) {
  std::lock_guard<std::mutex> hold(e->state->lock);
  if (stopping) e->state->stopping = true;
  e->state->wake.notify_all();
}

void startTasks(FennickTestTsp* e) {
  {
    std::lock_guard<std::mutex> hold(e->state->lock);
    // Like the real element, nothing is delivered without an accepted address.
    if (e->state->halted || e->state->endOfStream || e->state->url.empty()) return;
    e->state->stopping = false;
  }
  handTasksOver(e);
  gst_pad_start_task(e->pads[0], videoLoop, e, nullptr);
  gst_pad_start_task(e->pads[1], audioLoop, e, nullptr);
  gst_pad_start_task(e->pads[2], captionLoop, e, nullptr);
}

void stopTasks(FennickTestTsp* e) {
  wakeAll(e, true);
  for (GstPad* pad : e->pads) gst_pad_stop_task(pad);
}

// --- entries ---------------------------------------------------------------------------------

int entrySeekAllowed(GstElement* element, int64_t duration, int64_t target, int64_t) {
  if (const char* log = std::getenv("TSP_TEST_PROPERTY_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "seekAllowed=%lld\n", static_cast<long long>(target));
      std::fclose(f);
    }
  }
  gint64 refused;
  {
    TestTspState& s = *self(element)->state;
    std::lock_guard<std::mutex> hold(s.lock);
    refused = s.refusedSeek;
  }
  if (target == refused) return 0;
  return target >= 0 && target <= duration ? 1 : 0;
}

int entrySetUrl(GstElement* element, const char* url) {
  FennickTestTsp* e = self(element);
  GstState state = GST_STATE(element);
  if (url == nullptr || (state != GST_STATE_NULL && state != GST_STATE_READY)) return 0;
  if (std::strncmp(url, "reject:", 7) == 0) return 0;
  gint64 duration;
  {
    std::lock_guard<std::mutex> hold(e->state->lock);
    e->state->url = url;
    duration = e->state->duration;
  }
  gst_element_post_message(element, gst_message_new_duration_changed(GST_OBJECT(element)));
  (void)duration;
  return 1;
}

void entryHalt(GstElement* element) {
  FennickTestTsp* e = self(element);
  std::lock_guard<std::mutex> hold(e->state->lock);
  e->state->halted = true;
  e->state->stopping = true;
  e->state->wake.notify_all();
}

void entryPauseAudioTask(GstElement* element) {
  FennickTestTsp* e = self(element);
  if (GST_PAD_TASK(e->pads[1]) != nullptr) gst_pad_pause_task(e->pads[1]);
}

void entrySetEndOfStream(GstElement* element, int flag) {
  FennickTestTsp* e = self(element);
  bool restart = false;
  {
    std::lock_guard<std::mutex> hold(e->state->lock);
    e->state->endOfStream = flag != 0;
    if (flag) {
      e->state->stopping = true;
    } else if (e->state->halted) {
      e->state->halted = false;  // the next start of the pads delivers again
      restart = GST_STATE(element) >= GST_STATE_PAUSED;
    }
    e->state->wake.notify_all();
  }
  if (restart) startTasks(e);
}

// --- GObject -----------------------------------------------------------------------------------

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  FennickTestTsp* e = self(GST_ELEMENT(object));
  TestTspState& s = *e->state;
  if (id == PROP_T_POST) {
    const gchar* text = g_value_get_string(value);
    GstStructure* structure = text ? gst_structure_from_string(text, nullptr) : nullptr;
    if (structure)
      gst_element_post_message(GST_ELEMENT(object),
                               gst_message_new_element(GST_OBJECT(object), structure));
    return;
  }
  std::lock_guard<std::mutex> hold(s.lock);
  auto text = [&] {
    const gchar* t = g_value_get_string(value);
    return std::string(t ? t : "");
  };
  // Tests that see the element only from outside read its settings from this file.
  if (const char* log = std::getenv("TSP_TEST_PROPERTY_LOG")) {
    if (G_VALUE_HOLDS_STRING(value) || G_VALUE_HOLDS_BOOLEAN(value)) {
      if (FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s=%s\n", param->name,
                     G_VALUE_HOLDS_STRING(value)  ? text().c_str()
                     : g_value_get_boolean(value) ? "1"
                                                  : "0");
        std::fclose(f);
      }
    }
  }
  if (id >= PROP_QOS_FIRST && id <= PROP_QOS_LAST) {
    s.qos[id - PROP_QOS_FIRST] = g_value_get_uint(value);
    return;
  }
  switch (id) {
    case PROP_MARGIN: s.margin = g_value_get_uint(value); break;
    case PROP_COLORSPACE: s.colorspace = g_value_get_int(value); break;
    case PROP_MULTITHREADED: s.multithreaded = g_value_get_boolean(value); break;
    case PROP_AUDIO_LANGUAGE: s.audioLanguage = text(); break;
    case PROP_SUBTITLE_LANGUAGE: s.subtitleLanguage = text(); break;
    case PROP_DEVICE_ID: s.deviceId = text(); break;
    case PROP_DURATION_STATUS: s.durationStatus = g_value_get_int(value); break;
    case PROP_BUSINESS_RULES: s.businessRules = text(); break;
    case PROP_DROPPED_FRAMES: s.droppedFrames = g_value_get_int(value); break;
    case PROP_CAPTION_COUNT: s.captionCount = g_value_get_uint(value); break;
    case PROP_CAPTION_INDEX: {
      guint index = g_value_get_uint(value);
      if (index < s.captionCount) s.captionIndex = index;
      break;
    }
    case PROP_HIGH: s.highThreshold = text(); break;
    case PROP_LOW: s.lowThreshold = text(); break;
    case PROP_MAX_TUNING: s.maxTuningTime = g_value_get_int(value); break;
    case PROP_ABR_STATE: s.abrState = g_value_get_uint(value); break;
    case PROP_PERSISTENCY: s.persistency = g_value_get_boolean(value); break;
    case PROP_START_POS: s.startPos = g_value_get_int64(value); break;
    case PROP_T_WIDTH: s.width = g_value_get_int(value); break;
    case PROP_T_HEIGHT: s.height = g_value_get_int(value); break;
    case PROP_T_FORMAT: s.format = text(); break;
    case PROP_T_FRAME_DURATION: s.frameDuration = g_value_get_uint64(value); break;
    case PROP_T_PAR_N: s.parN = g_value_get_int(value); break;
    case PROP_T_PAR_D: s.parD = g_value_get_int(value); break;
    case PROP_T_FRAMES: s.frames = g_value_get_int(value); break;
    case PROP_T_PTS_BASE: s.ptsBase = g_value_get_uint64(value); break;
    case PROP_T_PTS_STEP: s.ptsStep = g_value_get_uint64(value); break;
    case PROP_T_GATED: s.gated = g_value_get_boolean(value); break;
    case PROP_T_RELEASE: s.released += g_value_get_int(value); break;
    case PROP_T_NO_HEADROOM: s.noHeadroom = g_value_get_boolean(value); break;
    case PROP_T_AUDIO_BUFFERS: s.audioBuffers = g_value_get_int(value); break;
    case PROP_T_PUSH_CAPTIONS: s.captionsToPush += g_value_get_int(value); break;
    case PROP_T_DURATION: s.duration = g_value_get_int64(value); break;
    case PROP_T_REFUSED_SEEK: s.refusedSeek = g_value_get_int64(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); return;
  }
  s.wake.notify_all();
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  FennickTestTsp* e = self(GST_ELEMENT(object));
  TestTspState& s = *e->state;
  std::lock_guard<std::mutex> hold(s.lock);
  const guint i = s.captionIndex;
  if (id >= PROP_QOS_FIRST && id <= PROP_QOS_LAST) {
    g_value_set_uint(value, s.qos[id - PROP_QOS_FIRST]);
    return;
  }
  switch (id) {
    case PROP_MARGIN: g_value_set_uint(value, s.margin); break;
    case PROP_COLORSPACE: g_value_set_int(value, s.colorspace); break;
    case PROP_MULTITHREADED: g_value_set_boolean(value, s.multithreaded); break;
    case PROP_AUDIO_LANGUAGE: g_value_set_string(value, s.audioLanguage.c_str()); break;
    case PROP_SUBTITLE_LANGUAGE: g_value_set_string(value, s.subtitleLanguage.c_str()); break;
    case PROP_DEVICE_ID: g_value_set_string(value, s.deviceId.c_str()); break;
    case PROP_DURATION_STATUS: g_value_set_int(value, s.durationStatus); break;
    case PROP_BUSINESS_RULES: g_value_set_string(value, s.businessRules.c_str()); break;
    case PROP_DROPPED_FRAMES: g_value_set_int(value, s.droppedFrames); break;
    case PROP_CAPTION_COUNT: g_value_set_uint(value, s.captionCount); break;
    case PROP_CAPTION_INDEX: g_value_set_uint(value, s.captionIndex); break;
    // Service i: language "lang<i>", id i + 1, digital when i is odd, the rest alternate.
    case PROP_CAPTION_LANGUAGE: {
      if (i == 0) {
        g_value_set_string(value, nullptr);  // the element may give none
      } else {
        std::string language = "lang" + std::to_string(i);
        g_value_set_string(value, language.c_str());
      }
      break;
    }
    case PROP_CAPTION_DIGITAL: g_value_set_boolean(value, i % 2 == 1); break;
    case PROP_CAPTION_LINE21: g_value_set_boolean(value, i % 2 == 0); break;
    case PROP_CAPTION_SVCID: g_value_set_uint(value, i + 1); break;
    case PROP_CAPTION_EASYREAD: g_value_set_boolean(value, i == 1); break;
    case PROP_CAPTION_WIDEASPECT: g_value_set_boolean(value, i == 2); break;
    case PROP_HIGH: g_value_set_string(value, s.highThreshold.c_str()); break;
    case PROP_LOW: g_value_set_string(value, s.lowThreshold.c_str()); break;
    case PROP_MAX_TUNING: g_value_set_int(value, s.maxTuningTime); break;
    case PROP_ABR_STATE: g_value_set_uint(value, s.abrState); break;
    case PROP_PERSISTENCY: g_value_set_boolean(value, s.persistency); break;
    case PROP_START_POS: g_value_set_int64(value, s.startPos); break;
    case PROP_T_WIDTH: g_value_set_int(value, s.width); break;
    case PROP_T_HEIGHT: g_value_set_int(value, s.height); break;
    case PROP_T_FORMAT: g_value_set_string(value, s.format.c_str()); break;
    case PROP_T_FRAMES: g_value_set_int(value, static_cast<gint>(s.frameIndex)); break;
    case PROP_T_AUDIO_BUFFERS: g_value_set_int(value, s.audioSent); break;
    case PROP_T_PUSH_CAPTIONS: g_value_set_int(value, s.captionsToPush); break;
    case PROP_T_DURATION: g_value_set_int64(value, s.duration); break;
    case PROP_T_REFUSED_SEEK: g_value_set_int64(value, s.refusedSeek); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
  }
}

gboolean srcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  FennickTestTsp* e = self(GST_ELEMENT(parent));
  if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION) {
    GstFormat format;
    gst_query_parse_duration(query, &format, nullptr);
    if (format == GST_FORMAT_TIME) {
      std::lock_guard<std::mutex> hold(e->state->lock);
      gst_query_set_duration(query, GST_FORMAT_TIME, e->state->duration);
      return TRUE;
    }
  }
  if (GST_QUERY_TYPE(query) == GST_QUERY_POSITION) {
    GstFormat format;
    gst_query_parse_position(query, &format, nullptr);
    if (format == GST_FORMAT_TIME) {
      std::lock_guard<std::mutex> hold(e->state->lock);
      gst_query_set_position(query, GST_FORMAT_TIME, e->state->frameIndex * 16666667);
      return TRUE;
    }
  }
  return gst_pad_query_default(pad, parent, query);
}

gboolean elementQuery(GstElement* element, GstQuery* query) {
  return srcQuery(self(element)->pads[0], GST_OBJECT(element), query);
}

gboolean srcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  FennickTestTsp* e = self(GST_ELEMENT(parent));
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    // A flushing seek: flush the pads, start again from the first picture, and say so.
    // Every sink sends the pipeline's seek upstream; one seek flushes once.
    static std::mutex seekLock;
    static guint32 lastSeqnum = GST_SEQNUM_INVALID;
    std::lock_guard<std::mutex> once(seekLock);
    guint32 seqnum = gst_event_get_seqnum(event);
    gst_event_unref(event);
    if (seqnum == lastSeqnum) return TRUE;
    lastSeqnum = seqnum;
    for (GstPad* p : e->pads) gst_pad_push_event(p, gst_event_new_flush_start());
    stopTasks(e);
    for (GstPad* p : e->pads) gst_pad_push_event(p, gst_event_new_flush_stop(TRUE));
    {
      std::lock_guard<std::mutex> hold(e->state->lock);
      for (bool& sent : e->state->segmentSent) sent = false;
      e->state->frameIndex = 0;
      e->state->finished = false;
      e->state->halted = false;
      __atomic_store_n(&e->eosSeen, 0, __ATOMIC_RELEASE);
    }
    gst_element_post_message(
        GST_ELEMENT(e),
        gst_message_new_element(GST_OBJECT(e), gst_structure_new_empty("tsp-flushed")));
    startTasks(e);
    return TRUE;
  }
  return gst_pad_event_default(pad, parent, event);
}

// "name=value name=value" stored on the element factory by a test: the knobs of every new
// element, applied before it delivers anything.
void applyTestDefaults(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const gchar* defaults =
      factory ? static_cast<const gchar*>(g_object_get_data(G_OBJECT(factory), "test-defaults"))
              : nullptr;
  if (!defaults) return;
  gchar** pairs = g_strsplit(defaults, " ", -1);
  for (gchar** pair = pairs; *pair; ++pair) {
    gchar** kv = g_strsplit(*pair, "=", 2);
    if (kv[0] && kv[1]) gst_util_set_object_arg(G_OBJECT(element), kv[0], kv[1]);
    g_strfreev(kv);
  }
  g_strfreev(pairs);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
  FennickTestTsp* e = self(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) applyTestDefaults(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    {
      std::lock_guard<std::mutex> hold(e->state->lock);
      for (bool& sent : e->state->segmentSent) sent = false;
      e->state->frameIndex = 0;
      e->state->audioSent = 0;
      e->state->finished = false;
      e->state->halted = false;
      __atomic_store_n(&e->eosSeen, 0, __ATOMIC_RELEASE);
    }
    for (GstPad* pad : e->pads) gst_pad_set_active(pad, TRUE);
    startTasks(e);
  }
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) stopTasks(e);
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(fennick_test_tsp_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && result == GST_STATE_CHANGE_SUCCESS)
    return GST_STATE_CHANGE_SUCCESS;
  return result;
}

gboolean activateMode(GstPad*, GstObject*, GstPadMode mode, gboolean) {
  return mode == GST_PAD_MODE_PUSH;
}

void fennickTestFinalize(GObject* object) {
  FennickTestTsp* e = self(GST_ELEMENT(object));
  // The last reference may go on another thread than the tasks' and the property writers';
  // taking the lock once orders the destruction after their last use (the reference count
  // that hands the element over is GLib's, which ThreadSanitizer cannot see).
  { std::lock_guard<std::mutex> hold(e->state->lock); }
  delete e->state;
  G_OBJECT_CLASS(fennick_test_tsp_parent_class)->finalize(object);
}

}  // namespace

static void fennick_test_tsp_class_init(FennickTestTspClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = fennickTestFinalize;
  element->change_state = changeState;
  element->query = elementQuery;
  const GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE);
  auto add = [&](guint id, GParamSpec* param) {
    g_object_class_install_property(object, id, param);
  };
  add(PROP_MARGIN, g_param_spec_uint("continuousPlayMargin", "", "", 0, 10800000, 60000, rw));
  add(PROP_COLORSPACE, g_param_spec_int("colorspace_output", "", "", 0, 10, 2, rw));
  add(PROP_MULTITHREADED, g_param_spec_boolean("using_multithreaded_decoder", "", "", FALSE, rw));
  add(PROP_AUDIO_LANGUAGE, g_param_spec_string("audio_language", "", "", "default", rw));
  add(PROP_SUBTITLE_LANGUAGE, g_param_spec_string("subtitle_language", "", "", "default", rw));
  add(PROP_DEVICE_ID, g_param_spec_string("device_id", "", "", nullptr, rw));
  // Read-only in the real element; writable here so that tests can choose the answers.
  add(PROP_DURATION_STATUS, g_param_spec_int("duration_status", "", "", 0, 3, 0, rw));
  add(PROP_BUSINESS_RULES, g_param_spec_string("business_rules", "", "", nullptr, rw));
  add(PROP_DROPPED_FRAMES, g_param_spec_int("dropped_frames", "", "", 0, G_MAXINT32, 0, rw));
  add(PROP_CAPTION_COUNT, g_param_spec_uint("total_caption_svc", "", "", 0, G_MAXUINT, 0, rw));
  add(PROP_CAPTION_INDEX, g_param_spec_uint("caption_svc_indx", "", "", 0, G_MAXUINT, 0, rw));
  add(PROP_CAPTION_LANGUAGE, g_param_spec_string("caption_language", "", "", "", rw));
  add(PROP_CAPTION_DIGITAL, g_param_spec_boolean("caption_digital", "", "", FALSE, rw));
  add(PROP_CAPTION_LINE21, g_param_spec_boolean("caption_line21", "", "", FALSE, rw));
  add(PROP_CAPTION_SVCID, g_param_spec_uint("caption_svcid", "", "", 0, G_MAXUINT, 0, rw));
  add(PROP_CAPTION_EASYREAD, g_param_spec_boolean("caption_easyread", "", "", FALSE, rw));
  add(PROP_CAPTION_WIDEASPECT, g_param_spec_boolean("caption_wideaspect", "", "", FALSE, rw));
  for (int k = 0; k < 5; ++k)
    add(PROP_QOS_FIRST + k, g_param_spec_uint(kQosNames[k], "", "", 0, G_MAXUINT, 0, rw));
  add(PROP_HIGH, g_param_spec_string("ABR_HIGH_THRESHOLD", "", "", nullptr, rw));
  add(PROP_LOW, g_param_spec_string("ABR_LOW_THRESHOLD", "", "", nullptr, rw));
  add(PROP_MAX_TUNING, g_param_spec_int("ABR_MAX_TUNING_TIME", "", "", 0, G_MAXINT32, 0, rw));
  add(PROP_ABR_STATE, g_param_spec_uint("ABR_state", "", "", 0, G_MAXUINT, 0, rw));
  add(PROP_PERSISTENCY, g_param_spec_boolean("ABR_persistency", "", "", TRUE, rw));
  add(PROP_START_POS, g_param_spec_int64("start_pos", "", "", 0, G_MAXINT64, 0, rw));
  add(PROP_T_WIDTH, g_param_spec_int("test-width", "", "", 1, 4096, 64, rw));
  add(PROP_T_HEIGHT, g_param_spec_int("test-height", "", "", 1, 4096, 36, rw));
  add(PROP_T_FORMAT, g_param_spec_string("test-format", "", "", "BGRx", rw));
  add(PROP_T_FRAME_DURATION,
      g_param_spec_uint64("test-frame-duration", "", "", 0, G_MAXINT32, 16666667, rw));
  add(PROP_T_PAR_N, g_param_spec_int("test-par-n", "", "", 1, 1000, 1, rw));
  add(PROP_T_PAR_D, g_param_spec_int("test-par-d", "", "", 1, 1000, 1, rw));
  add(PROP_T_FRAMES, g_param_spec_int("test-frames", "", "", -1, G_MAXINT32, 3, rw));
  add(PROP_T_PTS_BASE, g_param_spec_uint64("test-pts-base", "", "", 0, G_MAXUINT64, 0, rw));
  add(PROP_T_PTS_STEP, g_param_spec_uint64("test-pts-step", "", "", 0, G_MAXUINT64, 1500, rw));
  add(PROP_T_GATED, g_param_spec_boolean("test-gated", "", "", FALSE, rw));
  add(PROP_T_RELEASE, g_param_spec_int("test-release", "", "", 0, G_MAXINT32, 0, rw));
  add(PROP_T_NO_HEADROOM, g_param_spec_boolean("test-no-headroom", "", "", FALSE, rw));
  add(PROP_T_AUDIO_BUFFERS, g_param_spec_int("test-audio-buffers", "", "", 0, 1000, 4, rw));
  add(PROP_T_PUSH_CAPTIONS, g_param_spec_int("test-push-captions", "", "", 0, 1000, 0, rw));
  add(PROP_T_POST, g_param_spec_string("test-post", "", "", nullptr, rw));
  add(PROP_T_DURATION,
      g_param_spec_int64("test-duration", "", "", 0, G_MAXINT64, 600000000000LL, rw));
  add(PROP_T_REFUSED_SEEK, g_param_spec_int64("test-refused-seek", "", "", -1, G_MAXINT64, -1, rw));
  gst_element_class_add_static_pad_template(element, &videoTemplate);
  gst_element_class_add_static_pad_template(element, &audioTemplate);
  gst_element_class_add_static_pad_template(element, &captionTemplate);
  gst_element_class_set_static_metadata(element, "Test transport-stream processor", "Source/Video",
                                        "Stand-in for tests", "Sentrava");
}

static void fennick_test_tsp_init(FennickTestTsp* e) {
  e->state = new TestTspState;
  __atomic_store_n(&e->eosSeen, 0, __ATOMIC_RELEASE);
  GstStaticPadTemplate* templates[3] = {&videoTemplate, &audioTemplate, &captionTemplate};
  for (int i = 0; i < 3; ++i) {
    e->pads[i] = gst_pad_new_from_static_template(templates[i], templates[i]->name_template);
    gst_pad_set_query_function(e->pads[i], srcQuery);
    gst_pad_set_event_function(e->pads[i], srcEvent);
    gst_pad_set_activatemode_function(e->pads[i], activateMode);
    gst_pad_use_fixed_caps(e->pads[i]);
    gst_element_add_pad(GST_ELEMENT(e), e->pads[i]);
  }
  e->entries.seekAllowed = entrySeekAllowed;
  e->entries.setUrl = entrySetUrl;
  e->entries.halt = entryHalt;
  e->entries.pauseAudioTask = entryPauseAudioTask;
  e->entries.setEndOfStream = entrySetEndOfStream;
  e->entries.eosSeen = &e->eosSeen;
  g_object_set_data(G_OBJECT(e), TSP_ENTRY_TABLE_KEY, &e->entries);
}

static gboolean pluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "TSP", GST_RANK_NONE, fennick_test_tsp_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, Fennick, "Test streaming element",
                  pluginInit, "1.0", "LGPL", "sentrava-tests", "sentrava")
