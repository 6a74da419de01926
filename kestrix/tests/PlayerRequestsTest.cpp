// The player requests of a page, over a real WebSocket connection, against the fake player
// library and a recording attached-mode service.
#include "FakePlayer.h"
#include "RecordingAttachedMode.h"
#include "RunningServer.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "kestrix/KestrixNames.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kNotInitialized = 0xFE1001FCu;
constexpr uint32_t kInvalidRequest = 0xFE100207u;
constexpr uint32_t kUnexpected = 0xFE1001F4u;
constexpr uint32_t kNoAttachedMode = 0xFEF70000u;
constexpr uint32_t kNoTimeValue = 0xFEF70014u;

using Calls = std::vector<std::string>;

// Keeps the lines logged through it.
class LineCapture : public Logger {
 public:
  void write(const char* line) override {
    std::lock_guard lock(mutex_);
    all_ += line;
  }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex_);
    return all_.find(text) != std::string::npos;
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::string all_;
};

class PlayerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    MoxConfig::setActiveBrand("testbrand");
    fake().reset();
    running = std::make_unique<RunningServer>(true);
    attached = std::make_shared<RecordingAttachedMode>();
    running->api().setAttachedModeService(attached);
    ASSERT_TRUE(page.open(running->port()));
  }

  static FakePlayerControl& fake() { return fakePlayer(fakePlayerPath()); }
  QuorvinAPIImplementation& api() { return running->api(); }

  // A player created with these parameters; its id.
  int32_t create(const std::string& params = R"({"playerKind":1})") {
    json::Object result = page.call("CreatePlayer", params);
    EXPECT_EQ(0, headerOf(result).severity);
    fake().clearCalls();
    attached->clear();
    return result.contains("playerId") ? static_cast<int32_t>(result.at("playerId").asNumber())
                                       : -1;
  }
  // The fake's calls since the last look.
  Calls library() {
    Calls calls = fake().calls();
    fake().clearCalls();
    return calls;
  }
  Calls attachedMode() {
    Calls calls = attached->calls();
    attached->clear();
    return calls;
  }
  void script(const std::function<void(FakeScript&)>& change) {
    FakeScript values;
    change(values);
    fake().setScript(values);
  }

  std::unique_ptr<RunningServer> running;
  std::shared_ptr<RecordingAttachedMode> attached;
  RpcPage page;
};

}  // namespace

TEST_F(PlayerRequests, CreateConfiguresPlacesAndRecordsThePlayerAndDestroyUndoesIt) {
  json::Object created =
      page.call("CreatePlayer", R"({"playerKind":1,"playerFlag1":true,"captionsEnabled":true,
      "playerValue":0.5,"playerFlag2":false,"playerFlag3":true,"playerMode":1,"fullscreen":true,
      "window":{"placement":0,"x_pos":10,"y_pos":20,"width":640,"height":360}})");
  EXPECT_EQ(0, headerOf(created).severity);
  EXPECT_EQ(0, number(created, "playerId"));
  EXPECT_EQ((Calls{"new", "init", "createPlayer 0 1 1 0 1 2", "setCaptionAccumulateMode 0 1",
                   "setCaptionsEnablement 0 1", "setVolume 0 0.5", "setMute 0 0",
                   "setAutoStart 0 1", "getWebGLVideo 0"}),
            library());
  EXPECT_EQ((Calls{"onPlayerCreating", "setSecondRectangle 0 10 20 640 360", "setMode 0 1",
                   "setFullscreen 0 1", "showPlayer 0"}),
            attachedMode());
  auto record = api().connection(1);
  ASSERT_TRUE(record);
  EXPECT_EQ(std::vector<int32_t>{0}, record->players());
  EXPECT_TRUE(record->streamsOpen());

  json::Object destroyed = page.call("DestroyPlayer", R"({"playerId":0})");
  EXPECT_EQ(0, headerOf(destroyed).severity);
  EXPECT_EQ(0, number(destroyed, "playerId"));
  EXPECT_EQ(Calls{"destroyPlayer 0"}, library());
  EXPECT_EQ((Calls{"onPlayerDestroying", "detachPlayer 0"}), attachedMode());
  EXPECT_TRUE(record->players().empty());
  EXPECT_FALSE(record->streamsOpen());

  // Without a window the player gets the default rectangle; placement 1 the first one.
  create(R"({"playerKind":1})");
  page.call("DestroyPlayer", R"({"playerId":0})");
  attachedMode();
  json::Object placed =
      page.call("CreatePlayer", R"({"playerKind":1,"window":{"placement":1,"x_pos":1,"y_pos":2,
      "width":3,"height":4}})");
  EXPECT_EQ(0, headerOf(placed).severity);
  EXPECT_EQ((Calls{"onPlayerCreating", "setFirstRectangle 0 1 2 3 4", "showPlayer 0"}),
            attachedMode());
}

