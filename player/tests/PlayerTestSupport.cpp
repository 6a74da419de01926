#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/MoxConfig.h"
#include "player/GstSetup.h"
#include "player/PlayerSettings.h"

namespace playertest {

namespace {

class PlayerGstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/tmp";
    const std::string registry = home + "/gst-registry.bin";
    setenv("GST_REGISTRY", registry.c_str(), 1);
    // The system plug-ins are scanned once, in a process of their own.
    ASSERT_TRUE(scanSystemPlugIns(registry, SENTRAVA_TEST_GST_PLUGIN_SYSTEM_PATH));
    ASSERT_TRUE(player::initGstreamer());
    // GStreamer's own log (GST_DEBUG, GST_DEBUG_FILE), which the player turns off, back on
    // for a test run that asks for it.
    if (std::getenv("PLAYER_TEST_GST_LOG"))
      gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    const char* folder = std::getenv("PLAYER_TEST_PLUGIN_FOLDER");
    // The player's code is linked into this program: the plug-ins come from the folder of
    // libLumetta.so, or from the folder a child program is given.
    player::loadGstPlugins(folder ? std::string(folder) : std::string(PLAYER_TEST_LIB_DIR));
    MoxConfig::set(playersettings::kAudioSink, std::string("fakesink"));
  }
};

const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlayerGstEnvironment);

}  // namespace

std::mutex& Reports::lock() {
  static std::mutex m;
  return m;
}

std::condition_variable& Reports::wake() {
  static std::condition_variable c;
  return c;
}

void Reports::notify() { wake().notify_all(); }

size_t CallLog::count(const std::string& prefix) const {
  std::lock_guard<std::mutex> hold(lock_);
  size_t n = 0;
  for (const auto& c : calls_)
    if (c.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

bool CallLog::contains(const std::string& call) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& c : calls_)
    if (c == call) return true;
  return false;
}

GstElement* RecordingPipelineListener::createVideoSink() {
  GstElement* sink = gst_element_factory_make("fakesink", "sink");
  g_object_set(sink, "sync", FALSE, nullptr);
  return sink;
}
GstElement* RecordingPipelineListener::createAudioSink() {
  return gst_element_factory_make("fakesink", "audio_sink");
}
GstElement* RecordingPipelineListener::createCaptionSink() {
  return gst_element_factory_make("fakesink", "ccsink");
}
void RecordingPipelineListener::onTimedMetadata(const std::string& tag, int64_t pts) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(pts));
  log.add("onTimedMetadata " + tag + " " + text);
}
void RecordingPipelineListener::onAudioChangeWithSeek(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  log.add(std::string("onAudioChangeWithSeek ") + text);
}
void RecordingPipelineListener::onSubtitles(int32_t kind, const std::string& time,
                                            std::shared_ptr<std::vector<uint8_t>> bytes,
                                            const std::string& language) {
  std::string text(bytes ? bytes->begin() : std::vector<uint8_t>::iterator(),
                   bytes ? bytes->end() : std::vector<uint8_t>::iterator());
  log.add("onSubtitles " + std::to_string(kind) + " " + time + " [" + text + "] " + language);
}

void RecordingPresentation::frameReceived(int32_t, const FrameBuffer* buffer,
                                          const FrameInfo* info) {
  std::lock_guard<std::mutex> hold(lock);
  infos.push_back(*info);
  if (keepPictures) pictures.emplace_back(buffer->data, buffer->data + buffer->size);
  ++frames;
  Reports::notify();
}

void RecordingPresentation::captionsChanged(const CaptionWindowRecord* windows) {
  std::string text;
  for (int i = 0; windows[0].cells && i < windows[0].rows * windows[0].columns; ++i)
    text += static_cast<char>(windows[0].cells[i].character);
  std::lock_guard<std::mutex> hold(lock);
  captionTexts.push_back(text);
  secondWindowGrids.push_back(windows[1].cells != nullptr);
  log.add("captionsChanged " + text);
}

PlayerRig::PlayerRig(bool renderer, int32_t kind, int32_t handle, PlayerRigOptions options) {
  callbacks = std::make_shared<player::RendererPipelineCallbacks>(
      handle, std::weak_ptr<PresentationListener>(presentation),
      std::weak_ptr<PlayerListener>(listener), renderer);
  player::PlayerSetup setup;
  setup.handle = handle;
  setup.kind = kind;
  setup.record.words[1] = renderer ? 1 : 0;
  setup.record.words[3] = options.word3;
  setup.clock = [this] { return clockNs.load(); };
  setup.monitorClock = [this] { return wallClockUs.load(); };
  setup.monitorThread = options.monitorThread;
  player = std::make_shared<player::Player>(setup, callbacks);
  if (options.initialise) player->initialise();
}

