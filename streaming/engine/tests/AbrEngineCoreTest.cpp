// Engine start and stop against a recording session: URL kinds 1 and 2 pick their tables,
// (3, 21, 7) for an unparsable URL, (3, 21, 14) for a start without a stream mode or without a
// channel, the session stopped and the channel destroyed at the end (also a channel whose
// handle is 2), the URL cut at its marker, and the rate information saved as hex in the real
// properties file and restored by a second engine. Many start/stop cycles leave nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/MoxConfig.h"
#include "engine/AbrEngineCore.h"
#include "engine/EngineTexts.h"

namespace {

using namespace orbel::abr;
using orbel::mox::util::MoxStatus;

struct EngineWorld {
  std::vector<std::string> calls;
  std::vector<uint8_t> restored;
  std::vector<uint8_t> rateInfo = {0x01, 0xab, 0x7f};
  bool modeTwoSlots = false;  // the table handed to the session fills slots 21 and 22
  int created = 0, destroyed = 0;
  int nextChannel = 2;  // the message client may well hand out 2
  int createResult = 0;
  std::vector<int> destroyedChannels;
};
EngineWorld* gWorld = nullptr;

class WorldCore : public SessionCore {
 public:
  ~WorldCore() override { gWorld->calls.push_back("destroyed"); }
  void setListener(AbrConsumerImpl* l) override {
    gWorld->calls.push_back(l ? "listener" : "no listener");
  }
  void requestModeTwo() override { gWorld->calls.push_back("mode two asked"); }
  void stop(uint32_t flags) override { gWorld->calls.push_back("stop " + std::to_string(flags)); }
  void setModeOne() override {}
  void setModeTwo() override {}
  void setUrl(const std::string& url, int32_t start, int32_t) override {
    gWorld->calls.push_back("url " + url + " @" + std::to_string(start));
  }
  void seek(int32_t, int32_t) override {}
  int32_t queryAttainedPosition(int32_t& v) override { return v = 4000; }
  int32_t queryCurrentPosition(int32_t) override { return 0; }
  void refreshSubchannels() override {}
  void refreshStreams() override {}
  void setMaxTuningTime(int32_t) override {}
  int32_t queryRateInfo(uint8_t* buffer, int32_t& length) override {
    length = static_cast<int32_t>(gWorld->rateInfo.size());
    std::copy(gWorld->rateInfo.begin(), gWorld->rateInfo.end(), buffer);
    return 0;
  }
  int32_t setInitialThroughput(const uint8_t* bytes, int32_t& length) override {
    gWorld->restored.assign(bytes, bytes + length);
    return 0;
  }
  void outputEmpty() override {}
  void reportItems(SessionItemState* items, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      gWorld->calls.push_back("item " + std::to_string(items[i].identifier) + "=" +
                              std::to_string(items[i].state));
    }
  }
  void setUrlOnly(const std::string&, int32_t, int32_t) override {}
  bool queryUrl(const std::string&) override { return true; }
  void preprocessComplete(int32_t, const SessionPreprocessed&, int32_t) override {}
  void setSeekBounds(const char*, size_t, const char*, size_t) override {}
  void seekToTime(uint64_t) override {}
  void controllerHook() override {}
};

ChannelOps worldChannels() {
  return {[](int* channel) {
            *channel = gWorld->nextChannel;
            return gWorld->createResult;
          },
          [](int channel) {
            gWorld->destroyedChannels.push_back(channel);
            return 0;
          }};
}

class AbrEngineCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    gWorld = &world;
    SessionFactory::instance().setCreator([](const SessionCallbackTable& table,
                                             const SessionConfiguration&) {
      gWorld->modeTwoSlots = table.modeTwoRequest != nullptr && table.listenerPresent != nullptr;
      ++gWorld->created;
      return std::make_unique<WorldCore>();
    });
  }
  void TearDown() override { SessionFactory::instance().setCreator(nullptr); }
  ElementCallbacks callbacks() {
    ElementCallbacks c;
    c.errorStatus = [this](const MoxStatus& s) { statuses.push_back(s); };
    return c;
  }
  EngineWorld world;
  std::vector<MoxStatus> statuses;
};

