#include "player/GstPlayerPipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/streamvolume.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <charconv>
#include <cstdio>

#include "common/MoxConfig.h"
#include "gsttsp/TspEntries.h"
#include "captions/CaptionElementNames.h"
#include "player/PlayerErrors.h"
#include "platform/TsanHandOver.h"
#include "player/PlayerSettings.h"

namespace player {

namespace cn = captionnames;

uint32_t captionServiceNumber(const std::string& name) {
  static const char* const kNames[4] = {"CC1", "CC2", "CC3", "CC4"};
  for (uint32_t i = 0; i < 4; ++i)
    if (name == kNames[i]) return i + 1;
  return 1;
}

int64_t timedMetadataPts(uint32_t low16, uint32_t high16, uint32_t bit32) {
  return (static_cast<int64_t>(bit32) << 32) | (static_cast<int64_t>(high16 & 0xFFFF) << 16) |
         static_cast<int64_t>(low16 & 0xFFFF);
}

// A reference of one element, released when it goes.
class GstPlayerPipeline::Ref {
 public:
  explicit Ref(GstElement* element) : element_(element) {}
  Ref(Ref&& other) noexcept : element_(std::exchange(other.element_, nullptr)) {}
  ~Ref() {
    if (element_) gst_object_unref(element_);
  }
  GstElement* get() const { return element_; }
  explicit operator bool() const { return element_ != nullptr; }

 private:
  GstElement* element_;
};

namespace {

const TspEntryTable* entriesOf(GstElement* demux) {
  return demux ? static_cast<const TspEntryTable*>(
                     g_object_get_data(G_OBJECT(demux), TSP_ENTRY_TABLE_KEY))
               : nullptr;
}

// GstBus hands each message from the posting thread to the loop thread through queues that
// ThreadSanitizer cannot see (GLib and GStreamer are not instrumented). In a ThreadSanitizer
// build the hand-over is told to it: released when the message is posted, acquired when the
// watch receives it. Elsewhere this is nothing.
#ifdef SENTRAVA_TSAN_BUILD
GstBusSyncReply announceHandOver(GstBus*, GstMessage* message, gpointer) {
  sentrava::platform::handOver(message);
  return GST_BUS_PASS;
}
void receiveHandOver(GstMessage* message) { sentrava::platform::takeOver(message); }
// See tellContinuationHandOvers (GstSetup.cpp).
void handOverToContinuations(GstElement* pipeline) { sentrava::platform::handOver(pipeline); }
#else
void receiveHandOver(GstMessage*) {}
void handOverToContinuations(GstElement*) {}
#endif

gboolean mainBusWatch(GstBus*, GstMessage* message, gpointer data) {
  receiveHandOver(message);
  static_cast<GstPlayerPipeline*>(data)->handleMainMessage(message);
  return TRUE;
}

gboolean captionBusWatch(GstBus*, GstMessage* message, gpointer data) {
  receiveHandOver(message);
  static_cast<GstPlayerPipeline*>(data)->handleCaptionMessage(message);
  return TRUE;
}

bool hasProperty(GstElement* element, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// The margin setting as an unsigned decimal number; false when it is none.
bool parseMargin(const std::string& text, guint& out) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || ptr != end || text.empty()) return false;
  out = value;
  return true;
}

}  // namespace

GstPlayerPipeline::GstPlayerPipeline(PipelineListener* listener, int32_t colorspaceOutput,
                                     bool webGl, GMainContext* context)
    : listener_(listener), colorspaceOutput_(colorspaceOutput), webGl_(webGl), context_(context) {}

// The last reference may be dropped anywhere, even on a streaming thread of an older graph:
// the owner closes first (PlayerModel::shutdown), and what is left is torn down without a
// word to a listener that may be gone.
GstPlayerPipeline::~GstPlayerPipeline() {
  Graph g;
  {
    std::lock_guard<std::mutex> hold(graphLock_);
    g = std::exchange(graph_, Graph{});
  }
  teardown(g);
}

GstPlayerPipeline::Ref GstPlayerPipeline::take(GstElement* Graph::*member) const {
  std::lock_guard<std::mutex> hold(graphLock_);
  GstElement* element = graph_.*member;
  return Ref(element ? GST_ELEMENT(gst_object_ref(element)) : nullptr);
}

