#include "CaptionPipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "CaptionTestSupport.h"
#include "captions/CaptionElementNames.h"
#include "captions/CaptionModel.h"
#include "platform/TsanHandOver.h"

namespace captiongst {

namespace cn = captionnames;

namespace {

constexpr guint64 kMarker = 0x4D41524B45520000ull;  // the offset of a sync() marker buffer

// A buffer goes from the test's thread to the streaming thread through appsrc's queue, whose
// GLib locks ThreadSanitizer does not see: in its builds the hand-over is told.
using sentrava::platform::handOver;
using sentrava::platform::takeOver;

constexpr auto kHangGuard = std::chrono::seconds(60);

}  // namespace

std::string pluginFolder() {
  const char* folder = std::getenv("CAPTIONS_PLUGIN_DIR");
  return folder ? folder : "";
}

void setUpGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    const std::string file = pluginFolder() + "/" + cn::kPluginFile;
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(file.c_str(), &error);
    if (!plugin) {
      ADD_FAILURE() << "cannot load " << file << ": " << (error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    gst_object_unref(plugin);
  });
}

CaptionPipeline::CaptionPipeline(const Options& options) : options_(options) {
  setUpGstreamer();
  pipeline_ = gst_pipeline_new("cc-pipeline");
  src_ = gst_element_factory_make("appsrc", "ccsrc");
  cc_ = gst_element_factory_make(cn::kFactory, "ccParser");
  sink_ = gst_element_factory_make("appsink", "ccsink");
  if (!pipeline_ || !src_ || !cc_ || !sink_) {
    ADD_FAILURE() << "cannot make the caption pipeline";
    return;
  }
  gst_bin_add_many(GST_BIN(pipeline_), src_, cc_, sink_, nullptr);
  if (!gst_element_link_many(src_, cc_, sink_, nullptr)) ADD_FAILURE() << "cannot link";
  GstCaps* caps = gst_caps_from_string("closedcaption/x-cea-708,format=cc_data");
  g_object_set(src_, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(caps);
  g_object_set(cc_, cn::kPlayerId, options.player, cn::kPermitted, options.permitted ? TRUE : FALSE,
               cn::kIsWebGl, options.webgl ? TRUE : FALSE, nullptr);
  if (options.enable) g_object_set(cc_, cn::kEnable, TRUE, nullptr);
  g_object_set(sink_, "sync", FALSE, "max-buffers", options.queued, "drop", FALSE, nullptr);
  if (options.queued == 0) {
    g_object_set(sink_, "emit-signals", TRUE, nullptr);
    g_signal_connect(sink_, "new-sample", G_CALLBACK(newSample), this);
  }
  GstPad* ccSink = gst_element_get_static_pad(cc_, "sink");
  gst_pad_add_probe(ccSink, GST_PAD_PROBE_TYPE_BUFFER, markerProbe, this, nullptr);
  gst_object_unref(ccSink);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, busMessage, this, nullptr);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    ADD_FAILURE() << "the caption pipeline does not play";
  if (options.enable && !options.webgl) {
    // Enabling asks for a reset: the next buffer only clears the model. That buffer goes
    // now, and its push is forgotten.
    pushAndSync(captiontest::ga94Pair(1, 0x80, 0x80));
    if (options.queued != 0) {
      while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0))
        gst_sample_unref(sample);
    }
    std::lock_guard<std::mutex> hold(lock_);
    texts_.clear();
    outputs_.clear();
  }
}

CaptionPipeline::~CaptionPipeline() { tearDown(); }

void CaptionPipeline::tearDown() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
  pipeline_ = src_ = cc_ = sink_ = nullptr;
}

void CaptionPipeline::push(const std::vector<uint8_t>& bytes) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
  gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
  handOver(buffer);
  gst_app_src_push_buffer(GST_APP_SRC(src_), buffer);
}

void CaptionPipeline::sync() {
  GstBuffer* marker = gst_buffer_new();
  GST_BUFFER_OFFSET(marker) = kMarker;
  int wanted;
  {
    std::lock_guard<std::mutex> hold(lock_);
    wanted = ++markersSent_;
  }
  handOver(marker);
  gst_app_src_push_buffer(GST_APP_SRC(src_), marker);
  std::unique_lock<std::mutex> hold(lock_);
  if (!changed_.wait_for(hold, kHangGuard, [&] { return markersSeen_ >= wanted; }))
    ADD_FAILURE() << "the element never took the marker buffer";
}

void CaptionPipeline::onAvail(std::function<void(GstElement*)> handler) {
  std::lock_guard<std::mutex> hold(lock_);
  availHandler_ = std::move(handler);
}

GstPadProbeReturn CaptionPipeline::markerProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<CaptionPipeline*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  takeOver(buffer);
  if (GST_BUFFER_OFFSET(buffer) != kMarker) return GST_PAD_PROBE_OK;
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    ++self->markersSeen_;
  }
  self->changed_.notify_all();
  return GST_PAD_PROBE_DROP;
}

GstFlowReturn CaptionPipeline::newSample(GstElement* sink, gpointer data) {
  auto* self = static_cast<CaptionPipeline*>(data);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::string text;
    if (!self->options_.webgl && map.size == sizeof(CaptionModel))
      text = captiontest::modelText(*reinterpret_cast<CaptionModel*>(map.data));
    std::lock_guard<std::mutex> hold(self->lock_);
    self->texts_.push_back(text);
    self->outputs_.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstBusSyncReply CaptionPipeline::busMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<CaptionPipeline*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
      gst_message_has_name(message, cn::kAvailMessage)) {
    const GstStructure* s = gst_message_get_structure(message);
    Avail avail{-100, -100};
    gst_structure_get_int(s, cn::kCallbackPlayer, &avail.callbackPlayer);
    gst_structure_get_int(s, cn::kStreamPlayer, &avail.streamPlayer);
    std::function<void(GstElement*)> handler;
    {
      std::lock_guard<std::mutex> hold(self->lock_);
      self->avails_.push_back(avail);
      handler = self->availHandler_;
    }
    if (handler) handler(GST_ELEMENT(GST_MESSAGE_SRC(message)));
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

int CaptionPipeline::pushes() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(outputs_.size());
}

std::vector<std::string> CaptionPipeline::texts() {
  std::lock_guard<std::mutex> hold(lock_);
  return texts_;
}

std::vector<std::vector<uint8_t>> CaptionPipeline::outputs() {
  std::lock_guard<std::mutex> hold(lock_);
  return outputs_;
}

std::vector<Avail> CaptionPipeline::avails() {
  std::lock_guard<std::mutex> hold(lock_);
  return avails_;
}

GstCaps* CaptionPipeline::sinkCaps() {
  GstPad* pad = gst_element_get_static_pad(sink_, "sink");
  GstCaps* caps = gst_pad_get_current_caps(pad);
  gst_object_unref(pad);
  return caps;
}

}  // namespace captiongst