TEST_F(PlayerRequests, DefaultRectangleWhenCreatedWithoutAWindow) {
  page.call("CreatePlayer", R"({"playerKind":1})");
  EXPECT_EQ((Calls{"onPlayerCreating", "setSecondRectangle 0 0 0 100 100", "showPlayer 0"}),
            attachedMode());
}

TEST_F(PlayerRequests, PlaybackRequestsCallTheirPlayerOperation) {
  int32_t player = create();
  ASSERT_EQ(0, player);
  const struct {
    const char* method;
    const char* params;
    Calls calls;
  } cases[] = {
      {"StartPlayback",
       R"({"url":"http://h/live.m3u8","playerId":0})",
       {"startPlayback 0 http://h/live.m3u8 0"}},
      {"StartPlayback",
       R"({"url":"u","startPosition":90000,"playerId":0})",
       {"startPlayback 0 u 90000"}},
      {"PlayerOperationA", R"({"playerId":0})", {"resetCaptionsList 0"}},
      {"PlayerOperationB", R"({"playerId":0})", {"pause 0"}},
      {"PlayerOperationC", R"({"playerId":0})", {"resume 0"}},
      {"PlayerOperationD", R"({"playerId":0})", {"stop 0"}},
      {"SetCaptionsEnablement",
       R"({"captionsEnabled":false,"playerId":0})",
       {"setCaptionsEnablement 0 0"}},
      {"SetTimeStampBase",
       R"({"timeStampBase1":-5,"timeStampBase2":8589934592,"playerId":0})",
       {"SetTimeStampBase 0 -5 8589934592"}},
      {"RequestReachedPositionEvent",
       R"({"position":123456,"playerId":0})",
       {"RequestReachedPositionEvent 0 123456"}},
      {"SetPlayerSettings",
       R"({"playerId":0,"playerFlag2":true,"autoStart":false,"playerValue":0.25})",
       {"setVolume 0 0.25", "setMute 0 1", "setAutoStart 0 0"}},
  };
  for (const auto& c : cases) {
    json::Object result = page.call(c.method, c.params);
    EXPECT_EQ(0, headerOf(result).severity) << c.method << " " << c.params;
    EXPECT_EQ(0, number(result, "playerId")) << c.method;
    EXPECT_EQ(c.calls, library()) << c.method << " " << c.params;
  }
  // A player the library does not know: its status, unchanged.
  EXPECT_EQ(kInvalidRequest, headerOf(page.call("PlayerOperationB", R"({"playerId":5})")).status);
  EXPECT_EQ(Calls{"pause 5"}, library());
  // A negative player id calls nothing.
  json::Object negative = page.call("StartPlayback", R"({"url":"u","playerId":-1})");
  EXPECT_EQ(kInvalidRequest, headerOf(negative).status);
  EXPECT_TRUE(library().empty());
}