GstElement* GstPlayerPipeline::elementRef(const std::string& which) const {
  static const std::pair<const char*, GstElement * Graph::*> kMembers[] = {
      {"pipeline", &Graph::pipeline},  {"cc-pipeline", &Graph::captionPipeline},
      {"demux", &Graph::demux},        {"audioVolume", &Graph::volume},
      {"sink", &Graph::videoSink},     {"audio_sink", &Graph::audioSink},
      {"ccsink", &Graph::captionSink}, {"ccParser", &Graph::captionParser}};
  for (const auto& [name, member] : kMembers) {
    if (which == name) {
      std::lock_guard<std::mutex> hold(graphLock_);
      GstElement* element = graph_.*member;
      return element ? GST_ELEMENT(gst_object_ref(element)) : nullptr;
    }
  }
  return nullptr;
}

bool GstPlayerPipeline::isOpen() const {
  std::lock_guard<std::mutex> hold(graphLock_);
  return graph_.pipeline != nullptr;
}

GSource* GstPlayerPipeline::watch(GstElement* pipeline, bool caption) {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
#ifdef SENTRAVA_TSAN_BUILD
  gst_bus_set_sync_handler(bus, announceHandOver, nullptr, nullptr);
#endif
  GSource* source = gst_bus_create_watch(bus);
  gst_object_unref(bus);
  g_source_set_callback(source,
                        reinterpret_cast<GSourceFunc>(caption ? captionBusWatch : mainBusWatch),
                        this, nullptr);
  g_source_attach(source, context_);
  return source;
}

bool GstPlayerPipeline::open() {
  if (isOpen()) close();  // a graph still built goes first
  cachedDuration_ = 0;
  qosMessageCount_ = 0;
  Graph g;
  g.pipeline = gst_pipeline_new("kestrix-player");
  gst_object_ref_sink(g.pipeline);
  g.busWatch = watch(g.pipeline, false);
  bool built = createCaptionPipeline(g);
  closed_ = false;
  built =
      built && createDemux(g) && linkVideoSink(g) && createAudioChain(g) && createCaptionParser(g);
  if (!built) {
    {
      std::lock_guard<std::mutex> hold(graphLock_);
      graph_ = g;
    }
    close();
    return false;
  }
  if (g.captionParser) g_object_set(g.captionParser, cn::kIsWebGl, webGl_ ? TRUE : FALSE, nullptr);
  handOverToContinuations(g.pipeline);
  handOverToContinuations(g.captionPipeline);
  std::lock_guard<std::mutex> hold(graphLock_);
  graph_ = g;
  return true;
}

bool GstPlayerPipeline::createCaptionPipeline(Graph& g) {
  g.captionPipeline = gst_pipeline_new("cc-pipeline");
  gst_object_ref_sink(g.captionPipeline);
  g.captionBusWatch = watch(g.captionPipeline, true);
  return true;
}

bool GstPlayerPipeline::createDemux(Graph& g) {
  g.demux = gst_element_factory_make("TSP", "demux");
  if (!g.demux) return false;
  const PlayerCreationRecord* options = listener_->getPlayerOptions();
  gboolean multithreaded = options && (options->words[3] & kMultithreadedDecoderBit) ? TRUE : FALSE;
  g_object_set(g.demux, "using_multithreaded_decoder", multithreaded, "colorspace_output",
               colorspaceOutput_, nullptr);
  std::shared_ptr<std::string> text = MoxConfig::optionalString(
      playersettings::kContinuousPlayMargin, playersettings::kContinuousPlayMarginDefault);
  guint margin = 0;
  if (!text || !parseMargin(*text, margin)) {
    gst_object_unref(g.demux);
    g.demux = nullptr;
    return false;  // a margin that is no unsigned number fails the open
  }
  g_object_set(g.demux, "continuousPlayMargin", margin, nullptr);
  gst_bin_add(GST_BIN(g.pipeline), g.demux);
  return true;
}

bool GstPlayerPipeline::linkVideoSink(Graph& g) {
  g.videoSink = listener_->createVideoSink();
  if (!g.videoSink) return false;
  if (GST_IS_BASE_SINK(g.videoSink))
    gst_base_sink_set_qos_enabled(GST_BASE_SINK(g.videoSink), TRUE);
  gst_bin_add(GST_BIN(g.pipeline), g.videoSink);
  GstPad* src = gst_element_get_static_pad(g.demux, "src");
  GstPad* sink = gst_element_get_static_pad(g.videoSink, "sink");
  GstPadLinkReturn linked = src && sink ? gst_pad_link(src, sink) : GST_PAD_LINK_REFUSED;
  if (src) gst_object_unref(src);
  if (sink) gst_object_unref(sink);
  return linked >= 0;
}