TEST_F(AbrEngineCoreTest, APlaylistRecordFlaggedOneAsksTheEnginesSessionForModeTwo) {
  AbrEngineCore engine(callbacks(), worldChannels());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start("http://127.0.0.1:8080/hls/master.m3u8?abrmode=vod", boundary));
  PlaylistRecord record;
  record.targetDurationMs = 2000;
  const auto asked = [&] { return std::count(world.calls.begin(), world.calls.end(), "mode two asked"); };
  engine.consumer().playlistInfo(&record, 0);
  EXPECT_EQ(0, asked());
  EXPECT_EQ(2000, engine.consumer().targetDuration());
  engine.consumer().playlistInfo(&record, 1);
  EXPECT_EQ(1, asked());
  engine.consumer().playlistInfo(nullptr, 1);  // the flag alone asks too
  EXPECT_EQ(2, asked());
}

TEST_F(AbrEngineCoreTest, StartsWithTheTableOfTheUrlKindAndCutsTheUrl) {
  struct Case {
    std::string url;
    int32_t kind, mode;
    std::string handed;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/hls/master.m3u8?abrmode=vod", 1, 1,
       "url http://127.0.0.1:8080/hls/master.m3u8?abrmode=vod @1500"},
      {"http://h/a/stream.fmp4?abrmode=live", 2, 2, "url http://h/a/stream.fmp4?abrmode=live @1500"},
      {"http://h/a/stream.m3u8~abr.fmp4?abrmode=live", 2, 2, "url http://h/a/stream.m3u8 @1500"},
      {"http://h/x.m3u8?abrmode=event", 1, 3, "url http://h/x.m3u8?abrmode=event @1500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    world.calls.clear();
    {
      AbrEngineCore engine(callbacks(), worldChannels());
      engine.setStartPosition(1500);
      int32_t boundary = -1;
      ASSERT_TRUE(engine.start(c.url, boundary));
      EXPECT_EQ(boundary, 4000);
      EXPECT_EQ(engine.urlKind(), c.kind);
      EXPECT_EQ(engine.streamMode(), c.mode);
      EXPECT_EQ(world.modeTwoSlots, c.kind == 2);
      EXPECT_TRUE(engine.sessionStarted());
    }
    // The engine's stop, then the last holder reference's.
    EXPECT_EQ(world.calls, (std::vector<std::string>{"listener", c.handed, "stop 7", "no listener",
                                                     "stop 7", "no listener", "destroyed"}));
  }
  EXPECT_TRUE(statuses.empty());
}

TEST_F(AbrEngineCoreTest, FailedStartsReportTheirStatusAndStillCleanUp) {
  {
    AbrEngineCore engine(callbacks(), worldChannels());
    int32_t boundary = 9;
    EXPECT_FALSE(engine.start("http://h/%zz.m3u8", boundary));
    EXPECT_EQ(boundary, 0);
    EXPECT_EQ(world.created, 0);
  }
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], AbrEngineCore::badUrlStatus());
  EXPECT_TRUE(world.destroyedChannels.empty());

  for (const char* url :
       {"http://h/x.m3u8", "http://h/x.m3u8?abrmode=", "http://h/x.m3u8?abrmode=odd"}) {
    SCOPED_TRACE(url);
    statuses.clear();
    world.calls.clear();
    world.destroyedChannels.clear();
    {
      AbrEngineCore engine(callbacks(), worldChannels());
      int32_t boundary = 0;
      EXPECT_FALSE(engine.start(url, boundary));
      EXPECT_TRUE(engine.hasChannel());
      EXPECT_FALSE(engine.sessionStarted());
    }
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], AbrEngineCore::startFailedStatus());
    EXPECT_EQ(world.calls, (std::vector<std::string>{"listener", "stop 7", "no listener", "stop 7",
                                                     "no listener", "destroyed"}));
    // The channel the message client handed out is 2, and it is destroyed all the same.
    EXPECT_EQ(world.destroyedChannels, std::vector<int>{2});
  }
  // No channel: the start fails, nothing is destroyed.
  statuses.clear();
  world.createResult = -1;
  world.destroyedChannels.clear();
  {
    AbrEngineCore engine(callbacks(), worldChannels());
    int32_t boundary = 0;
    EXPECT_FALSE(engine.start("http://h/x.m3u8?abrmode=vod", boundary));
    EXPECT_FALSE(engine.hasChannel());
  }
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(world.destroyedChannels.empty());
}

