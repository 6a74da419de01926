// libLumetta.so from outside: the program opens it with dlopen, binds the 44 exports with
// dlsym and reaches the player only through them, with recording listeners, the test
// streaming element and fakesink as the audio sink.
#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "PlayerProcess.h"
#include "WaitUntil.h"
#include "common/MoxConfig.h"
#include "player/PlayerManagerExports.h"

namespace {

using orbel::mox::util::MoxStatusVal;

constexpr uint32_t kSuccess = 0x3EE00000;
constexpr uint32_t kTooMany = 0xFEE0000C;
constexpr uint32_t kNoPlayer = 0xFE100207;

struct Exports {
#define LIB_ENTRY(name) decltype(&F_PlayerManager_##name) name##_ = nullptr;
  SV_PLAYER_MANAGER_ENTRIES(LIB_ENTRY)
  SV_PLAYER_CONTROL_ENTRIES(LIB_ENTRY)
#undef LIB_ENTRY
  int bound = 0;
};

std::string homePath(const std::string& name) {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/" + name;
}

std::string propertyLog() { return homePath("tsp-properties.log"); }

std::vector<std::string> propertyLines(const std::string& prefix) {
  std::vector<std::string> lines;
  std::ifstream in(propertyLog());
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  return lines;
}

using playertest::elementThreadCount;
using playertest::playerThreadCount;

// Threads that the player's threads started (the ipc layer's among them) carry their names
// and may end a moment after the thread that started them was joined.
bool noPlayerThreadSoon() {
  return testclock::waitUntil([] { return playerThreadCount() == 0 && elementThreadCount() == 0; },
                              std::chrono::seconds(10));
}

Exports& lib() {
  static Exports exports = [] {
    Exports e;
    void* module = dlopen(LUMETTA_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) return e;
#define LIB_BIND(name)                                                                        \
  e.name##_ = reinterpret_cast<decltype(e.name##_)>(dlsym(module, "F_PlayerManager_" #name)); \
  if (e.name##_) ++e.bound;
    SV_PLAYER_MANAGER_ENTRIES(LIB_BIND)
    SV_PLAYER_CONTROL_ENTRIES(LIB_BIND)
#undef LIB_BIND
    return e;
  }();
  return exports;
}

class Presentation : public PresentationListener {
 public:
  std::atomic<int> frames{0};
  void clearVideo(int32_t) override {}
  void setRunning(int32_t, bool) override {}
  void frameReceived(int32_t, const FrameBuffer*, const FrameInfo*) override { ++frames; }
  bool isPresenting(int32_t) override { return true; }
  void stopPresenting(int32_t, int32_t) override {}
  void captionsChanged(const CaptionWindowRecord*) override {}
  void pipelineClosed() override {}
};

class Listener : public PlayerListener {
 public:
  std::mutex lock;
  std::vector<int32_t> states;
  std::condition_variable changed;
  size_t cursor = 0;  // under lock
  std::atomic<int32_t> last{0};
  void onStateChanged(int32_t, int32_t state, int64_t, int64_t, int32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    states.push_back(state);
    last = state;
    changed.notify_all();
  }
  // Waits for the next report of `state` after the one the previous wait found (a state
  // that passes quickly, as 3 before 5 at the end of a short stream, is still seen). The
  // bound (generous: ThreadSanitizer's build runs the pipelines many times slower) only ends
  // a test that hangs.
  bool waitForNext(int32_t state) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(120), [&] {
      for (size_t i = cursor; i < states.size(); ++i) {
        if (states[i] == state) {
          cursor = i + 1;
          return true;
        }
      }
      return false;
    });
  }
  std::vector<int32_t> reported() {
    std::lock_guard<std::mutex> hold(lock);
    return states;
  }
  void onSeekCompleted(int32_t, int64_t, int64_t) override {}
  void onValueChanged(int32_t, float) override {}
  void reportCaptionServices(int32_t, bool, bool, int32_t, const CaptionServiceInfo*,
                             int32_t) override {}
  void onPositionReached(int32_t, int64_t) override {}
  void onTextEvent(int32_t, const std::string&, int64_t) override {}
  void onPlayerStatus(int32_t, MoxStatusVal, MoxStatusVal) override {}
  void onPlayerValue(int32_t, int32_t) override {}
  void onPlayerData(int32_t, int32_t, const std::string&, const std::vector<uint8_t>*,
                    const std::string&) override {}
  void onMediaInfo(int32_t, const std::string&) override {}
};

// A manager made and initialised through the exports; terminated and deleted at the end.
struct Session {
  std::shared_ptr<Presentation> presentation = std::make_shared<Presentation>();
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
  PlayerManagerHandle manager = nullptr;
  PlayerStatusRecord status;