bool GstPlayerPipeline::createAudioChain(Graph& g) {
  g.audioSink = listener_->createAudioSink();
  if (!g.audioSink) return false;
  GstElement* converter = gst_element_factory_make("audioconvert", "audio_converter");
  GstElement* resampler = gst_element_factory_make("audioresample", "audio_resample");
  GstElement* volume = gst_element_factory_make("volume", "audioVolume");
  if (!converter || !resampler || !volume) {
    for (GstElement* e : {converter, resampler, volume, g.audioSink})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    g.audioSink = nullptr;
    return false;
  }
  g.volume = volume;
  gst_bin_add_many(GST_BIN(g.pipeline), converter, resampler, volume, g.audioSink, nullptr);
  if (!gst_element_link_many(converter, resampler, volume, g.audioSink, nullptr)) return false;
  GstPad* src = gst_element_get_static_pad(g.demux, "src2");
  GstPad* sink = gst_element_get_static_pad(converter, "sink");
  GstPadLinkReturn linked = src && sink ? gst_pad_link(src, sink) : GST_PAD_LINK_REFUSED;
  if (src) gst_object_unref(src);
  if (sink) gst_object_unref(sink);
  return linked >= 0 || linked == GST_PAD_LINK_WAS_LINKED;
}

bool GstPlayerPipeline::createCaptionParser(Graph& g) {
  GstElementFactory* captions = gst_element_factory_find(cn::kFactory);
  if (captions == nullptr) return dropCaptions(g);
  gst_object_unref(captions);
  g.captionParser = gst_element_factory_make(cn::kFactory, "ccParser");
  if (!g.captionParser) return false;
  gst_bin_add(GST_BIN(g.captionPipeline), g.captionParser);
  g.captionSink = listener_->createCaptionSink();
  if (!g.captionSink) return false;
  gst_bin_add(GST_BIN(g.captionPipeline), g.captionSink);
  if (!gst_element_link_pads(g.captionParser, "src", g.captionSink, "sink")) return false;
  GstPad* parserSink = gst_element_get_static_pad(g.captionParser, "sink");
  GstPad* demuxCaptions = gst_element_get_static_pad(g.demux, "src3");
  GstPad* ghostIn = gst_ghost_pad_new("sink", parserSink);
  GstPad* ghostOut = gst_ghost_pad_new("src", demuxCaptions);
  gst_object_unref(parserSink);
  gst_object_unref(demuxCaptions);
  gst_pad_set_active(ghostIn, TRUE);
  gst_pad_set_active(ghostOut, TRUE);
  gst_element_add_pad(g.captionPipeline, ghostIn);
  gst_element_add_pad(g.pipeline, ghostOut);
  if (gst_pad_link(ghostOut, ghostIn) < 0) return false;
  std::lock_guard<std::mutex> hold(captionChoicesLock_);
  g_object_set(g.captionParser, cn::kPermitted, captionsPermitted_ ? TRUE : FALSE, nullptr);
  if (captionsPermitted_) g_object_set(g.captionParser, cn::kRecheckAvail, TRUE, nullptr);
  g_object_set(g.captionParser, cn::kEnable, captionsEnabled_ ? TRUE : FALSE, nullptr);
  if (!captionServiceName_.empty())
    g_object_set(g.captionParser, cn::kServiceId, captionServiceNumber(captionServiceName_),
                 nullptr);
  g_object_set(g.captionParser, cn::kServiceType, captionServiceTypeFlag_ ? FALSE : TRUE,
               cn::kPlayerId, listener_->getPlayerId(), nullptr);
  return true;
}

bool GstPlayerPipeline::dropCaptions(Graph& g) {
  // Without the caption decoder's plug-in the programme still plays: the caption pad ends in
  // a sink that drops its buffers, and the caption settings have no element to reach.
  GstElement* sink = gst_element_factory_make("fakesink", "ccDrop");
  if (!sink) return false;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(g.pipeline), sink);
  GstPad* src = gst_element_get_static_pad(g.demux, "src3");
  GstPad* in = gst_element_get_static_pad(sink, "sink");
  GstPadLinkReturn linked = src && in ? gst_pad_link(src, in) : GST_PAD_LINK_REFUSED;
  if (src) gst_object_unref(src);
  if (in) gst_object_unref(in);
  return linked >= 0;
}

void GstPlayerPipeline::close() {
  Graph g;
  {
    std::lock_guard<std::mutex> hold(graphLock_);
    g = std::exchange(graph_, Graph{});
    if (g.pipeline) closed_ = true;
  }
  forgetRequestedStates();
  teardown(g);
  listener_->onPipelineClosed();
}