TEST_F(PlayerRequests, SeekComputesItsTargetInWrappingMillisecondsAndWaitsForTheCompletion) {
  ASSERT_EQ(0, create());
  const struct {
    const char* params;
    int64_t duration;
    const char* seekCall;  // "" when the seek must not reach the player
    uint32_t status;
    int64_t reached;
  } cases[] = {
      {R"({"playerId":0,"position":4294968296})", 60000000000, "seek 0 1000000000", 0, 1000},
      {R"({"playerId":0,"position":1000,"positionMode":0})", 60000000000, "seek 0 1000000000", 0,
       1000},
      {R"({"playerId":0,"position":-5000,"positionMode":1})", 60000000000, "seek 0 55000000000", 0,
       55000},
      {R"({"playerId":0,"position":5000,"positionMode":1})", 60000000000, "", kInvalidRequest, 0},
      {R"({"playerId":0,"position":-5000,"positionMode":1})", -1, "", kNoTimeValue, 0},
      {R"({"playerId":0,"position":-2000,"positionMode":2})", 60000000000, "seek 0 18000000000", 0,
       18000},
      {R"({"playerId":0,"position":4294967295,"positionMode":2})", 60000000000,
       "seek 0 19999000000", 0, 19999},
  };
  for (const auto& c : cases) {
    script([&](FakeScript& s) { s.duration = c.duration; });
    json::Object result = page.call("Seek", c.params);
    EXPECT_EQ(c.status, headerOf(result).status) << c.params;
    EXPECT_EQ(0, number(result, "playerId"));
    Calls calls = library();
    bool sought = !calls.empty() && calls.back().rfind("seek ", 0) == 0;
    if (*c.seekCall) {
      EXPECT_TRUE(sought && calls.back() == c.seekCall)
          << c.params << " gave " << (sought ? calls.back() : "no seek");
      EXPECT_EQ(c.reached, number(result, "seekValue1")) << c.params;
      EXPECT_EQ(7, number(result, "seekValue2"));
    } else {
      EXPECT_FALSE(sought) << c.params;
      EXPECT_FALSE(result.contains("seekValue1"));
    }
  }
}

TEST_F(PlayerRequests, SeekRefusesModesItCannotServe) {
  ASSERT_EQ(0, create());
  // From the current position while the last state was buffering (3) or paused waiting (5).
  for (int32_t state : {4, 6}) {
    fake().emit([state](PlayerListener& l) { l.onStateChanged(0, state, 0, 0, 0); });
    fake().drain();
    EXPECT_EQ(
        kInvalidRequest,
        headerOf(page.call("Seek", R"({"playerId":0,"position":0,"positionMode":2})")).status);
    EXPECT_TRUE(library().empty());
  }
  // A mode the page's record cannot even carry.
  quorvinapi::Args<quorvinapi::SeekStruct> args;
  args.params.positionMode = 3;
  EXPECT_EQ(kInvalidRequest, api().seek(args).header.status.statusValue);
  EXPECT_TRUE(library().empty());
}

