// The session holder, factory and API: the configuration record's completion and refusals,
// the no-session answers, the last holder reference stopping (7), unhooking and destroying the
// session, and the saved rate information restored from the configuration's hex text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/MoxConfig.h"
#include "engine/EngineTexts.h"
#include "engine/SessionApi.h"

namespace {

using namespace orbel::abr;

struct SessionLog {
  std::vector<std::string> calls;
  std::vector<uint8_t> restored;
};

class RecordingCore : public SessionCore {
 public:
  explicit RecordingCore(SessionLog& log) : log_(log) {}
  ~RecordingCore() override { log_.calls.push_back("destroyed"); }
  void setListener(AbrConsumerImpl* l) override {
    log_.calls.push_back(l ? "listener" : "no listener");
  }
  void requestModeTwo() override {}
  void stop(uint32_t flags) override { log_.calls.push_back("stop " + std::to_string(flags)); }
  void setModeOne() override {}
  void setModeTwo() override {}
  void setUrl(const std::string& url, int32_t start, int32_t mode) override {
    log_.calls.push_back("url " + url + " " + std::to_string(start) + " " + std::to_string(mode));
  }
  void seek(int32_t, int32_t) override {}
  int32_t queryAttainedPosition(int32_t& v) override {
    v = 77;
    return 0;
  }
  int32_t queryCurrentPosition(int32_t kind) override { return 1000 + kind; }
  void refreshSubchannels() override {}
  void refreshStreams() override {}
  void setMaxTuningTime(int32_t ms) override {
    log_.calls.push_back("tuning " + std::to_string(ms));
  }
  int32_t queryRateInfo(uint8_t*, int32_t&) override { return 0; }
  int32_t setInitialThroughput(const uint8_t* bytes, int32_t& length) override {
    log_.restored.assign(bytes, bytes + length);
    return 0;
  }
  void outputEmpty() override {}
  void reportItems(SessionItemState*, int32_t) override {}
  void setUrlOnly(const std::string&, int32_t, int32_t) override {}
  bool queryUrl(const std::string&) override { return true; }
  void preprocessComplete(int32_t, const SessionPreprocessed&, int32_t) override {}
  void setSeekBounds(const char*, size_t, const char*, size_t) override {}
  void seekToTime(uint64_t) override {}
  void controllerHook() override {}