void GstPlayerPipeline::teardown(Graph& g) {
  if (g.pipeline) {
    if (g.captionParser) g_object_set(g.captionParser, cn::kCallbackClear, TRUE, nullptr);
    if (g.captionPipeline) {
      gst_element_set_state(g.captionPipeline, GST_STATE_NULL);
      if (g.captionBusWatch) {
        g_source_destroy(g.captionBusWatch);
        g_source_unref(g.captionBusWatch);
        g.captionBusWatch = nullptr;
      }
      gst_object_unref(g.captionPipeline);
    }
    // Halt and end the element's output first; its audio task is paused only once the sinks
    // have left PAUSED: pausing it waits for the task, which a prerolled sink holds.
    const TspEntryTable* entries = entriesOf(g.demux);
    if (entries) {
      entries->halt(g.demux);
      entries->setEndOfStream(g.demux, 1);
    }
    gst_element_set_state(g.pipeline, GST_STATE_READY);
    if (entries) entries->pauseAudioTask(g.demux);
    gst_element_set_state(g.pipeline, GST_STATE_NULL);
    gst_object_unref(g.pipeline);
  } else if (g.captionPipeline) {
    gst_element_set_state(g.captionPipeline, GST_STATE_NULL);
    gst_object_unref(g.captionPipeline);
  }
  for (GSource* source : {g.busWatch, g.captionBusWatch}) {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
}

// --- state changes and queries ----------------------------------------------------------------

void GstPlayerPipeline::play() {
  Ref pipeline = take(&Graph::pipeline);
  if (!pipeline) {
    listener_->onError(3, kMissingPipelineCode);
    return;
  }
  closed_ = false;
  Ref demux = take(&Graph::demux);
  if (const TspEntryTable* entries = entriesOf(demux.get()))
    entries->setEndOfStream(demux.get(), 0);
  requestState(pipeline.get(), wantedMain_, GST_STATE_PLAYING);
  if (Ref captions = take(&Graph::captionPipeline))
    requestState(captions.get(), wantedCaptions_, GST_STATE_PLAYING);
}

void GstPlayerPipeline::pause() {
  Ref pipeline = take(&Graph::pipeline);
  if (!pipeline) return;
  closed_ = false;
  requestState(pipeline.get(), wantedMain_, GST_STATE_PAUSED);
  if (Ref captions = take(&Graph::captionPipeline))
    requestState(captions.get(), wantedCaptions_, GST_STATE_PAUSED);
}

void GstPlayerPipeline::requestState(GstElement* pipeline, int32_t& wanted, int32_t state) {
  std::lock_guard<std::mutex> hold(stateRequestLock_);
  wanted = state;
  applyRequestedState(pipeline, wanted);
}

namespace {

// Whether a sink of the bin still waits for its first buffer (an asynchronous change).
bool aSinkIsPrerolling(GstElement* bin) {
  bool prerolling = false;
  GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  for (bool more = true; more && !prerolling;) {
    switch (gst_iterator_next(sinks, &item)) {
      case GST_ITERATOR_OK:
        prerolling = gst_element_get_state(GST_ELEMENT(g_value_get_object(&item)), nullptr, nullptr,
                                           0) == GST_STATE_CHANGE_ASYNC;
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC: gst_iterator_resync(sinks); break;
      default: more = false; break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(sinks);
  return prerolling;
}

}  // namespace

// With stateRequestLock_ held. A pipeline asked for PLAYING from below PAUSED is taken to
// PAUSED first and to PLAYING when the bus reports PAUSED reached, so that no continuation
// of ours is ever queued in the bin. While the bin is changing, a lower target is given at
// once only while a sink still prerolls (nothing is queued then, and the bin takes the new
// target up when the sink is done); anything else is given when the bus reports the end of
// the change, because a continuation the bin has queued (after a flush, say) gives up when
// its target changes.
void GstPlayerPipeline::applyRequestedState(GstElement* pipeline, int32_t wanted) {
  if (wanted == GST_STATE_VOID_PENDING) return;
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  if (gst_element_get_state(pipeline, &current, &pending, 0) == GST_STATE_CHANGE_ASYNC) {
    GST_OBJECT_LOCK(pipeline);
    const GstState target = GST_STATE_TARGET(pipeline);
    GST_OBJECT_UNLOCK(pipeline);
    if (wanted < target && wanted <= GST_STATE_PAUSED && aSinkIsPrerolling(pipeline))
      gst_element_set_state(pipeline, static_cast<GstState>(wanted));
    return;
  }
  if (wanted == GST_STATE_PLAYING && current < GST_STATE_PAUSED)
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
  else if (current != wanted)
    gst_element_set_state(pipeline, static_cast<GstState>(wanted));
}

// On the bus: a top-level pipeline reports a change of its own state or the end of an
// asynchronous one; the state asked while it was changing is given now.
void GstPlayerPipeline::settleRequestedState(GstMessage* message) {
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type != GST_MESSAGE_STATE_CHANGED && type != GST_MESSAGE_ASYNC_DONE) return;
  for (auto [member, wanted] : {std::pair{&Graph::pipeline, &wantedMain_},
                                std::pair{&Graph::captionPipeline, &wantedCaptions_}}) {
    Ref pipeline = take(member);
    if (!pipeline || GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline.get())) continue;
    std::lock_guard<std::mutex> hold(stateRequestLock_);
    applyRequestedState(pipeline.get(), *wanted);
  }
}

void GstPlayerPipeline::forgetRequestedStates() {
  std::lock_guard<std::mutex> hold(stateRequestLock_);
  wantedMain_ = GST_STATE_VOID_PENDING;
  wantedCaptions_ = GST_STATE_VOID_PENDING;
}

void GstPlayerPipeline::stop() {
  Ref pipeline = take(&Graph::pipeline);
  if (!pipeline) return;
  Ref demux = take(&Graph::demux);
  const TspEntryTable* entries = entriesOf(demux.get());
  if (entries) {
    entries->halt(demux.get());
    entries->setEndOfStream(demux.get(), 1);
  }
  closed_ = true;
  forgetRequestedStates();  // going down needs no care: a lower target is always taken up
  // The caption pipeline goes first: its sink may hold the caption pad's thread of the
  // streaming element, which the main pipeline's change to READY waits for. The audio task
  // is paused once the sinks no longer hold it.
  if (Ref captions = take(&Graph::captionPipeline))
    gst_element_set_state(captions.get(), GST_STATE_READY);
  gst_element_set_state(pipeline.get(), GST_STATE_READY);
  if (entries) entries->pauseAudioTask(demux.get());
  refreshDuration(pipeline.get());
}

void GstPlayerPipeline::refreshDuration(GstElement* pipeline) {
  gint64 duration = 0;
  if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration != 0)
    cachedDuration_ = duration;
}