TEST_F(PlayerRequests, ASeekWithoutCompletionFailsWithinTheBoundAndLateCompletionsAreDropped) {
  ASSERT_EQ(0, create());
  MoxConfig::set(kestrixnames::kSeekTimeoutKey, 300);
  script([](FakeScript& s) { s.completeSeeks = false; });
  // Which bound the wait had, the server's warning tells, not the real clock: only the lower
  // bound is timed (a wait can only get longer under load).
  auto log = std::make_shared<LineCapture>();
  setDefaultLogger(log);
  auto started = std::chrono::steady_clock::now();
  json::Object timedOut = page.call("Seek", R"({"playerId":0,"position":1000})");
  auto waited = std::chrono::steady_clock::now() - started;
  setDefaultLogger(nullptr);
  EXPECT_EQ(kUnexpected, headerOf(timedOut).status);
  EXPECT_FALSE(timedOut.contains("seekValue1"));
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_TRUE(log->has("seek of player 0 not completed within 300 ms")) << log->all();
  // The server goes on answering.
  EXPECT_EQ(0, headerOf(page.call("GetPosition", R"({"playerId":0})")).severity);

  // The completion of the seek that gave up arrives late: no seek waits, it is dropped.
  fake().emit([](PlayerListener& l) { l.onSeekCompleted(0, 1000000000, 1); });
  fake().drain();
  MoxConfig::set(kestrixnames::kSeekTimeoutKey, 10000);
  fake().clearCalls();
  int id = page.request("Seek", R"({"playerId":0,"position":2000})");
  testclock::waitUntil([&] { return !fake().calls().empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(Calls{"seek 0 2000000000"}, fake().calls());
  // Another player's completion does not end this seek; its own does.
  fake().emit([](PlayerListener& l) { l.onSeekCompleted(1, 5000000000, 2); });
  fake().emit([](PlayerListener& l) { l.onSeekCompleted(0, 2040000000, 3); });
  json::Object completed = page.reply(id);
  EXPECT_EQ(0, headerOf(completed).severity);
  EXPECT_EQ(2040, number(completed, "seekValue1"));
  EXPECT_EQ(3, number(completed, "seekValue2"));
}

TEST_F(PlayerRequests, PositionAndDurationInMilliseconds) {
  ASSERT_EQ(0, create());
  const struct {
    const char* method;
    const char* params;
    int64_t position, duration;
    int32_t durationStatus;
    uint32_t status;
    const char* member;
    int64_t value;  // -1: the member is absent
  } cases[] = {
      {"GetPosition", R"({"playerId":0})", 20000999999, 60000000000, 1, 0, "position", 20000},
      {"GetPosition", R"({"playerId":0,"positionMode":1})", 50000000000, 60000000000, 1, 0,
       "position", -10000},
      {"GetPosition", R"({"playerId":0,"positionMode":1})", 60000000000, 60000000000, 1, 0,
       "position", 0},
      {"GetPosition", R"({"playerId":0,"positionMode":1})", 61000000000, 60000000000, 1,
       kNoTimeValue, "position", -1},
      {"GetPosition", R"({"playerId":0,"positionMode":1})", 1, -1, 1, kNoTimeValue, "position", -1},
      {"GetPosition", R"({"playerId":0})", -1, 60000000000, 1, kNoTimeValue, "position", -1},
      {"GetDuration", R"({"playerId":0})", 0, 60000000000, 2, 0, "duration", 60000},
      {"GetDuration", R"({"playerId":0})", 0, -1, 3, 0, "duration", -1},
  };
  for (const auto& c : cases) {
    script([&](FakeScript& s) {
      s.position = c.position;
      s.duration = c.duration;
      s.durationStatus = c.durationStatus;
    });
    json::Object result = page.call(c.method, c.params);
    std::string what = std::string(c.method) + " " + c.params + " at " + std::to_string(c.position);
    EXPECT_EQ(c.status, headerOf(result).status) << what;
    if (c.value == -1)
      EXPECT_FALSE(result.contains(c.member)) << what;
    else
      EXPECT_EQ(c.value, number(result, c.member)) << what;
  }
  // The duration status is translated: 4 is no status the page knows.
  script([](FakeScript& s) { s.durationStatus = 4; });
  EXPECT_EQ(0, number(page.call("GetDuration", R"({"playerId":0})"), "durationStatus"));
}

TEST_F(PlayerRequests, QosAddsThePlayerTheFrameSinkAndTheAttachedModeFigures) {
  ASSERT_EQ(0, create());
  json::Object qos = page.call("GetQos", R"({"playerId":0})");
  EXPECT_EQ(0, headerOf(qos).severity);
  EXPECT_EQ(25.0, number(qos, "qosValue3"));
  EXPECT_EQ(2 + 3, number(qos, "qosValue1"));   // 2.75 dropped, truncated, + 3 of the attached mode
  EXPECT_EQ(24 + 4, number(qos, "qosValue2"));  // 24 rendered + 4 of the attached mode
  EXPECT_EQ((Calls{"isPlaying 0", "getEncodedFrameRate 0", "isPlayingNotPausing 0",
                   "getWebGLVideo 0", "getPipelineDroppedFrames 0", "getRenderedFrameRate 0"}),
            library());

  script([](FakeScript& s) {
    s.playing = false;
    s.playingNotPausing = false;
  });
  json::Object idle = page.call("GetQos", R"({"playerId":0})");
  EXPECT_EQ(0, headerOf(idle).severity);
  for (const char* member : {"qosValue1", "qosValue2", "qosValue3"})
    EXPECT_FALSE(idle.contains(member));
}

TEST_F(PlayerRequests, AFrameSinkIsAttachedAndCountsWhatThePageReports) {
  json::Object created =
      page.call("CreatePlayer", R"({"playerKind":0,"playerOption":{"optionKind":0}})");
  ASSERT_EQ(0, headerOf(created).severity);
  const json::Object& detail = created.at("playerResult").asObject().at("playerDetail").asObject();
  EXPECT_EQ("raw", detail.at("detailText1").asString());
  EXPECT_EQ("turbojpeg", detail.at("detailText2").asString());  // the JPEG encoder
  EXPECT_EQ(95, number(detail, "detailValue1"));
  EXPECT_EQ(3512796, number(detail, "detailValue2"));
  ASSERT_TRUE(fake().sink(0));
  page.send(
      R"({"jsonrpc":"2.0","method":"SetPlayerValues","params":{"playerId":0,"report1":9,"report2":100,
      "report3":0,"report4":5,"report5":1000,"report6":0,"report7":0,"height":0,"report9":0,"report10":0}})");
  json::Object qos = page.call("GetQos", R"({"playerId":0})");  // after the one-way request
  EXPECT_EQ(5 + 2 + 3, number(qos, "qosValue1"));
  EXPECT_EQ(5, fake().sink(0)->reportedDrops());
}

