// The performance monitor with fake loss counters and an injected wall clock, and the road of
// its limit to the streaming element.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "common/MoxConfig.h"
#include "player/PerformanceMonitor.h"
#include "player/PlayerSettings.h"

namespace playertest {
namespace {

using player::PerformanceMonitor;

class FakeMonitorListener : public player::PerformanceMonitorListener {
 public:
  std::atomic<int32_t> qos{0}, sink{0}, renderer{0}, element{0};
  CallLog applied;
  int32_t qosMessageCount() override { return qos; }
  int32_t frameSinkDroppedFrames() override { return sink; }
  int32_t rendererDroppedFrames() override { return renderer; }
  int32_t elementDroppedFrames() override { return element; }
  void applyAbrHighThreshold(int32_t mode, int32_t b, int32_t w, int32_t h) override {
    applied.add("high " + std::to_string(mode) + " " + std::to_string(b) + " " + std::to_string(w) +
                " " + std::to_string(h));
  }
  void applyAbrLowThreshold(int32_t mode, int32_t b, int32_t w, int32_t h) override {
    applied.add("low " + std::to_string(mode) + " " + std::to_string(b) + " " + std::to_string(w) +
                " " + std::to_string(h));
  }
};

// Variants 1000, 1500, 2000 and 3000 (2500 is disabled), at 25 frames per second.
struct MonitorBench {
  std::shared_ptr<FakeMonitorListener> listener = std::make_shared<FakeMonitorListener>();
  std::atomic<int64_t> nowUs{5000000};
  PerformanceMonitor monitor{listener, [this] { return nowUs.load(); }};