int64_t GstPlayerPipeline::getDuration() {
  if (Ref pipeline = take(&Graph::pipeline)) refreshDuration(pipeline.get());
  return cachedDuration_;
}

int32_t GstPlayerPipeline::demuxInt(const char* property) const {
  Ref demux = take(&Graph::demux);
  if (!demux) return 0;
  gint value = 0;
  g_object_get(demux.get(), property, &value, nullptr);
  return value;
}

int32_t GstPlayerPipeline::getDurationStatus() { return demuxInt("duration_status"); }

int64_t GstPlayerPipeline::getPosition() {
  Ref demux = take(&Graph::demux);
  if (!demux) return -1;
  gint status = 0;
  g_object_get(demux.get(), "duration_status", &status, nullptr);
  Ref target = status == kElementAnswersPosition ? std::move(demux) : take(&Graph::videoSink);
  gint64 position = -1;
  if (!target || !gst_element_query_position(target.get(), GST_FORMAT_TIME, &position)) return -1;
  return position;
}

bool GstPlayerPipeline::canSeek(int64_t target) {
  Ref demux = take(&Graph::demux);
  const TspEntryTable* entries = entriesOf(demux.get());
  if (!entries) return false;
  int64_t position = getPosition();
  int64_t duration = getDuration();
  if (target == position) return false;
  if (static_cast<uint64_t>(target) > static_cast<uint64_t>(duration)) return false;
  return entries->seekAllowed(demux.get(), duration, target, position) == 1;
}

void GstPlayerPipeline::seek(int64_t target) {
  Ref demux = take(&Graph::demux);
  const TspEntryTable* entries = entriesOf(demux.get());
  if (!entries) return;
  entries->halt(demux.get());
  if (!canSeek(target)) return;
  if (Ref pipeline = take(&Graph::pipeline))
    gst_element_seek(pipeline.get(), 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                     target, GST_SEEK_TYPE_NONE, -1);
}

bool GstPlayerPipeline::setSource(const std::string& url) {
  Ref demux = take(&Graph::demux);
  const TspEntryTable* entries = entriesOf(demux.get());
  if (!entries) {
    listener_->onError(3, kMissingPipelineCode);
    return false;
  }
  return entries->setUrl(demux.get(), url.c_str()) == 1;
}

bool GstPlayerPipeline::isSourceFinished() {
  Ref demux = take(&Graph::demux);
  const TspEntryTable* entries = entriesOf(demux.get());
  // The element's streaming thread sets the word: read it as the atomic it is.
  return entries && entries->eosSeen && __atomic_load_n(entries->eosSeen, __ATOMIC_ACQUIRE) != 0;
}

