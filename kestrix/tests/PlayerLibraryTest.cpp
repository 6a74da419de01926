// The binding of the player library: the loader against the fake library (every export, the
// status records, creation and deletion of the manager), and in fresh processes a library
// that is missing or lacks an export.
#include "FakePlayer.h"
#include "RunningServer.h"
#include "TestSupport.h"

#include "common/Exceptions.h"
#include "kestrix/BasicAttachedModeService.h"
#include "kestrix/PlayerControlLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {

// Listeners that take nothing: the loader only passes them on.
struct QuietListener : PlayerListener {
  void onStateChanged(int32_t, int32_t, int64_t, int64_t, int32_t) override {}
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

struct NullSink : WebGLVideoSink {
  bool onVideoFrame(const WebGLFrame&) override { return false; }
  bool onCaptionData(const WebGLCaptionData&) override { return false; }
  int32_t droppedFrames() override { return 0; }
  int32_t reportedDrops() override { return 0; }
  int32_t sentFrameRate() override { return 0; }
  int32_t resetStatistics() override { return 0; }
  void onClientReport(const ClientReport&) override {}
  void setReportCallback(std::function<void()>) override {}
};

class PlayerLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    fake().reset();
    listener = std::make_shared<QuietListener>();
  }
  static FakePlayerControl& fake() { return fakePlayer(fakePlayerPath()); }
  std::unique_ptr<PlayerControlLoader> load() {
    return std::make_unique<PlayerControlLoader>(std::weak_ptr<PresentationListener>(), listener);
  }
  std::shared_ptr<QuietListener> listener;
};

}  // namespace

TEST_F(PlayerLibrary, EveryOperationCallsItsExportWithTheManagerArguments) {
  auto loader = load();
  loader->initManager();
  PlayerCreationRecord options{{1, 0, 1, 2}};
  ASSERT_EQ(0, loader->createPlayer(1, &options));
  auto sink = std::make_shared<NullSink>();
  fake().clearCalls();

  using Call = std::function<void(PlayerControlLoader&)>;
  const std::pair<Call, std::string> cases[] = {
      {[](auto& p) { p.startPlayback(0, "http://h/a.m3u8", 1500); },
       "startPlayback 0 http://h/a.m3u8 1500"},
      {[](auto& p) { p.resetCaptionsList(0); }, "resetCaptionsList 0"},
      {[](auto& p) { p.setCaptionsEnablement(0, true); }, "setCaptionsEnablement 0 1"},
      {[](auto& p) { p.setCaptionAccumulateMode(0, false); }, "setCaptionAccumulateMode 0 0"},
      {[](auto& p) { p.setMute(0, true); }, "setMute 0 1"},
      {[](auto& p) { p.setAutoStart(0, true); }, "setAutoStart 0 1"},
      {[](auto& p) { p.setVolume(0, 0.25); }, "setVolume 0 0.25"},
      {[](auto& p) { p.setCaptionServiceID(0, 3); }, "setCaptionServiceID 0 3"},
      {[](auto& p) { p.setDigitalCaptionType(0, true); }, "setDigitalCaptionType 0 1"},
      {[](auto& p) { p.enableCaption(0, false); }, "enableCaption 0 0"},
      {[](auto& p) { p.setCaptionLanguage(0, "CC2"); }, "setCaptionLanguage 0 CC2"},
      {[](auto& p) { p.setDeviceId(0, "box-1"); }, "setDeviceId 0 box-1"},
      {[](auto& p) { p.seek(0, -5); }, "seek 0 -5"},
      {[](auto& p) { p.pause(0); }, "pause 0"},
      {[](auto& p) { p.resume(0); }, "resume 0"},
      {[](auto& p) { p.stop(0); }, "stop 0"},
      {[](auto& p) { EXPECT_EQ(60000000000, p.getDuration(0)); }, "getDuration 0"},
      {[](auto& p) { EXPECT_EQ(1, p.getDurationStatus(0)); }, "getDurationStatus 0"},
      {[](auto& p) { EXPECT_EQ(20000000000, p.getPosition(0)); }, "getPosition 0"},
      {[](auto& p) { EXPECT_TRUE(p.isPlaying(0)); }, "isPlaying 0"},
      {[](auto& p) { EXPECT_TRUE(p.isPlayingNotPausing(0)); }, "isPlayingNotPausing 0"},
      {[](auto& p) { EXPECT_EQ(25.0f, p.getEncodedFrameRate(0)); }, "getEncodedFrameRate 0"},
      {[](auto& p) { EXPECT_EQ(24, p.getRenderedFrameRate(0)); }, "getRenderedFrameRate 0"},
      {[](auto& p) { EXPECT_EQ(2.75f, p.getPipelineDroppedFrames(0)); },
       "getPipelineDroppedFrames 0"},
      {[](auto& p) { p.RequestReachedPositionEvent(0, 90000); },
       "RequestReachedPositionEvent 0 90000"},
      {[](auto& p) { p.SetTimeStampBase(0, 10, 900000); }, "SetTimeStampBase 0 10 900000"},
      {[&](auto& p) { p.attachWebGLVideo(0, sink); }, "attachWebGLVideo 0"},
      {[&](auto& p) { EXPECT_EQ(sink, p.getWebGLVideo(0)); }, "getWebGLVideo 0"},
      {[](auto& p) { EXPECT_EQ(14, p.getQOSPerType(0, QosStatistic::statValue1)); },
       "getQOSPerType 0 4"},
      {[](auto& p) { p.setAbrLowThreshold(0, 800, 640, 360); }, "setAbrLowThreshold 0 800 640 360"},
      {[](auto& p) { p.setAbrHighThreshold(0, 4000, 1920, 1080); },
       "setAbrHighThreshold 0 4000 1920 1080"},
      {[](auto& p) { p.setAbrMaxTuningTime(0, 12); }, "setAbrMaxTuningTime 0 12"},
      {[](auto& p) { p.setAbrDefaultLowThreshold(1, 2, 3); }, "setAbrDefaultLowThreshold 1 2 3"},
      {[](auto& p) { p.setAbrDefaultHighThreshold(4, 5, 6); }, "setAbrDefaultHighThreshold 4 5 6"},
      {[](auto& p) { p.setAbrDefaultMaxTuningTime(7); }, "setAbrDefaultMaxTuningTime 7"},
      {[](auto& p) { p.setAudioLanguage(0, "fr"); }, "setAudioLanguage 0 fr"},
      {[](auto& p) { p.enableSubtitles(0, "de"); }, "enableSubtitles 0 de"},
      {[](auto& p) { p.disableSubtitles(0); }, "disableSubtitles 0"},
      {[](auto& p) { p.destroyPlayer(0); }, "destroyPlayer 0"},
  };
  for (const auto& [call, expected] : cases) {
    fake().clearCalls();
    call(*loader);
    EXPECT_EQ(std::vector<std::string>{expected}, fake().calls());
  }
}