TEST_F(PlayerRequests, SelectCaptionPicksTheFirstCaseThatApplies) {
  ASSERT_EQ(0, create());
  fake().emit([](PlayerListener& l) { l.reportCaptionServices(0, true, false, 0, nullptr, 0); });
  fake().drain();
  const struct {
    const char* params;
    uint32_t status;
    Calls calls;
  } cases[] = {
      {R"({"playerId":0})", kInvalidRequest, {"enableCaption 0 1"}},
      {R"({"playerId":0,"enabled":false,"captionNumber":3})", 0, {"enableCaption 0 0"}},
      {R"({"playerId":0,"enabled":true,"captionNumber":3})",
       0,
       {"setCaptionServiceID 0 3", "setDigitalCaptionType 0 1", "enableCaption 0 1"}},
      {R"({"playerId":0,"trackId":1})",
       0,
       {"setCaptionLanguage 0 CC2", "setDigitalCaptionType 0 0", "enableCaption 0 1"}},
      {R"({"playerId":0,"trackId":9})", kInvalidRequest, {"enableCaption 0 1"}},
  };
  for (const auto& c : cases) {
    json::Object result = page.call("SelectCaption", c.params);
    EXPECT_EQ(c.status, headerOf(result).status) << c.params;
    EXPECT_EQ(c.calls, library()) << c.params;
  }
}

TEST_F(PlayerRequests, CaptionSettingsGoToTheAttachedModeServiceTranslated) {
  json::Object result =
      page.call("SetCaptionSettings", R"({"captionText1":"a","captionValue1":1.5,"captionEnum1":5,
      "captionText4":"Mono","captionTextSet":{"entry1":"X"},"captionNumber1":2,"captionEnum2":1,"captionNumber2":9})");
  EXPECT_EQ(0, headerOf(result).severity);
  EXPECT_FALSE(result.contains("playerId"));
  EXPECT_EQ((Calls{"setCaptionText1 a", "setCaptionValue1 1.5", "setCaptionStyle 5",
                   "setCaptionFont Mono", "setCaptionNumber1 2", "setCaptionSize 2",
                   "setCaptionNumber2 9"}),
            attachedMode());
  page.call("SetCaptionSettings",
            R"({"captionTextSet":{"entry1":"A","entry3":"C"},"captionEnum2":2})");
  EXPECT_EQ((Calls{"setIndexedCaptionFont 0 A", "setIndexedCaptionFont 2 C", "setCaptionSize 1"}),
            attachedMode());
  EXPECT_TRUE(library().empty());  // no player library needed
  json::Object fonts = page.call("GetFontList");
  EXPECT_EQ(2u, fonts.at("fonts").asArray().size());
}

TEST_F(PlayerRequests, PlayerSettingsPlaceThePlayerAfterThePlayerSteps) {
  ASSERT_EQ(0, create());
  page.call("SetPlayerSettings", R"({"playerId":0,"playerMode":1,"settingsFlag":false,
      "window":{"placement":1,"x_pos":1,"y_pos":2,"width":3,"height":4}})");
  EXPECT_EQ((Calls{"setFirstRectangle 0 1 2 3 4", "setMode 0 1", "setSettingsFlagOff 0"}),
            attachedMode());
  page.call("SetPlayerSettings", R"({"playerId":0,"settingsFlag":true})");
  EXPECT_EQ(Calls{"setSettingsFlagOn 0"}, attachedMode());
  page.call("SetFullscreenState", R"({"playerId":0,"fullscreen":true,"fullscreenOption":true})");
  EXPECT_EQ(Calls{"setFullscreen 0 1"}, attachedMode());
}