// --- properties -------------------------------------------------------------------------------

namespace {
void setThreshold(GstElement* demux, const char* name, int32_t bitrate, int32_t width,
                  int32_t height) {
  char text[1024];
  std::snprintf(text, sizeof text, "%d %d %d", bitrate, width, height);
  g_object_set(demux, name, text, nullptr);
}
}  // namespace

void GstPlayerPipeline::setAbrHighThreshold(int32_t bitrate, int32_t width, int32_t height) {
  if (Ref d = take(&Graph::demux))
    setThreshold(d.get(), "ABR_HIGH_THRESHOLD", bitrate, width, height);
}
void GstPlayerPipeline::setAbrLowThreshold(int32_t bitrate, int32_t width, int32_t height) {
  if (Ref d = take(&Graph::demux))
    setThreshold(d.get(), "ABR_LOW_THRESHOLD", bitrate, width, height);
}
void GstPlayerPipeline::setAbrMaxTuningTime(int32_t value) {
  if (Ref d = take(&Graph::demux)) g_object_set(d.get(), "ABR_MAX_TUNING_TIME", value, nullptr);
}
void GstPlayerPipeline::setAbrState(int32_t value) {
  if (Ref d = take(&Graph::demux))
    g_object_set(d.get(), "ABR_state", static_cast<guint>(value), nullptr);
}
void GstPlayerPipeline::setAbrPersistency(bool value) {
  if (Ref d = take(&Graph::demux))
    g_object_set(d.get(), "ABR_persistency", value ? TRUE : FALSE, nullptr);
}
void GstPlayerPipeline::setAudioLanguage(const std::string& language) {
  if (Ref d = take(&Graph::demux))
    g_object_set(d.get(), "audio_language", language.c_str(), nullptr);
}
void GstPlayerPipeline::setSubtitleLanguage(const std::string& language) {
  if (Ref d = take(&Graph::demux))
    g_object_set(d.get(), "subtitle_language", language.c_str(), nullptr);
}
void GstPlayerPipeline::clearSubtitleLanguage() { setSubtitleLanguage(""); }
void GstPlayerPipeline::setDeviceId(const std::string& id) {
  if (Ref d = take(&Graph::demux)) g_object_set(d.get(), "device_id", id.c_str(), nullptr);
}
void GstPlayerPipeline::setStartPosition(int64_t position) {
  if (Ref d = take(&Graph::demux))
    g_object_set(d.get(), "start_pos", static_cast<gint64>(position), nullptr);
}

std::string GstPlayerPipeline::getBusinessRules() {
  Ref d = take(&Graph::demux);
  if (!d) return {};
  gchar* text = nullptr;
  g_object_get(d.get(), "business_rules", &text, nullptr);
  std::string rules = text ? text : "";
  g_free(text);
  return rules;
}

int32_t GstPlayerPipeline::getDroppedFrames() { return demuxInt("dropped_frames"); }

int32_t GstPlayerPipeline::getQos(int32_t kind) {
  static const char* const kNames[5] = {"ABR_QOS_CSCI", "ABR_QOS_IBS", "ABR_QOS_DB",
                                        "ABR_QOS_SBL_MS", "ABR_QOS_AB"};
  Ref d = take(&Graph::demux);
  if (!d || kind < 0 || kind > 4 || !hasProperty(d.get(), kNames[kind])) return 0;
  guint value = 0;
  g_object_get(d.get(), kNames[kind], &value, nullptr);
  return static_cast<int32_t>(value);
}