  explicit MonitorBench(int32_t playingBitsPerSecond) {
    monitor.onAbrInfo(R"({"channels":[{"bitrate":3000,"height":720,"width":1280,"isEnabled":true},)"
                      R"({"bitrate":2500,"height":576,"width":1024,"isEnabled":false},)"
                      R"({"bitrate":2000,"height":540,"width":960,"isEnabled":true},)"
                      R"({"bitrate":1500,"height":432,"width":768,"isEnabled":true},)"
                      R"({"bitrate":1000,"height":360,"width":640,"isEnabled":true}]})");
    monitor.setPlaybackBitrate(playingBitsPerSecond);
    monitor.setExpectedFrameRate(25.0f);
  }
  // One period of `seconds` in which `lost` frames are lost (spread over the four counters).
  bool period(int64_t seconds, int32_t lost) {
    listener->qos += lost / 4;
    listener->sink += lost / 4;
    listener->renderer += lost / 4;
    listener->element += lost - 3 * (lost / 4);
    nowUs += seconds * 1000000;
    return monitor.runPeriod();
  }
};

TEST(PerformanceMonitor, TheToleratedLossFollowsTheBitrateTable) {
  const std::pair<int32_t, int32_t> cases[] = {{-1, 0},    {0, 25},    {1999, 25},     {2000, 15},
                                               {3999, 15}, {4000, 10}, {6000, 5},      {8000, 2},
                                               {9999, 2},  {10000, 1}, {2147483646, 1}};
  for (auto [bitrate, percent] : cases)
    EXPECT_EQ(percent, PerformanceMonitor::toleratedLoss(bitrate)) << bitrate;
}

TEST(PerformanceMonitor, SixteenPercentLossAt3000CapsToTheNextLowerEnabledVariant) {
  MonitorBench bench(3000000);
  EXPECT_FALSE(bench.period(0, 0));   // the first measurement opens the window
  EXPECT_TRUE(bench.period(10, 40));  // 4 frames a second of 25: 16 % >= 15 %
  EXPECT_EQ((std::vector<std::string>{"high 1 2000 0 0"}), bench.listener->applied.calls());
  EXPECT_EQ(2000, bench.monitor.cap());
}

TEST(PerformanceMonitor, TheSameLossAt1500DoesNotCap) {
  MonitorBench bench(1500000);
  EXPECT_FALSE(bench.period(0, 0));
  EXPECT_FALSE(bench.period(10, 40));  // 16 % < 25 %
  EXPECT_TRUE(bench.listener->applied.calls().empty());
  EXPECT_EQ(-1, bench.monitor.cap());
}

TEST(PerformanceMonitor, TheLowestVariantIsNeverCappedAndWithoutAFrameRateNothingIsDecided) {
  MonitorBench lowest(1000000);
  lowest.period(0, 0);
  EXPECT_FALSE(lowest.period(10, 200));
  EXPECT_TRUE(lowest.listener->applied.calls().empty());

  MonitorBench noRate(3000000);
  noRate.monitor.setExpectedFrameRate(0.0f);
  noRate.period(0, 0);
  EXPECT_FALSE(noRate.period(10, 200));
  noRate.monitor.setExpectedFrameRate(25.0f);  // reopens the window
  EXPECT_FALSE(noRate.period(0, 0));
  EXPECT_TRUE(noRate.period(10, 40));
}

TEST(PerformanceMonitor, WithACapAHigherRequestIsStoredOnlyAndALowerOneIsApplied) {
  MonitorBench bench(3000000);
  bench.period(0, 0);
  ASSERT_TRUE(bench.period(10, 40));
  bench.listener->applied.clear();
  bench.monitor.onHighThreshold(5000, 0, 0);
  bench.monitor.onHighThreshold(0, 0, 0);
  bench.monitor.onHighThreshold(1000, 640, 360);
  EXPECT_EQ((std::vector<std::string>{"high 0 5000 0 0", "high 0 0 0 0", "high 2 1000 640 360"}),
            bench.listener->applied.calls());
  // The lower request emptied the variants: no cap can follow until new information comes.
  bench.period(0, 0);
  EXPECT_FALSE(bench.period(10, 400));
  bench.monitor.onLowThreshold(1, 2, 3);
  EXPECT_EQ("low 2 1 2 3", bench.listener->applied.calls().back());
}

TEST(PerformanceMonitor, StopClearsTheCapAndStartRunsTheThread) {
  MonitorBench bench(3000000);
  bench.period(0, 0);
  ASSERT_TRUE(bench.period(10, 40));
  bench.monitor.start();
  EXPECT_TRUE(bench.monitor.running());
  bench.monitor.stop();
  EXPECT_FALSE(bench.monitor.running());
  EXPECT_EQ(-1, bench.monitor.cap());
  bench.monitor.onHighThreshold(5000, 0, 0);  // no cap: stored and applied
  EXPECT_EQ("high 2 5000 0 0", bench.listener->applied.calls().back());
}

TEST(PerformanceMonitor, APeriodUnderOneSecondIsRaisedToOne) {
  auto listener = std::make_shared<FakeMonitorListener>();
  MoxConfig::set(playersettings::kMonitorPeriod, 0);
  EXPECT_EQ(1, PerformanceMonitor(listener).periodSeconds());
  MoxConfig::set(playersettings::kMonitorPeriod, 7);
  EXPECT_EQ(7, PerformanceMonitor(listener).periodSeconds());
  MoxConfig::set(playersettings::kMonitorPeriod, 10);
}

TEST(PerformanceMonitor, AListenerThatIsGoneStopsMeasuringAndRequests) {
  auto listener = std::make_shared<FakeMonitorListener>();
  PerformanceMonitor monitor(listener);
  listener.reset();
  EXPECT_FALSE(monitor.runPeriod());
  monitor.onHighThreshold(1, 2, 3);  // dropped, no crash
}

// The player with a monitor: its limit reaches the streaming element as "%d %d %d", and the
// player's threshold requests go through the monitor.
TEST(PerformanceMonitor, ThePlayersMonitorSetsTheElementsUpperLimit) {
  TestElementDefaults defaults("test-frames=-1");
  PlayerRig rig(false, 1, 1, PlayerRigOptions{player::kPerformanceMonitorBit, true, true});
  ASSERT_NE(nullptr, rig.player->performanceMonitor());
  const size_t mark = rig.reportMark();
  rig.player->start("test://a", true);
  ASSERT_TRUE(rig.waitForState(3, mark));
  EXPECT_TRUE(Reports::waitFor([&] { return rig.player->performanceMonitor()->running(); }));
  rig.player->applyAbrHighThreshold(1, 2000, 0, 0);
  EXPECT_EQ("2000 0 0", stringProperty(rig.demux(), "ABR_HIGH_THRESHOLD"));
  rig.player->setAbrLowThreshold(500, 320, 180);
  EXPECT_EQ("500 320 180", stringProperty(rig.demux(), "ABR_LOW_THRESHOLD"));
  rig.player->pause();
  ASSERT_TRUE(rig.waitForState(2));
  // The report of 2 stops the monitor on the reporting thread, just after the state is
  // stored (the state wait may see it first).
  EXPECT_TRUE(Reports::waitFor([&] { return !rig.player->performanceMonitor()->running(); }));
}

TEST(PerformanceMonitor, APlayerWithoutTheOptionBitHasNoMonitor) {
  PlayerRig rig;
  EXPECT_EQ(nullptr, rig.player->performanceMonitor());
  rig.player->onPlaybackBitrateChanged(3000000);  // nothing to tell
}

}  // namespace
}  // namespace playertest