TEST_F(PlayerRequests, WithoutAnAttachedModeServiceThePlayerIsCreatedAndDestroyedAgain) {
  api().setAttachedModeService(nullptr);
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"SetFullscreenState", R"({"playerId":0,"fullscreen":true})"},
           {"SetCaptionSettings", R"({"captionText1":"a"})"},
           {"GetFontList", ""}}) {
    EXPECT_EQ(kNoAttachedMode, headerOf(page.call(method, params)).status) << method;
  }
  json::Object created = page.call("CreatePlayer", R"({"playerKind":1,"captionsEnabled":true})");
  EXPECT_EQ(kNoAttachedMode, headerOf(created).status);
  EXPECT_FALSE(created.contains("playerId"));
  Calls calls = library();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("setCaptionsEnablement 0 1", calls[calls.size() - 2]);
  EXPECT_EQ("destroyPlayer 0", calls.back());
  EXPECT_TRUE(api().connection(1)->players().empty());
  EXPECT_FALSE(api().connection(1)->streamsOpen());
  // Player settings fail after their player steps; QoS leaves the service's figures out.
  api().setAttachedModeService(attached);
  ASSERT_EQ(0, create());
  api().setAttachedModeService(nullptr);
  EXPECT_EQ(kNoAttachedMode,
            headerOf(page.call("SetPlayerSettings", R"({"playerId":0,"autoStart":true})")).status);
  EXPECT_EQ(Calls{"setAutoStart 0 1"}, library());
  EXPECT_EQ(2 + 0, number(page.call("GetQos", R"({"playerId":0})"), "qosValue1"));
}

TEST_F(PlayerRequests, APlayerWhoseLanguagesFailIsDestroyedAgain) {
  fake().failNext("enableSubtitles", 0xFEE00021u);
  json::Object created = page.call(
      "CreatePlayer", R"({"playerKind":1,"subtitleTrack":{"trackType":0,"trackName":"xx"}})");
  EXPECT_EQ(0xFEE00021u, headerOf(created).status);
  EXPECT_FALSE(created.contains("playerId"));
  EXPECT_EQ(
      (Calls{"new", "init", "createPlayer 0 1 1 0 1 2", "enableSubtitles 0 xx", "destroyPlayer 0"}),
      library());
  EXPECT_TRUE(attachedMode().empty());
  EXPECT_TRUE(api().connection(1)->players().empty());
}

TEST_F(PlayerRequests, PlayerLayerRequestsReachTheManager) {
  ASSERT_EQ(0, create());
  json::Object statistics = page.call("RequestStatistics", R"({"playerId":0})");
  const json::Object& figures = statistics.at("statistics").asObject();
  EXPECT_EQ(14, number(figures, "statValue1"));  // types 4, 0, 2, 1, 3 in record order
  EXPECT_EQ(10, number(figures, "statValue2"));
  EXPECT_EQ(12, number(figures, "statValue3"));
  EXPECT_EQ(11, number(figures, "statValue4"));
  EXPECT_EQ(13, number(figures, "statValue5"));
  library();
  page.call("SetAbrSettings",
            R"({"playerId":0,"abrSettings":{"secondThresholds":{"secondValue1":800},
      "firstThresholds":{"firstValue1":4000,"firstValue2":1920,"firstValue3":1080},"abrValue":12}})");
  EXPECT_EQ((Calls{"setAbrLowThreshold 0 800 0 0", "setAbrHighThreshold 0 4000 1920 1080",
                   "setAbrMaxTuningTime 0 12"}),
            library());
  page.call("SetAbrSettings",
            R"({"abrSettings":{"secondThresholds":{"secondValue2":640},"abrValue":3}})");
  EXPECT_EQ((Calls{"setAbrDefaultLowThreshold 0 640 0", "setAbrDefaultMaxTuningTime 3"}),
            library());
  page.call("SetAudioLanguage", R"({"playerId":0,"audioLanguage":"fr"})");
  page.call("EnableSubtitles",
            R"({"playerId":0,"enable":true,"subtitleTrack":{"trackType":0,"trackName":"de"}})");
  page.call("EnableSubtitles",
            R"({"playerId":0,"enable":false,"subtitleTrack":{"trackType":0,"trackName":"de"}})");
  EXPECT_EQ((Calls{"setAudioLanguage 0 fr", "enableSubtitles 0 de", "disableSubtitles 0"}),
            library());
  // A language the library refuses is an invalid request caused by the library's status.
  fake().failNext("setAudioLanguage", 0xFEE00021u);
  json::Object refused = page.call("SetAudioLanguage", R"({"playerId":0,"audioLanguage":"zz"})");
  EXPECT_EQ(kInvalidRequest, headerOf(refused).status);
  EXPECT_EQ(0xFEE00021u,
            refused.at("header").asObject().at("status").asObject().at("message").asNumber());
}