void GstPlayerPipeline::setCaptionServiceName(const std::string& name) {
  {
    std::lock_guard<std::mutex> hold(captionChoicesLock_);
    captionServiceName_ = name;
  }
  if (name.empty()) return;
  if (Ref c = take(&Graph::captionParser))
    g_object_set(c.get(), cn::kServiceId, captionServiceNumber(name), nullptr);
}
void GstPlayerPipeline::setCaptionServiceId(uint32_t id) {
  if (Ref c = take(&Graph::captionParser)) g_object_set(c.get(), cn::kServiceId, id, nullptr);
}
void GstPlayerPipeline::setCaptionServiceType(bool flag) {
  {
    std::lock_guard<std::mutex> hold(captionChoicesLock_);
    captionServiceTypeFlag_ = flag;
  }
  if (Ref c = take(&Graph::captionParser))
    g_object_set(c.get(), cn::kServiceType, flag ? FALSE : TRUE, nullptr);
}
void GstPlayerPipeline::setCaptionsEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> hold(captionChoicesLock_);
    captionsEnabled_ = enabled;
  }
  if (Ref c = take(&Graph::captionParser))
    g_object_set(c.get(), cn::kEnable, enabled ? TRUE : FALSE, nullptr);
}
void GstPlayerPipeline::setCaptionsPermitted(bool permitted) {
  {
    std::lock_guard<std::mutex> hold(captionChoicesLock_);
    captionsPermitted_ = permitted;
  }
  if (Ref c = take(&Graph::captionParser))
    g_object_set(c.get(), cn::kPermitted, permitted ? TRUE : FALSE, nullptr);
}
void GstPlayerPipeline::recheckCaptionAvailability() {
  if (Ref c = take(&Graph::captionParser)) g_object_set(c.get(), cn::kRecheckAvail, TRUE, nullptr);
}
void GstPlayerPipeline::setCaptionAccumulateMode(bool accumulate) {
  if (Ref c = take(&Graph::captionParser))
    g_object_set(c.get(), cn::kAccumMode, accumulate ? TRUE : FALSE, nullptr);
}
void GstPlayerPipeline::getCaptionPresence(int32_t& cc608, int32_t& cc708) {
  cc608 = cc708 = 0;
  if (Ref c = take(&Graph::captionParser)) {
    gint a = 0, b = 0;
    g_object_get(c.get(), cn::k608Present, &a, cn::k708Present, &b, nullptr);
    cc608 = a;
    cc708 = b;
  }
}
std::string GstPlayerPipeline::getCaptionServiceName() {
  std::lock_guard<std::mutex> hold(captionChoicesLock_);
  return captionServiceName_;
}
bool GstPlayerPipeline::getCaptionServiceTypeFlag() {
  std::lock_guard<std::mutex> hold(captionChoicesLock_);
  return captionServiceTypeFlag_;
}
bool GstPlayerPipeline::getCaptionsEnabled() {
  std::lock_guard<std::mutex> hold(captionChoicesLock_);
  return captionsEnabled_;
}

void GstPlayerPipeline::setVolume(double volume) {
  if (Ref v = take(&Graph::volume))
    gst_stream_volume_set_volume(GST_STREAM_VOLUME(v.get()), GST_STREAM_VOLUME_FORMAT_LINEAR,
                                 volume);
}
void GstPlayerPipeline::setMute(bool mute) {
  if (Ref v = take(&Graph::volume)) gst_stream_volume_set_mute(GST_STREAM_VOLUME(v.get()), mute);
}

bool GstPlayerPipeline::readCaptionService(uint32_t index, CaptionServiceInfo* out) {
  Ref d = take(&Graph::demux);
  if (!out || !d) return false;
  guint total = 0;
  g_object_get(d.get(), "total_caption_svc", &total, nullptr);
  if (total == 0) return false;
  guint selected = G_MAXUINT;
  g_object_set(d.get(), "caption_svc_indx", static_cast<guint>(index), nullptr);
  g_object_get(d.get(), "caption_svc_indx", &selected, nullptr);
  if (selected != index) return false;
  gchar* language = nullptr;
  gboolean digital = FALSE, line21 = FALSE, easy = FALSE, wide = FALSE;
  guint id = 0;
  g_object_get(d.get(), "caption_language", &language, "caption_digital", &digital,
               "caption_line21", &line21, "caption_svcid", &id, "caption_easyread", &easy,
               "caption_wideaspect", &wide, nullptr);
  out->language = language ? language : "";
  g_free(language);
  out->digital = digital;
  out->line21 = line21;
  out->serviceId = id;
  out->easyReader = easy;
  out->wideAspect = wide;
  return true;
}

void GstPlayerPipeline::collectCaptionServices(PipelineListener* listener) {
  int32_t cc608 = 0, cc708 = 0;
  getCaptionPresence(cc608, cc708);
  guint total = 0;
  if (Ref d = take(&Graph::demux)) g_object_get(d.get(), "total_caption_svc", &total, nullptr);
  std::vector<CaptionServiceInfo> services;
  for (guint i = 0; i < total; ++i) {
    CaptionServiceInfo info;
    if (readCaptionService(i, &info)) services.push_back(std::move(info));
  }
  listener->onCaptionServices(cc608, cc708, static_cast<int32_t>(total), services);
}

// --- bus --------------------------------------------------------------------------------------

