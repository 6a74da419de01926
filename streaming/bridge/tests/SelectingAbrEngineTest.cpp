// The element's default engine picks the engine by the address and hands it what the element
// set before the address was known.
#include "bridge/SelectingAbrEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An engine that records its calls.
class RecordingEngine : public AbrEngine {
 public:
  explicit RecordingEngine(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  bool setUrl(const std::string& address, int32_t& startPositionMs) override {
    add("setUrl " + address);
    startPositionMs = 1234;
    return true;
  }
  int32_t duration() override { return 5000; }
  int32_t position() override { return 700; }
  int32_t seek(int32_t targetMs) override { add("seek " + std::to_string(targetMs)); return targetMs; }
  int32_t durationStatus() override { return 2; }
  int32_t currentVariantIndex() override { return 1; }
  int32_t qualityIbs() override { return 11; }
  int32_t qualityDb() override { return 12; }
  int32_t qualitySblMs() override { return 13; }
  int32_t qualityAb() override { return 14; }
  void setAudioLanguage(const std::string& l) override { add("audio " + l); }
  void setSubtitleLanguage(const std::string& l) override { add("subtitles " + l); }
  void clearSubtitleLanguage() override { add("subtitles cleared"); }
  void setHighThreshold(const AbrThreshold& t) override { add("high " + std::to_string(t.bitrate)); }
  void setLowThreshold(const AbrThreshold& t) override { add("low " + std::to_string(t.bitrate)); }
  void setMaxTuningTime(int32_t v) override { add("tuning " + std::to_string(v)); }
  void setStartPosition(int32_t ms) override { add("start " + std::to_string(ms)); }
  void setPersistency(bool p) override { add(std::string("persistent ") + (p ? "1" : "0")); }
  void applyStateZero() override { add("state 0"); }
  void applyStateOne() override { add("state 1"); }
  void setCurrentPts(uint32_t low, uint32_t high) override {
    add("pts " + std::to_string(low) + " " + std::to_string(high));
  }
  bool nextUnit(int32_t track, AbrUnitRef& unit) override {
    unit = std::make_shared<AbrDeliveredUnit>();
    unit->size = static_cast<uint32_t>(track + 1);
    return true;
  }
  void returnUnit(int32_t track, AbrUnitRef) override { add("returned " + std::to_string(track)); }
  void reportStarvation() override { add("starving"); }

 private:
  void add(const std::string& call) { log_->push_back(name_ + ": " + call); }
  std::string name_;
  std::vector<std::string>* log_;
};

struct Fixture {
  std::vector<std::string> log;
  SelectingAbrEngine engine{
      AbrEngineCallbacks{},
      [this](AbrEngineCallbacks) { return std::make_shared<RecordingEngine>("file", &log); },
      [this](AbrEngineCallbacks) { return std::make_shared<RecordingEngine>("stream", &log); }};
};

}  // namespace

TEST(SelectingAbrEngine, TheAddressPicksTheEngine) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"file:///tmp/a.ts", true},      {"/tmp/a.ts", true},
      {"a.ts", true},                  {"http://127.0.0.1/x.m3u8", false},
      {"https://h/x.mpd", false},      {"HTTP://h/x.ts", false},
      {"svc+x-1.a://h/p", false},      {"://h/p", true},
      {"1http://h/p", true},           {"C:\\a\\b.ts", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.local, isLocalFileAddress(c.address)) << c.address;

  Fixture local;
  int32_t start = 0;
  EXPECT_TRUE(local.engine.setUrl("file:///tmp/a.ts", start));
  EXPECT_EQ(1234, start);
  EXPECT_EQ(std::vector<std::string>{"file: setUrl file:///tmp/a.ts"}, local.log);
  Fixture remote;
  EXPECT_TRUE(remote.engine.setUrl("http://h/master.m3u8", start));
  EXPECT_EQ(std::vector<std::string>{"stream: setUrl http://h/master.m3u8"}, remote.log);
}

TEST(SelectingAbrEngine, WishesBeforeTheAddressReachTheEngineItMakesAndLaterOnesPassOn) {
  Fixture f;
  AbrThreshold high;
  high.bitrate = 900;
  AbrThreshold low;
  low.bitrate = 100;
  f.engine.setAudioLanguage("fra");
  f.engine.setSubtitleLanguage("deu");
  f.engine.clearSubtitleLanguage();
  f.engine.setHighThreshold(high);
  f.engine.setLowThreshold(low);
  f.engine.setMaxTuningTime(3000);
  f.engine.setStartPosition(42);
  f.engine.setPersistency(true);
  // Nothing to reach yet: the calls of a stream do nothing, the queries answer no stream.
  f.engine.applyStateZero();
  f.engine.reportStarvation();
  f.engine.setCurrentPts(1, 2);
  AbrUnitRef unit;
  EXPECT_FALSE(f.engine.nextUnit(0, unit));
  EXPECT_EQ(0, f.engine.duration());
  EXPECT_EQ(-1, f.engine.currentVariantIndex());
  EXPECT_TRUE(f.log.empty());

  int32_t start = 0;
  ASSERT_TRUE(f.engine.setUrl("http://h/x.m3u8", start));
  EXPECT_EQ((std::vector<std::string>{"stream: audio fra", "stream: subtitles cleared",
                                      "stream: high 900", "stream: low 100", "stream: tuning 3000",
                                      "stream: start 42", "stream: persistent 1",
                                      "stream: setUrl http://h/x.m3u8"}),
            f.log);
  f.log.clear();
  f.engine.setAudioLanguage("eng");
  f.engine.applyStateOne();
  f.engine.setCurrentPts(7, 8);
  EXPECT_EQ(20, f.engine.seek(20));
  ASSERT_TRUE(f.engine.nextUnit(1, unit));
  EXPECT_EQ(2u, unit->size);
  f.engine.returnUnit(1, unit);
  f.engine.reportStarvation();
  EXPECT_EQ((std::vector<std::string>{"stream: audio eng", "stream: state 1", "stream: pts 7 8",
                                      "stream: seek 20", "stream: returned 1", "stream: starving"}),
            f.log);
  EXPECT_EQ(5000, f.engine.duration());
  EXPECT_EQ(700, f.engine.position());
  EXPECT_EQ(2, f.engine.durationStatus());
  EXPECT_EQ(1, f.engine.currentVariantIndex());
  EXPECT_EQ(11 + 12 + 13 + 14, f.engine.qualityIbs() + f.engine.qualityDb() +
                                   f.engine.qualitySblMs() + f.engine.qualityAb());
  // A second address keeps the engine the first one made.
  f.log.clear();
  ASSERT_TRUE(f.engine.setUrl("file:///tmp/other.ts", start));
  EXPECT_EQ(std::vector<std::string>{"stream: setUrl file:///tmp/other.ts"}, f.log);
}

TEST(SelectingAbrEngine, AMakerThatMakesNothingFailsTheTune) {
  SelectingAbrEngine engine(AbrEngineCallbacks{}, nullptr,
                            [](AbrEngineCallbacks) { return std::shared_ptr<AbrEngine>(); });
  int32_t start = 5;
  EXPECT_FALSE(engine.setUrl("file:///a.ts", start));
  EXPECT_FALSE(engine.setUrl("http://h/a.ts", start));
  EXPECT_EQ(nullptr, engine.selected());
}