TEST_F(AbrEngineCoreTest, RateInformationIsSavedAsHexAndRestoredByTheNextEngine) {
  const std::string key(texts::kSessionStateKey);
  MoxConfig::set(key, std::string());
  {
    AbrEngineCore engine(callbacks(), worldChannels());
    engine.setPersistency(true);
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start("http://h/x.m3u8?abrmode=vod", boundary));
    EXPECT_TRUE(world.restored.empty());
  }
  EXPECT_EQ(*MoxConfig::optionalString(key, "none"), "01ab7f");
  {
    AbrEngineCore engine(callbacks(), worldChannels());
    engine.setPersistency(true);
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start("http://h/x.m3u8?abrmode=vod", boundary));
    EXPECT_EQ(world.restored, (std::vector<uint8_t>{0x01, 0xab, 0x7f}));
    world.rateInfo.assign(100, 0xee);
  }
  EXPECT_EQ(*MoxConfig::optionalString(key, "none"), std::string(200, 'e'));
  // Without persistency neither read nor write.
  world.restored.clear();
  world.rateInfo = {0x55};
  {
    AbrEngineCore engine(callbacks(), worldChannels());
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start("http://h/x.m3u8?abrmode=vod", boundary));
  }
  EXPECT_TRUE(world.restored.empty());
  EXPECT_EQ(*MoxConfig::optionalString(key, "none"), std::string(200, 'e'));
}

TEST_F(AbrEngineCoreTest, ConsumedFragmentsAreReportedToTheSessionAsItems) {
  AbrEngineCore engine(callbacks(), worldChannels());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start("http://h/x.m3u8?abrmode=vod", boundary));
  world.calls.clear();
  engine.onQueueItems({7, 9});
  EXPECT_EQ(world.calls, (std::vector<std::string>{"item 7=2", "item 9=2"}));
}

TEST_F(AbrEngineCoreTest, AThousandStartStopCyclesLeaveNothingBehind) {
  for (int i = 0; i < 1000; ++i) {
    world.calls.clear();
    AbrEngineCore engine(callbacks(), worldChannels());
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start("http://h/x.m3u8?abrmode=vod", boundary));
  }
  EXPECT_EQ(world.created, 1000);
  EXPECT_EQ(world.destroyedChannels.size(), 1000u);
  EXPECT_EQ(world.calls.back(), "destroyed");
}

TEST(StreamModes, ValuesClassifyAsTheyShould) {
  EXPECT_EQ(classifyStreamMode("none"), 0);
  EXPECT_EQ(classifyStreamMode("vod"), 1);
  EXPECT_EQ(classifyStreamMode("live"), 2);
  EXPECT_EQ(classifyStreamMode("open"), 2);
  EXPECT_EQ(classifyStreamMode("event"), 3);
  EXPECT_EQ(classifyStreamMode("VOD"), 0);
  EXPECT_EQ(urlKindOf("http://h/p/v.fmp4"), 2);
  EXPECT_EQ(urlKindOf("http://h/p/v.fmp4x"), 1);
}

}  // namespace