  Session() {
    std::weak_ptr<PresentationListener> p = presentation;
    std::weak_ptr<PlayerListener> l = listener;
    manager = lib().new_(&p, &l, &status);
    lib().init_(manager, &status);
  }
  ~Session() {
    PlayerStatusRecord s;
    lib().terminate_(manager, &s);
    lib().delete_(manager, &s);
  }
  int32_t create(int32_t kind = 1) {
    PlayerCreationRecord record;
    return lib().createPlayer_(manager, 0, kind, &record, &status);
  }
  void start(int32_t player, const std::string& url = "test://a") {
    lib().startPlayback_(manager, player, &url, 0, &status);
  }
  bool waitFor(int32_t state) { return listener->waitForNext(state); }
};

// The exports' own wrapper of one call: a fresh record, the call, the record's word.
template <class Entry, class... Args>
uint32_t statusOf(Entry entry, PlayerManagerHandle manager, Args... args) {
  PlayerStatusRecord status;
  status.first = MoxStatusVal(0x12345678);  // overwritten by every export
  entry(manager, args..., &status);
  EXPECT_EQ(status.first.value(), status.second.value());
  return status.first.value();
}

class PlayerLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string registry = homePath("gst-registry.bin");
    setenv("GST_REGISTRY", registry.c_str(), 1);
    setenv("TSP_TEST_PROPERTY_LOG", propertyLog().c_str(), 1);
    // The system plug-ins are scanned once, in a process of their own.
    ASSERT_TRUE(playertest::scanSystemPlugIns(registry, PLAYER_TEST_GST_PLUGIN_SYSTEM_PATH));
    MoxConfig::set("player.audioSink", std::string("fakesink"));
  }
  void SetUp() override {
    ASSERT_EQ(44, lib().bound);
    std::remove(propertyLog().c_str());
  }
  // Knobs of every new test streaming element (GStreamer is set up by the library's first
  // player, so only after that).
  static void elementDefaults(const std::string& defaults) {
    GstElementFactory* factory = gst_element_factory_find("TSP");
    ASSERT_NE(nullptr, factory);
    g_object_set_data_full(G_OBJECT(factory), "test-defaults",
                           defaults.empty() ? nullptr : g_strdup(defaults.c_str()), g_free);
    gst_object_unref(factory);
  }
};