void GstPlayerPipeline::handleMainMessage(GstMessage* message) {
  settleRequestedState(message);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      g_clear_error(&error);
      g_free(debug);
      listener_->onError(3, kPipelineFailedCode);
      auto hold = listener_->lockController();
      if (isOpen()) {
        close();
        listener_->requestStop(false);
      }
      break;
    }
    case GST_MESSAGE_BUFFERING: {
      Ref pipeline = take(&Graph::pipeline);
      if (pipeline && GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline.get())) {
        GstBufferingMode mode;
        gst_message_parse_buffering_stats(message, &mode, nullptr, nullptr, nullptr);
        if (mode == GST_BUFFERING_LIVE) break;
        gint percent = 0;
        gst_message_parse_buffering(message, &percent);
        listener_->onBuffering();
      }
      break;
    }
    case GST_MESSAGE_CLOCK_LOST: {
      auto hold = listener_->lockController();
      Ref pipeline = take(&Graph::pipeline);
      if (pipeline && !closed_) {
        gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        if (Ref captions = take(&Graph::captionPipeline)) {
          gst_element_set_state(captions.get(), GST_STATE_PAUSED);
          gst_element_set_state(captions.get(), GST_STATE_PLAYING);
        }
      }
      break;
    }
    case GST_MESSAGE_QOS: ++qosMessageCount_; break;
    case GST_MESSAGE_ELEMENT: handleElementMessage(message); break;
    default: break;
  }
}

void GstPlayerPipeline::handleElementMessage(GstMessage* message) {
  const GstStructure* s = gst_message_get_structure(message);
  if (!s) return;
  const std::string name = gst_structure_get_name(s);
  gint value = 0;
  if (name == "prepare-xwindow-id") {
  } else if (name == "kestrix-notification") {
    gint status = 0;
    if (gst_structure_get_int(s, "status", &status)) {
      gint payload = status;
      gst_structure_get_int(s, "payload", &payload);
      listener_->onNotification(status, payload);
    }
  } else if (name == "tsp-starvation") {
    listener_->onStarvation();
  } else if (name == "PosChanged") {
    if (gst_structure_get_int(s, "value", &value)) listener_->onPositionChanged(value);
  } else if (name == "tsp-flushed") {
    listener_->onFlushed();
  } else if (name == "new_caption_svc_desc") {
    if (listener_->wantsCaptionServices()) collectCaptionServices(listener_);
  } else if (name == "new_timed_metadata") {
    if (const gchar* tag = gst_structure_get_string(s, "ID3-tag")) {
      guint a = 0, b = 0, c = 0;
      gst_structure_get_uint(s, "ID3-pts-uint1", &a);
      gst_structure_get_uint(s, "ID3-pts-uint2", &b);
      gst_structure_get_uint(s, "ID3-pts-uint3", &c);
      listener_->onTimedMetadata(tag, timedMetadataPts(a, b, c));
    }
  }
  if (name == "ABR_bitRate" && gst_structure_get_int(s, "value", &value))
    listener_->onBitrateChanged(value);
  if (name == "ABR_PlaybackBitRate" && gst_structure_get_int(s, "value", &value))
    listener_->onPlaybackBitrateChanged(value);
  if (name == "ABR_AudioChangeWithSeek") {
    guint change = 0xFFFFFFFFu;
    gst_structure_get_uint(s, "value", &change);
    listener_->onAudioChangeWithSeek(change);
  }
  if (name == "ABR_subtitles") {
    if (const gchar* time = gst_structure_get_string(s, "time")) {
      const gchar* lang = gst_structure_get_string(s, "lang");
      const gchar* data = gst_structure_get_string(s, "data");
      auto bytes = std::make_shared<std::vector<uint8_t>>();
      if (data && *data) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(data, &length);
        bytes->assign(decoded, decoded + length);
        g_free(decoded);
      }
      listener_->onSubtitles(0, time, bytes, lang ? lang : "");
    }
  }
  if (name == "ABR_info_available") {
    if (const gchar* info = gst_structure_get_string(s, "info")) listener_->onAbrInfo(info);
  }
}

void GstPlayerPipeline::handleCaptionMessage(GstMessage* message) {
  settleRequestedState(message);
  auto hold = listener_->lockController();
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return;
  const GstStructure* s = gst_message_get_structure(message);
  if (!s || !gst_structure_has_name(s, cn::kAvailMessage)) return;
  bool wanted = listener_->wantsCaptionServices();
  gint callbackPlayer = -1, streamPlayer = -1;
  gst_structure_get_int(s, cn::kCallbackPlayer, &callbackPlayer);
  gst_structure_get_int(s, cn::kStreamPlayer, &streamPlayer);
  if (wanted) collectCaptionServices(listener_);
}

}  // namespace player
