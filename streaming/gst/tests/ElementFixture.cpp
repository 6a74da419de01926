#include "ElementFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/TspWorkerPool.h"
#include "platform/TsanHandOver.h"

namespace gsttest {

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "TSP",
                                           "Transport-stream processor", gst_tsp_plugin_init,
                                           "0.10.23.3", "LGPL", "gstreamer", "gstreamer",
                                           "Unknown package origin"));
    ASSERT_TRUE(TspElementPool::create());
  }
};

const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace

EngineFactory::EngineFactory(Kind kind, FileAbrEngine::Options options) {
  previous_ = setAbrEngineFactory([this, kind, options](AbrEngineCallbacks callbacks) {
    std::lock_guard<std::mutex> hold(lock_);
    callbacks_ = callbacks;
    std::shared_ptr<AbrEngine> made;
    if (kind == Kind::Recording) {
      recording_ = std::make_shared<RecordingEngine>();
      made = recording_;
    } else if (kind == Kind::File) {
      file_ = std::make_shared<FileAbrEngine>(std::move(callbacks), options);
      made = file_;
    }
    return made;
  });
}

EngineFactory::~EngineFactory() { setAbrEngineFactory(std::move(previous_)); }

std::shared_ptr<RecordingEngine> EngineFactory::recording() const {
  std::lock_guard<std::mutex> hold(lock_);
  return recording_;
}

std::shared_ptr<FileAbrEngine> EngineFactory::file() const {
  std::lock_guard<std::mutex> hold(lock_);
  return file_;
}

AbrEngineCallbacks EngineFactory::lastCallbacks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return callbacks_;
}

const std::string& transportStreamFile() {
  static const std::string path = [] {
    const std::string file = ::testing::TempDir() + "/tsp-element-input.ts";
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:v mpeg2video -c:a mp2 "
        "-f mpegts '" +
        file + "'";
    if (std::system(command.c_str()) != 0) return std::string();
    return file;
  }();
  return path;
}

// One read: these programs build without optimisation, and a character-by-character copy of
// a decoded 1080p clip took seconds.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return {};
  return bytes;
}

bool writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return out.good();
}

std::string tempFile(const std::string& name) { return ::testing::TempDir() + "/" + name; }

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

GstTsp* newElement() { return GST_TSP(gst_element_factory_make("TSP", nullptr)); }

TspEntryTable* entries(GstElement* element) {
  return static_cast<TspEntryTable*>(g_object_get_data(G_OBJECT(element), TSP_ENTRY_TABLE_KEY));
}

Pipeline::Pipeline() {
  pipeline = gst_pipeline_new(nullptr);
  tsp = gst_element_factory_make("TSP", "demux");
  gst_bin_add(GST_BIN(pipeline), tsp);
  const char* pads[3] = {"src", "src2", "src3"};
  for (int i = 0; i < 3; ++i) {
    sinks[i] = gst_element_factory_make("appsink", nullptr);
    g_object_set(sinks[i], "sync", FALSE, "max-buffers", 0u, "drop", FALSE, nullptr);
    // Captions flow only with pictures that carry them: that sink does not wait to preroll.
    if (i == 2) g_object_set(sinks[i], "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sinks[i]);
    GstPad* from = gst_element_get_static_pad(tsp, pads[i]);
    GstPad* to = gst_element_get_static_pad(sinks[i], "sink");
    EXPECT_EQ(gst_pad_link(from, to), GST_PAD_LINK_OK) << pads[i];
    gst_object_unref(from);
    gst_object_unref(to);
  }
  bus = gst_element_get_bus(pipeline);
}

namespace {
// Signalled when an object is finalized.
struct Finalized {
  std::mutex lock;
  std::condition_variable done;
  bool finalized = false;
  static void notify(gpointer self, GObject*) {
    auto* f = static_cast<Finalized*>(self);
    std::lock_guard<std::mutex> hold(f->lock);
    f->finalized = true;
    f->done.notify_all();
  }
};
}  // namespace

Pipeline::~Pipeline() {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_bus_set_flushing(bus, TRUE);  // queued messages hold references to the element
  gst_object_unref(bus);
  // The element gives the decoder slot back when it is finalized, which may come a moment
  // after the pipeline goes (a streaming thread may drop the last reference): wait for it,
  // bounded, so that the next test's element finds the slot free.
  Finalized finalized;
  g_object_weak_ref(G_OBJECT(tsp), &Finalized::notify, &finalized);
  gst_object_unref(pipeline);
  std::unique_lock<std::mutex> hold(finalized.lock);
  const bool gone =
      finalized.done.wait_for(hold, std::chrono::seconds(20), [&] { return finalized.finalized; });
  if (!gone) ADD_FAILURE() << "the element was not finalized";
}

bool Pipeline::setUrl(const std::string& url) {
  return entries(tsp)->setUrl(tsp, url.c_str()) == 1;
}

GstStateChangeReturn Pipeline::setState(GstState state) {
  GstStateChangeReturn result = gst_element_set_state(pipeline, state);
  if (result == GST_STATE_CHANGE_FAILURE) return result;
  return gst_element_get_state(pipeline, nullptr, nullptr, kWait);
}

// The element hands each buffer and message over to whichever thread takes it (TsanHandOver.h):
// the appsink's queue and the bus do so unseen by ThreadSanitizer.
GstSample* Pipeline::pull(int pad, GstClockTime timeout) {
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sinks[pad]), timeout);
  if (sample != nullptr) sentrava::platform::takeOver(gst_sample_get_buffer(sample));
  return sample;
}

GstMessage* Pipeline::waitElementMessage(const char* name, GstClockTime timeout) {
  const GstClockTime end = gst_util_get_timestamp() + timeout;
  for (;;) {
    const GstClockTime now = gst_util_get_timestamp();
    if (now >= end) return nullptr;
    GstMessage* message = gst_bus_timed_pop_filtered(bus, end - now, GST_MESSAGE_ELEMENT);
    if (message == nullptr) return nullptr;
    sentrava::platform::takeOver(message);
    if (gst_message_has_name(message, name)) return message;
    gst_message_unref(message);
  }
}

bool Pipeline::waitEos(int pad, GstClockTime timeout) {
  const GstClockTime end = gst_util_get_timestamp() + timeout;
  while (gst_util_get_timestamp() < end) {
    if (gst_app_sink_is_eos(GST_APP_SINK(sinks[pad]))) return true;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sinks[pad]), 10 * GST_MSECOND);
    if (sample != nullptr) sentrava::platform::takeOver(gst_sample_get_buffer(sample));
    if (sample != nullptr) gst_sample_unref(sample);
  }
  return gst_app_sink_is_eos(GST_APP_SINK(sinks[pad]));
}

int fieldInt(const GstStructure* s, const char* name) {
  int value = -1;
  return gst_structure_get_int(s, name, &value) ? value : -1;
}

unsigned fieldUint(const GstStructure* s, const char* name) {
  unsigned value = 0xFFFFFFFFu;
  return gst_structure_get_uint(s, name, &value) ? value : 0xFFFFFFFFu;
}

}  // namespace gsttest