ElementPropertyLog::ElementPropertyLog() {
  path_ = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/tsp-properties.log";
  std::remove(path_.c_str());
  setenv("TSP_TEST_PROPERTY_LOG", path_.c_str(), 1);
}

ElementPropertyLog::~ElementPropertyLog() {
  unsetenv("TSP_TEST_PROPERTY_LOG");
  std::remove(path_.c_str());
}

std::vector<std::string> ElementPropertyLog::lines(const std::string& prefix) const {
  std::vector<std::string> out;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

std::string ElementPropertyLog::last(const std::string& prefix) const {
  auto all = lines(prefix);
  return all.empty() ? std::string() : all.back();
}

PlayerRig::~PlayerRig() { player->shutdown(); }

GstElement* PlayerRig::demux() {
  auto p = player->model().pipeline();
  return p ? p->elementRef("demux") : nullptr;
}

GstElement* PlayerRig::captionElement() {
  auto p = player->model().pipeline();
  return p ? p->elementRef("ccParser") : nullptr;
}

std::string PlayerRig::describePipelines() {
  auto p = player->model().pipeline();
  if (!p) return " no pipeline";
  std::string text;
  for (const char* name : {"pipeline", "sink", "audio_sink", "demux", "cc-pipeline", "ccsink"}) {
    GstElement* element = p->elementRef(name);
    if (!element) continue;
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    GstStateChangeReturn result = gst_element_get_state(element, &current, &pending, 0);
    text += std::string(" ") + name + " " + gst_element_state_get_name(current) + "/" +
            gst_element_state_get_name(pending) + " (" +
            gst_element_state_change_return_get_name(result) + ")";
    gst_object_unref(element);
  }
  return text;
}

bool PlayerRig::startPlaying(const std::string& url) {
  player->start(url, false);
  if (!waitForState(2)) return false;
  const size_t mark = reportMark();
  player->resume();
  return waitForState(3, mark);
}

bool PlayerRig::waitForState(int32_t state, size_t since) {
  const auto reported = [&] {
    if (player->lastReportedState() == state) return true;
    if (since == kCurrentOnly) return false;
    const std::vector<int32_t> states = listener->states();
    for (size_t i = since; i < states.size(); ++i)
      if (states[i] == state) return true;
    return false;
  };
  if (Reports::waitFor(reported)) return true;
  // What the player did report, to tell a hang from a wrong turn.
  std::string reports;
  for (const auto& call : listener->log.calls()) reports += " [" + call + "]";
  ADD_FAILURE() << "state " << state << " never came; reports:" << reports << "; machine in state "
                << player::stateName(player->machine().current()) << ";" << describePipelines();
  return false;
}

bool PlayerRig::releaseAndWait(int count) {
  GstElement* element = demux();
  if (!element) return false;
  g_object_set(element, "test-release", count, nullptr);
  gst_object_unref(element);
  released += count;
  const uint64_t last = static_cast<uint64_t>(released - 1) * 1500;
  if (Reports::waitFor([&] {
        std::lock_guard<std::mutex> hold(presentation->lock);
        return !presentation->infos.empty() && presentation->infos.back().pts == last;
      }))
    return true;
  std::string pts;
  {
    std::lock_guard<std::mutex> hold(presentation->lock);
    for (const FrameInfo& info : presentation->infos) pts += " " + std::to_string(info.pts);
  }
  ADD_FAILURE() << "picture " << last << " never came; pictures:" << pts << "; machine in state "
                << player::stateName(player->machine().current()) << ";" << describePipelines();
  return false;
}

int intProperty(GstElement* element, const char* name) {
  gint value = 0;
  g_object_get(element, name, &value, nullptr);
  gst_object_unref(element);
  return value;
}

unsigned uintProperty(GstElement* element, const char* name) {
  guint value = 0;
  g_object_get(element, name, &value, nullptr);
  gst_object_unref(element);
  return value;
}

bool boolProperty(GstElement* element, const char* name) {
  gboolean value = FALSE;
  g_object_get(element, name, &value, nullptr);
  gst_object_unref(element);
  return value != FALSE;
}

std::string stringProperty(GstElement* element, const char* name) {
  gchar* value = nullptr;
  g_object_get(element, name, &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  gst_object_unref(element);
  return text;
}

std::string libraryFolder() { return player::libraryFolder(); }

}  // namespace playertest