TEST_F(PlayerLibrary, CreationPassesBothListenersAndDeletionLeavesTheLibraryLoaded) {
  auto presentation = std::make_shared<quorvinapi::BasicAttachedModeService>(nullptr);
  {
    PlayerControlLoader loader(presentation, listener);
    EXPECT_EQ(1, fake().liveManagers());
    EXPECT_TRUE(fake().presentationAlive());
    loader.initManager();
    PlayerCreationRecord options{{1, 0, 1, 2}};
    EXPECT_EQ(0, loader.createPlayer(2, &options));
    EXPECT_EQ((std::vector<std::string>{"new", "init", "createPlayer 0 2 1 0 1 2"}),
              fake().calls());
    fake().clearCalls();
  }
  // The destructor deletes the manager and nothing else.
  EXPECT_EQ(std::vector<std::string>{"delete manager"}, fake().calls());
  EXPECT_EQ(0, fake().liveManagers());
  EXPECT_NE(nullptr, dlopen(fakePlayerPath().c_str(), RTLD_NOW | RTLD_NOLOAD));
}

TEST_F(PlayerLibrary, AFailureStatusIsRaisedInsteadOfTheFailureResult) {
  auto loader = load();
  loader->initManager();
  PlayerCreationRecord options{};
  int32_t player = loader->createPlayer(1, &options);
  // A handle the library does not know: its status, not the -1 it returns.
  EXPECT_EQ(0xFE100207u, statusOf([&] { loader->getDuration(player + 1); }));
  EXPECT_EQ(0xFE100207u, statusOf([&] { loader->isPlaying(player + 1); }));
  fake().failNext("enableSubtitles", 0xFEE00021u);
  EXPECT_EQ(0xFEE00021u, statusOf([&] { loader->enableSubtitles(player, "xx"); }));
  // A later call with a fresh record is a success again.
  EXPECT_EQ(0u, statusOf([&] { loader->enableSubtitles(player, "en"); }));
  EXPECT_FALSE(loader->getWebGLVideo(player));  // nothing attached: empty
  fake().setScript([] {
    FakeScript script;
    script.maxPlayers = 1;
    return script;
  }());
  EXPECT_EQ(0xFEE0000Cu, statusOf([&] { loader->createPlayer(1, &options); }));
}

