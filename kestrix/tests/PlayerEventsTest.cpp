// Player events reported by the (fake) player library on its own thread become
// notifications on every open page connection.
#include "FakePlayer.h"
#include "RunningServer.h"

#include "common/MoxConfig.h"

#include <gtest/gtest.h>

namespace {

class PlayerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    MoxConfig::setActiveBrand("testbrand");
    fake().reset();
    running = std::make_unique<RunningServer>(true);
    for (auto& page : pages) ASSERT_TRUE(page.open(running->port()));
    running->api().getPlayerService();  // the library is loaded and holds the listener
  }
  static FakePlayerControl& fake() { return fakePlayer(fakePlayerPath()); }

  // Reports one event and answers the notification every page got (the same on each).
  json::Object report(std::function<void(PlayerListener&)> event) {
    fake().emit(std::move(event));
    json::Object first = pages[0].notification();
    for (size_t i = 1; i < std::size(pages); ++i)
      EXPECT_EQ(first, pages[i].notification()) << "page " << i;
    return first;
  }
  static const json::Object& params(const json::Object& notification) {
    return notification.at("params").asObject();
  }

  std::unique_ptr<RunningServer> running;
  RpcPage pages[3];
};

}  // namespace

TEST_F(PlayerEvents, StatesAreTranslatedAndTimesGivenInMilliseconds) {
  const struct {
    int32_t state;
    int64_t position, duration;
    int32_t durationStatus;
    int playerState;
    int64_t positionMs;  // -1: absent
    int durationStatusOut;
  } cases[] = {
      {1, 0, 60000000000, 0, 0, 0, 0},
      {2, 1999999, 60000000000, 1, 1, 1, 1},
      {3, 5000000000, -1, 2, 2, 5000, 2},
      {4, -1, 60000000000, 3, 3, -1, 3},
      {5, 0, 0, 4, 4, 0, 0},
      {6, 0, 0, 0, 5, 0, 0},
      {7, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    json::Object notification = report([c](PlayerListener& l) {
      l.onStateChanged(2, c.state, c.position, c.duration, c.durationStatus);
    });
    EXPECT_EQ("Player.StateChanged", notification.at("method").asString());
    const json::Object& state = params(notification);
    EXPECT_EQ(2, number(state, "playerId"));
    EXPECT_EQ(c.playerState, number(state, "playerState")) << "state " << c.state;
    if (c.positionMs < 0)
      EXPECT_FALSE(state.contains("position"));
    else
      EXPECT_EQ(c.positionMs, number(state, "position")) << "state " << c.state;
    EXPECT_EQ(c.duration >= 0, state.contains("duration"));
    EXPECT_EQ(c.durationStatusOut, number(state, "durationStatus"));
  }
  EXPECT_EQ(quorvinapi::PlayerState::stopped, running->api().lastPlayerState());  // 0
}

TEST_F(PlayerEvents, CaptionServicesAreListedOrMadeUpFromTheStreamFlags) {
  json::Object both =
      report([](PlayerListener& l) { l.reportCaptionServices(0, true, true, 0, nullptr, 0); });
  EXPECT_EQ("Player.CaptionServices", both.at("method").asString());
  const json::Array& made = params(both).at("captionServices").asArray();
  ASSERT_EQ(5u, made.size());
  for (int i = 0; i < 4; ++i) {
    const json::Object& entry = made[i].asObject();
    EXPECT_EQ(i, number(entry, "trackId"));
    EXPECT_EQ(0, number(entry, "serviceKind"));
    EXPECT_EQ("CC" + std::to_string(i + 1), entry.at("shortName").asString());
    EXPECT_FALSE(entry.contains("serviceFlag"));
    EXPECT_FALSE(entry.contains("captionNumber"));
  }
  const json::Object& digital = made[4].asObject();
  EXPECT_EQ(0, number(digital, "trackId"));
  EXPECT_EQ(1, number(digital, "serviceKind"));
  EXPECT_EQ("", digital.at("shortName").asString());
  EXPECT_EQ(0, number(digital, "captionNumber"));

  // Neither flag: an empty list, still sent.
  json::Object none =
      report([](PlayerListener& l) { l.reportCaptionServices(0, false, false, 0, nullptr, 0); });
  EXPECT_TRUE(params(none).at("captionServices").asArray().empty());

  // Descriptors as the stream gave them.
  json::Object listed = report([](PlayerListener& l) {
    CaptionServiceInfo services[3];
    services[0] = {"eng", false, true, 1, true, false};
    services[1] = {"spa", true, false, 2, false, false};
    services[2] = {"fra", true, true, 3, false, true};
    l.reportCaptionServices(0, true, true, 3, services, 3);
  });
  const json::Array& entries = params(listed).at("captionServices").asArray();
  ASSERT_EQ(3u, entries.size());
  const int kinds[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    const json::Object& entry = entries[i].asObject();
    EXPECT_EQ(i, number(entry, "trackId"));
    EXPECT_EQ(kinds[i], number(entry, "serviceKind"));
    EXPECT_EQ(i + 1, number(entry, "captionNumber"));
    EXPECT_EQ(i == 0, entry.at("serviceFlag").asBoolean());
  }
  EXPECT_EQ("spa", entries[1].asObject().at("shortName").asString());
}

TEST_F(PlayerEvents, ValuesPositionsTextsAndStatusesBecomeTheirNotifications) {
  json::Object value = report([](PlayerListener& l) { l.onValueChanged(1, 29.97f); });
  EXPECT_EQ("Player.Float", value.at("method").asString());
  EXPECT_NEAR(29.97, number(params(value), "playerFloat"), 1e-5);

  json::Object reached = report([](PlayerListener& l) { l.onPositionReached(1, 90000); });
  EXPECT_EQ("Player.TimingService.PlaybackPositionReached", reached.at("method").asString());
  EXPECT_EQ(90000, number(params(reached), "position"));
  EXPECT_EQ(1, number(params(reached), "playerId"));

  json::Object text = report([](PlayerListener& l) { l.onTextEvent(1, "TIT2=News", 0); });
  EXPECT_EQ("Player.Data", text.at("method").asString());
  EXPECT_EQ("TIT2=News", params(text).at("data").asString());
  EXPECT_FALSE(params(text).contains("pts"));
  EXPECT_EQ(8100,
            number(params(report([](PlayerListener& l) { l.onTextEvent(1, "x", 8100); })), "pts"));

  json::Object status = report([](PlayerListener& l) {
    l.onPlayerStatus(1, orbel::mox::util::MoxStatusVal(3, 23, 5),
                     orbel::mox::util::MoxStatusVal(3, 28, 10003));
  });
  EXPECT_EQ("Player.Status", status.at("method").asString());
  EXPECT_EQ(3, headerOf(params(status)).severity);
  EXPECT_EQ(0xFEE00005u, headerOf(params(status)).status);

  json::Object bitrate = report([](PlayerListener& l) { l.onPlayerValue(1, 2500000); });
  EXPECT_EQ("Player.Value", bitrate.at("method").asString());
  EXPECT_EQ(2500000, number(params(bitrate), "renditionValue"));

  json::Object subtitle = report([](PlayerListener& l) {
    std::vector<uint8_t> cue = {'H', 'i'};
    l.onPlayerData(1, 0, "00:00:01.000", &cue, "en");
  });
  EXPECT_EQ("Player.SubtitleTrack", subtitle.at("method").asString());
  const json::Object& track = params(subtitle).at("subtitleTrackInfo").asObject();
  EXPECT_EQ("Hi", track.at("trackText").asString());
  EXPECT_EQ("en", track.at("shortName").asString());
}

TEST_F(PlayerEvents, TrackListsArriveWithHeightBeforeWidthAndBadDescriptionsAreDropped) {
  fake().emit([](PlayerListener& l) { l.onMediaInfo(1, "{not json"); });
  json::Object tracks = report([](PlayerListener& l) {
    l.onMediaInfo(1, R"({"audio_lang":"en","channels":[{"bitrate":800000,"width":640,"height":360},
        {"bitrate":4000000,"width":1920,"height":1080,"isEnabled":false}],"subs":[{"language":"de","name":"Deutsch"}]})");
  });
  EXPECT_EQ("Player.Tracks", tracks.at("method").asString());  // the bad one sent nothing
  const json::Object& record = params(tracks);
  EXPECT_EQ("en", record.at("tracksText").asString());
  const json::Array& variants = record.at("renditions").asArray();
  ASSERT_EQ(2u, variants.size());
  EXPECT_EQ(360, number(variants[0].asObject(), "height"));
  EXPECT_EQ(640, number(variants[0].asObject(), "width"));
  EXPECT_TRUE(variants[0].asObject().at("renditionFlag").asBoolean());
  EXPECT_FALSE(variants[1].asObject().at("renditionFlag").asBoolean());
  EXPECT_FALSE(record.contains("languages1"));
  EXPECT_EQ("Deutsch", record.at("languages2").asArray()[0].asObject().at("name").asString());
}

TEST_F(PlayerEvents, AttachedModeEventsReachEveryPage) {
  QuorvinAPIImplementation& api = running->api();
  EXPECT_EQ("true", api.getFlagText());
  api.reportOverlayValues(-1, 5);
  json::Object values = pages[0].notification();
  EXPECT_EQ("Overlay.Values", values.at("method").asString());
  EXPECT_FALSE(params(values).contains("overlayValue1"));
  EXPECT_EQ(5, number(params(values), "overlayValue2"));
  api.onOverlayEvent2();
  EXPECT_EQ("Overlay.EventB", pages[0].notification().at("method").asString());
}

TEST_F(PlayerEvents, EventsAfterTheServiceHasGoneReachNobody) {
  running->api().unloadPlayerLibrary();  // the manager is deleted: the library forgets its listener
  fake().emit([](PlayerListener& l) { l.onValueChanged(1, 1.0f); });
  fake().drain();
  EXPECT_TRUE(pages[0].notification(200).empty());
}