 private:
  SessionLog& log_;
};

TEST(SessionApi, TheFactoryCompletesTheRecordAndRefusesBadOnes) {
  struct Case {
    const char* name;
    void (*change)(SessionConfiguration&);
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"defaults", [](SessionConfiguration&) {}, true},
      {"reserved set", [](SessionConfiguration& c) { c.reserved = 1; }, false},
      {"variant 1", [](SessionConfiguration& c) { c.consumerVariant = 1; }, false},
      {"variant 2", [](SessionConfiguration& c) { c.consumerVariant = 2; }, true},
      {"variant 3", [](SessionConfiguration& c) { c.consumerVariant = 3; }, false},
      {"size A too small", [](SessionConfiguration& c) { c.sizeA = 751; }, false},
      {"size A negative is a large unsigned", [](SessionConfiguration& c) { c.sizeA = -5; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionConfiguration config;
    c.change(config);
    SessionCallbackTable table = transportStreamCallbacks();
    EXPECT_EQ(completeSessionConfiguration(config, table), c.accepted);
  }
  SessionConfiguration config;
  config.maxTuningTime = -4;
  config.sizeB = 100;
  config.modeD = 3;
  config.countC = 0;
  SessionCallbackTable table = transportStreamCallbacks();
  ASSERT_TRUE(completeSessionConfiguration(config, table));
  EXPECT_EQ(config.maxTuningTime, 0);
  EXPECT_EQ(config.sizeB, 752);
  EXPECT_EQ(config.sizeA, -1);
  EXPECT_EQ(config.sizeADefaulted, 1);
  EXPECT_EQ(config.modeD, 0);
  EXPECT_EQ(config.countC, 1);
  EXPECT_EQ(config.countE, 10);
  EXPECT_EQ(config.timeF, 10000);
  EXPECT_EQ(config.levelTarget, 30000);
  EXPECT_EQ(config.countG, 2);
  EXPECT_NE(table.readOutputClock, nullptr);
  config.consumerVariant = 2;
  ASSERT_TRUE(completeSessionConfiguration(config, table));
  EXPECT_EQ(table.readOutputClock, nullptr);
  table.itemStates = nullptr;
  EXPECT_FALSE(completeSessionConfiguration(config, table));
}

TEST(SessionApi, WithoutASessionEveryCallAnswersItsFixedValue) {
  int32_t length = 4, out = 5;
  uint8_t buffer[4];
  EXPECT_EQ(AbrSessionApi::setUrl(nullptr, "http://x", 0, 0), 0);
  EXPECT_EQ(AbrSessionApi::boundaryClipping(nullptr, &out), -1);
  EXPECT_EQ(AbrSessionApi::queryPosition(nullptr, 3), -1);
  EXPECT_EQ(AbrSessionApi::bufferLength(nullptr, buffer, length), 3);
  EXPECT_EQ(AbrSessionApi::restoreState(nullptr, buffer, length), 3);
  AbrSessionApi::stop(nullptr, 7);
  AbrSessionApi::destroySession(nullptr);
  EXPECT_EQ(out, 5);
}

TEST(SessionApi, TheLastHolderStopsUnhooksAndDestroysTheSession) {
  SessionLog log;
  SessionFactory& factory = SessionFactory::instance();
  factory.setCreator([&log](const SessionCallbackTable&, const SessionConfiguration&) {
    return std::make_unique<RecordingCore>(log);
  });
  SessionHolder holder = factory.create(transportStreamCallbacks(), SessionConfiguration{}, false);
  ASSERT_TRUE(holder.valid);
  ASSERT_NE(holder.session(), nullptr);
  AbrSessionApi::setUrl(holder.session(), "http://origin/master.m3u8", 1500, 1);
  AbrSessionApi::setMaxTuningTime(holder.session(), -3);
  int32_t attained = 0;
  EXPECT_EQ(AbrSessionApi::boundaryClipping(holder.session(), &attained), 0);
  EXPECT_EQ(attained, 77);
  EXPECT_EQ(AbrSessionApi::queryPosition(holder.session(), 3), 1003);
  SessionHolder copy = holder;
  holder.release();
  EXPECT_FALSE(holder.valid);
  EXPECT_EQ(log.calls.size(), 2u);  // the copy still holds it
  copy.release();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"url http://origin/master.m3u8 1500 1", "tuning 0",
                                                 "stop 7", "no listener", "destroyed"}));

  SessionConfiguration refused;
  refused.reserved = 1;
  SessionHolder none = factory.create(transportStreamCallbacks(), refused, false);
  EXPECT_TRUE(none.valid);
  EXPECT_EQ(none.session(), nullptr);
  factory.setCreator(nullptr);
}

TEST(SessionApi, PersistencyRestoresTheSavedRateInformationFromHex) {
  SessionLog log;
  SessionFactory& factory = SessionFactory::instance();
  factory.setCreator([&log](const SessionCallbackTable&, const SessionConfiguration&) {
    return std::make_unique<RecordingCore>(log);
  });
  MoxConfig::set(std::string(texts::kSessionStateKey), std::string("0aFF10"));
  {
    SessionHolder holder = factory.create(transportStreamCallbacks(), SessionConfiguration{}, true);
    EXPECT_EQ(log.restored, (std::vector<uint8_t>{0x0a, 0xff, 0x10}));
  }
  log.restored.clear();
  for (const char* bad : {"0a1", "zz", ""}) {
    MoxConfig::set(std::string(texts::kSessionStateKey), std::string(bad));
    SessionHolder holder = factory.create(transportStreamCallbacks(), SessionConfiguration{}, true);
    EXPECT_TRUE(log.restored.empty()) << bad;
  }
  {
    MoxConfig::set(std::string(texts::kSessionStateKey), std::string("0aFF10"));
    SessionHolder holder =
        factory.create(transportStreamCallbacks(), SessionConfiguration{}, false);
    EXPECT_TRUE(log.restored.empty());
  }
  factory.setCreator(nullptr);
}

}  // namespace