TEST_F(PlayerLibrary, AFailedManagerCreationIsRaisedAndItsNullHandlePassedToDelete) {
  fake().failNext("new", 0xFEE00003u);
  try {
    load();
    ADD_FAILURE() << "the loader was built";
  } catch (const MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(0xFEE00003u, error.getStatus().first.value());
    EXPECT_EQ(0xFEE00003u, error.getStatus().second.value());
  }
  EXPECT_EQ((std::vector<std::string>{"new", "delete null"}), fake().calls());
  EXPECT_EQ(0, fake().liveManagers());
}

TEST_F(PlayerLibrary, TheLibraryIsLookedForBesideTheServerLibrary) {
  Dl_info info{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&PlayerLibraryLoader::libraryPath), &info));
  std::string folder = std::filesystem::path(info.dli_fname).parent_path();
  EXPECT_EQ(folder + "/libLumetta.so", fakePlayerPath());
  EXPECT_EQ(std::string(KESTRIX_TESTLIB) + "/libLumetta.so", fakePlayerPath());
}

// --- in processes of their own, where no player library has been loaded yet ----------------

namespace {

// A folder with a copy of the server library; a child process started with it on
// LD_LIBRARY_PATH runs that copy, so its player library is looked for there.
std::string serverCopyFolder(const std::string& name) {
  std::string folder = testsupport::root() + "/" + name;
  std::filesystem::create_directories(folder);
  // Never over a copy that a child has mapped (the child sees its own copy as up to date).
  std::filesystem::copy_file(std::string(KESTRIX_TESTLIB) + "/libKestrixServer.so",
                             folder + "/libKestrixServer.so",
                             std::filesystem::copy_options::update_existing);
  return folder;
}

// Runs `road` in a child process whose server library lives in `folder`.
void inChildWithServerIn(const std::string& folder, int (*road)(const std::string&)) {
  const char* before = getenv("LD_LIBRARY_PATH");
  std::string saved = before ? before : "";
  setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(road(folder)), ::testing::ExitedWithCode(0), "");
  if (before)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

int failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

constexpr uint32_t kLibraryMissing = 0xFC000064u;  // (3, 0, 100)

int missingLibraryRoad(const std::string& folder) {
  if (fakePlayerPath() != folder + "/libLumetta.so")
    return failed("the child does not run the server copy");
  RunningServer running(true);
  RpcPage page;
  if (!page.open(running.port())) return failed("no connection");
  for (const char* method : {"CreatePlayer", "GetPosition"}) {
    Header header = headerOf(page.call(method, R"({"playerKind":1,"playerId":0})"));
    if (header.severity != 3 || header.status != kLibraryMissing)
      return failed("no (3, 0, 100) without a library");
  }
  if (headerOf(page.call("Init", R"({"initText":"10.1"})")).severity != 0)
    return failed("the server stopped serving");
  std::filesystem::copy_file(std::string(KESTRIX_TESTLIB) + "/libLumetta.so",
                             folder + "/libLumetta.so");
  json::Object created = page.call("CreatePlayer", R"({"playerKind":1})");
  if (headerOf(created).severity != 0 || created.at("playerId").asNumber() != 0)
    return failed("the library put back was not loaded");
  return 0;
}

int incompleteLibraryRoad(const std::string& folder) {
  RunningServer running(true);
  RpcPage page;
  if (!page.open(running.port())) return failed("no connection");
  for (int attempt = 0; attempt < 2; ++attempt)
    if (headerOf(page.call("CreatePlayer", R"({"playerKind":1})")).status != kLibraryMissing)
      return failed("a library without seek was used");
  return 0;
}

}  // namespace

TEST(PlayerLibraryLoading, AMissingLibraryIsReportedAndLoadedOnceItIsThere) {
  std::string folder = serverCopyFolder("missing-player");
  std::filesystem::remove(folder + "/libLumetta.so");
  inChildWithServerIn(folder, missingLibraryRoad);
}

TEST(PlayerLibraryLoading, ALibraryThatLacksAnExportIsNotUsed) {
  std::string folder = serverCopyFolder("incomplete-player");
  std::filesystem::copy_file(std::string(KESTRIX_TESTLIB) + "/incomplete/libLumetta.so",
                             folder + "/libLumetta.so",
                             std::filesystem::copy_options::update_existing);
  inChildWithServerIn(folder, incompleteLibraryRoad);
}