TEST_F(PlayerRequests, EveryRequestAnswersNotInitializedBeforeTheLibraryIsTouched) {
  api().setInitialized(false);
  const std::pair<const char*, const char*> requests[] = {
      {"CreatePlayer", R"({"playerKind":1})"},
      {"DestroyPlayer", R"({"playerId":0})"},
      {"StartPlayback", R"({"url":"u","playerId":0})"},
      {"PlayerOperationA", R"({"playerId":0})"},
      {"SetCaptionsEnablement", R"({"captionsEnabled":true,"playerId":0})"},
      {"SetFullscreenState", R"({"playerId":0,"fullscreen":true})"},
      {"SetCaptionSettings", R"({})"},
      {"SetPlayerSettings", R"({"playerId":0})"},
      {"SelectCaption", R"({"playerId":0})"},
      {"Seek", R"({"playerId":0,"position":0})"},
      {"GetDuration", R"({"playerId":0})"},
      {"GetPosition", R"({"playerId":0})"},
      {"RequestStatistics", R"({"playerId":0})"},
      {"SetAudioLanguage", R"({"playerId":0,"audioLanguage":"en"})"},
      {"EnableSubtitles",
       R"({"playerId":0,"enable":true,"subtitleTrack":{"trackType":0,"trackName":"en"}})"},
      {"SetAbrSettings", R"({"abrSettings":{}})"},
      {"SetTimeStampBase", R"({"timeStampBase1":0,"timeStampBase2":0,"playerId":0})"},
      {"RequestReachedPositionEvent", R"({"position":0,"playerId":0})"},
      {"GetQos", R"({"playerId":0})"},
      {"GetFontList", ""},
  };
  for (const auto& [method, params] : requests)
    EXPECT_EQ(kNotInitialized, headerOf(page.call(method, params)).status) << method;
  EXPECT_TRUE(library().empty());
  EXPECT_TRUE(attachedMode().empty());
}

TEST_F(PlayerRequests, ClosingThePageTerminatesItsPlayersEvenWhenThatFails) {
  ASSERT_EQ(0, create());
  page.call("Init", R"({"initText":"10.1"})");
  fake().failNext("terminate", 0xFEE00005u);
  api().onConnectionClosed(1);  // as the transport would
  EXPECT_EQ(Calls{"terminate"}, library());
  EXPECT_FALSE(api().connection(1));
}

TEST_F(PlayerRequests, StopEndsThePlayersAndAStoppedServiceIsLoadedAgain) {
  ASSERT_EQ(0, create());
  api().unloadPlayerLibrary();
  EXPECT_EQ(Calls{"delete manager"}, library());
  EXPECT_EQ(0, fake().liveManagers());
  json::Object again =
      page.call("GetDuration", R"({"playerId":0})");  // a new manager knows no player 0
  EXPECT_EQ(kInvalidRequest, headerOf(again).status);
  EXPECT_EQ((Calls{"new", "init", "getDuration 0"}), library());
}

// The player service is taken and dropped by other threads while requests use it: every
// request keeps the loader it took alive until it is done.
TEST_F(PlayerRequests, DroppingTheServiceWhileRequestsRunIsSafe) {
  ASSERT_EQ(0, create());
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    while (!done) {
      api().unloadPlayerLibrary();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    quorvinapi::Args<quorvinapi::PlayerIdStruct> args;
    int severity = api().getDuration(args).header.severity;
    EXPECT_TRUE(severity == 0 || severity == 3);
  }
  done = true;
  dropper.join();
  api().unloadPlayerLibrary();
  EXPECT_EQ(0, fake().liveManagers());
}