TEST_F(PlayerLibrary, OnlyTheFortyFourExportsAreVisible) {
  void* module = dlopen(LUMETTA_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(nullptr, dlsym(module, "_ZN6player6PlayerD2Ev"));  // player::Player::~Player()
  EXPECT_EQ(nullptr, dlsym(module, "_ZN6player13PlayerManager4initEv"));
  dlclose(module);
}

TEST_F(PlayerLibrary, TheFirstHandleIsZeroAndIsReusedAfterDestroy) {
  Session s;
  EXPECT_EQ(0, s.create());
  EXPECT_EQ(kSuccess, s.status.first.value());
  EXPECT_EQ(kSuccess, statusOf(lib().destroyPlayer_, s.manager, 0));
  EXPECT_EQ(0, s.create());
  // The plug-ins were loaded by the library from its own folder.
  GstPluginFeature* tsp = gst_registry_lookup_feature(gst_registry_get(), "TSP");
  ASSERT_NE(nullptr, tsp);
  GstPlugin* plugin = gst_plugin_feature_get_plugin(tsp);
  EXPECT_EQ(std::string(PLAYER_TEST_LIB_DIR) + "/libFennick.so", gst_plugin_get_filename(plugin));
  gst_object_unref(plugin);
  gst_object_unref(tsp);
}

TEST_F(PlayerLibrary, ASecondPlayerAndAMaximumOfZeroAreRefused) {
  {
    Session s;
    ASSERT_EQ(0, s.create());
    EXPECT_EQ(-1, s.create());
    EXPECT_EQ(kTooMany, s.status.first.value());
    EXPECT_EQ(kTooMany, s.status.second.value());
    EXPECT_FALSE(lib().isPlaying_(s.manager, 0, &s.status));
    EXPECT_EQ(kSuccess, s.status.first.value());  // the first player is untouched
  }
  MoxConfig::set("player.maximumPlayers", 0);
  {
    Session s;
    EXPECT_EQ(-1, s.create());
    EXPECT_EQ(kTooMany, s.status.first.value());
  }
  MoxConfig::set("player.maximumPlayers", 1);
}

TEST_F(PlayerLibrary, AutoStartPlaysAtTheFirstFrameAndEachStateIsReportedOnce) {
  Session s;
  const int32_t player = s.create();
  ASSERT_EQ(0, player);
  elementDefaults("test-frames=-1");
  s.start(player);
  ASSERT_TRUE(s.waitFor(3));
  EXPECT_TRUE(lib().isPlayingNotPausing_(s.manager, player, &s.status));
  EXPECT_EQ(kSuccess, statusOf(lib().pause_, s.manager, player));
  ASSERT_TRUE(s.waitFor(2));
  EXPECT_EQ(kSuccess, statusOf(lib().resume_, s.manager, player));
  ASSERT_TRUE(s.waitFor(3));
  EXPECT_EQ(kSuccess, statusOf(lib().stop_, s.manager, player));
  ASSERT_TRUE(s.waitFor(1));
  EXPECT_EQ((std::vector<int32_t>{4, 3, 2, 3, 1}), s.listener->reported());
  EXPECT_GT(s.presentation->frames.load(), 0);
  elementDefaults("");
}

TEST_F(PlayerLibrary, SeeksAreClampedToTheDurationAndARefusedTargetFails) {
  Session s;
  const int32_t player = s.create();
  elementDefaults("test-frames=-1 test-duration=20000000000 test-refused-seek=7000000000");
  s.start(player);
  ASSERT_TRUE(s.waitFor(3));
  EXPECT_EQ(20000000000LL, lib().getDuration_(s.manager, player, &s.status));
  // The targets the element was asked about during one seek (the manager asks before it
  // posts; the state machine asks again later, perhaps during the next seek).
  const auto seekAsking = [&](int64_t position, const std::string& target) {
    const size_t before = propertyLines("seekAllowed=").size();
    EXPECT_EQ(kSuccess, statusOf(lib().seek_, s.manager, player, position)) << position;
    const auto lines = propertyLines("seekAllowed=");
    bool asked = false;
    for (size_t i = before; i < lines.size(); ++i) asked = asked || lines[i] == target;
    return asked;
  };
  // A target equal to the position is refused (and the test element starts again from its
  // first picture after a seek), so the first seek waits for the position to move.
  ASSERT_TRUE(
      testclock::waitUntil([&] { return lib().getPosition_(s.manager, player, &s.status) > 0; },
                           std::chrono::seconds(120)));
  EXPECT_TRUE(seekAsking(-5, "seekAllowed=0"));
  EXPECT_TRUE(seekAsking(20000000000, "seekAllowed=19999999000"));
  EXPECT_TRUE(seekAsking(25000000000, "seekAllowed=19999999000"));
  EXPECT_EQ(kNoPlayer, statusOf(lib().seek_, s.manager, player, int64_t{7000000000}));
  elementDefaults("");
}

TEST_F(PlayerLibrary, AnUnknownHandleFailsWithTheFailureResultsAndALaterSuccessClearsIt) {
  Session s;
  PlayerStatusRecord& st = s.status;
  const std::string text = "en";
  std::shared_ptr<WebGLVideoSink> sink;
  EXPECT_EQ(-1, lib().getDuration_(s.manager, 5, &st));
  EXPECT_EQ(kNoPlayer, st.first.value());
  EXPECT_EQ(-1, lib().getPosition_(s.manager, 5, &st));
  EXPECT_EQ(-1, lib().getDurationStatus_(s.manager, 5, &st));
  EXPECT_FALSE(lib().isPlaying_(s.manager, 5, &st));
  EXPECT_FALSE(lib().isPlayingNotPausing_(s.manager, 5, &st));
  EXPECT_EQ(0.0f, lib().getEncodedFrameRate_(s.manager, 5, &st));
  EXPECT_EQ(0, lib().getRenderedFrameRate_(s.manager, 5, &st));
  EXPECT_EQ(0.0f, lib().getPipelineDroppedFrames_(s.manager, 5, &st));
  EXPECT_EQ(0, lib().getQOSPerType_(s.manager, 5, 0, &st));
  EXPECT_EQ(kNoPlayer, st.first.value());
  for (uint32_t word : {
           statusOf(lib().destroyPlayer_, s.manager, 5),
           statusOf(lib().pause_, s.manager, 5),
           statusOf(lib().resume_, s.manager, 5),
           statusOf(lib().stop_, s.manager, 5),
           statusOf(lib().seek_, s.manager, 5, int64_t{0}),
           statusOf(lib().setMute_, s.manager, 5, true),
           statusOf(lib().setVolume_, s.manager, 5, 0.5),
           statusOf(lib().setAudioLanguage_, s.manager, 5, &text),
           statusOf(lib().enableSubtitles_, s.manager, 5, &text),
           statusOf(lib().disableSubtitles_, s.manager, 5),
           statusOf(lib().startPlayback_, s.manager, 5, &text, int64_t{0}),
           statusOf(lib().setCaptionsEnablement_, s.manager, 5, true),
           statusOf(lib().setAbrLowThreshold_, s.manager, 5, 1, 2, 3),
           statusOf(lib().attachWebGLVideo_, s.manager, 5, &sink),
           statusOf(lib().getWebGLVideo_, s.manager, 5, &sink),
       })
    EXPECT_EQ(kNoPlayer, word);
  // The device identifier needs no player.
  EXPECT_EQ(kSuccess, statusOf(lib().setDeviceId_, s.manager, 5, &text));
  EXPECT_EQ(-1, lib().getDuration_(s.manager, 5, &st));
  ASSERT_EQ(0, s.create());
  EXPECT_EQ(kSuccess, st.first.value());
  EXPECT_EQ(kSuccess, st.second.value());
}

TEST_F(PlayerLibrary, TheDefaultLowThresholdReachesANewPlayersElement) {
  Session s;
  EXPECT_EQ(kSuccess, statusOf(lib().setAbrDefaultLowThreshold_, s.manager, 1, 2, 3));
  const int32_t player = s.create();
  ASSERT_EQ(0, player);
  s.start(player);
  ASSERT_TRUE(s.waitFor(3));
  // "ABR_LOW_THRESHOLD", as GLib spells the names of properties (dashes for underscores).
  const auto lines = propertyLines("ABR-LOW-THRESHOLD=");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("ABR-LOW-THRESHOLD=1 2 3", lines.back());
  EXPECT_EQ(kSuccess, statusOf(lib().setAbrDefaultLowThreshold_, s.manager, 0, 0, 0));
}

// The operator setting "player.multithreadedDecoding" turns the element's multithreaded
// decoding on for a player whose creation record does not ask for it (the server's never
// does); without it the record decides.
TEST_F(PlayerLibrary, TheMultithreadedDecodingSettingReachesANewPlayersElement) {
  for (const char* setting : {"1", "0"}) {
    MoxConfig::set("player.multithreadedDecoding", std::string(setting));
    std::remove(propertyLog().c_str());
    Session s;
    const int32_t player = s.create();
    ASSERT_EQ(0, player);
    s.start(player);
    ASSERT_TRUE(s.waitFor(3));
    const auto lines = propertyLines("using-multithreaded-decoder=");
    ASSERT_FALSE(lines.empty()) << setting;
    EXPECT_EQ(std::string("using-multithreaded-decoder=") + setting, lines.back());
  }
}

// Flaky before (a player thread of an earlier case still counted at the start, 1 instead of
// 0): GLib's pool kept its idle threads up to 15 s with the names of the player's threads; and
// this case counted at once what its own checks give a moment to end.
TEST_F(PlayerLibrary, DestroyAndTerminateLeaveNoThreadOfThePlayer) {
  ASSERT_TRUE(noPlayerThreadSoon()) << playerThreadCount();
  {
    Session s;
    const int32_t player = s.create();
    ASSERT_EQ(0, player);
    s.start(player);
    ASSERT_TRUE(s.waitFor(3));
    // State machine, main loop, monitor; the monitor names itself once it runs, which may
    // be a moment after the first state was reported.
    EXPECT_TRUE(testclock::waitUntil([] { return playerThreadCount() >= 3; }))
        << playerThreadCount();
    EXPECT_EQ(kSuccess, statusOf(lib().destroyPlayer_, s.manager, player));
    EXPECT_TRUE(noPlayerThreadSoon());
    PlayerCreationRecord record;
    record.words[3] = 2;  // with the performance monitor
    ASSERT_EQ(0, lib().createPlayer_(s.manager, 0, 1, &record, &s.status));
    s.start(0);
    ASSERT_TRUE(s.waitFor(3));
    EXPECT_EQ(kSuccess, statusOf(lib().terminate_, s.manager));
    EXPECT_TRUE(noPlayerThreadSoon());
  }
  EXPECT_TRUE(noPlayerThreadSoon());
}

TEST_F(PlayerLibrary, ANullManagerOrArgumentFailsTheCallNotTheProcess) {
  const std::string* none = nullptr;
  EXPECT_EQ(0xFEF001F4u, statusOf(lib().init_, nullptr));
  Session s;
  EXPECT_EQ(0xFEF001F4u, statusOf(lib().setAudioLanguage_, s.manager, 0, none));
  EXPECT_EQ(kSuccess, statusOf(lib().delete_, nullptr));
}

}  // namespace
