// The transfer monitors on the engine's manual clock: the time limit counted once for the
// headers and once for the body, the throughput windows (1000 ms before the headers, 500 ms
// after), the completion sample's 1526-byte floor, rates of short and empty windows, and
// paused time kept out of the rate.

#include <gtest/gtest.h>

#include <vector>

#include "enginetest/EngineManualClock.h"
#include "session/TransferMonitor.h"

namespace {

using namespace orbel::abr;

struct MonitorSample {
  uint64_t rate;
  int32_t duration;
  int32_t kind;
  int32_t latency;
};

class RecordingObserver : public ThroughputObserver {
 public:
  bool shouldStop(uint32_t received, int32_t elapsedMs, uint32_t expected, int32_t deadlineMs,
                  const std::shared_ptr<void>& context) override {
    stops.push_back({received, elapsedMs, expected, deadlineMs});
    lastContext = context;
    return stopAnswer;
  }
  int32_t initialDeadline() override { return 4000; }
  int32_t allowance(int32_t) override { return allowanceMs; }
  void addSample(uint64_t rate, int32_t duration, int32_t kind, int32_t latency) override {
    samples.push_back({rate, duration, kind, latency});
  }

  struct Stop {
    uint32_t received;
    int32_t elapsed;
    uint32_t expected;
    int32_t deadline;
  };
  std::vector<Stop> stops;
  std::vector<MonitorSample> samples;
  std::shared_ptr<void> lastContext;
  bool stopAnswer = false;
  int32_t allowanceMs = 3000;
};

TEST(TimeoutMonitor, TheLimitAppliesToTheHeadersAndAgainToTheBody) {
  enginetest::EngineManualClock clock(5000);
  TimeoutMonitor m(clock.now(false), 15000);
  clock.advance(14999);
  EXPECT_FALSE(m.check(clock.now(false), 0, 0));
  EXPECT_EQ(m.remaining(clock.now(false)), 1);
  clock.advance(1);
  EXPECT_TRUE(m.check(clock.now(false), 0, 0));
  // Headers at last: the clock starts again for the body.
  EXPECT_FALSE(m.headers(clock.now(false), 100));
  EXPECT_EQ(m.remaining(clock.now(false)), 15000);
  clock.advance(14999);
  EXPECT_FALSE(m.data(clock.now(false), 10));
  clock.advance(1);
  EXPECT_TRUE(m.data(clock.now(false), 10));
  EXPECT_EQ(m.remaining(clock.now(false)), 0);
  // A plain limit measures no rate; pausing does not stop it.
  EXPECT_EQ(m.completion(clock.now(false), 20, 0), 0u);
}

TEST(TimeoutMonitor, PausingDoesNotStopTheLimit) {
  TimeoutMonitor m(0, 1000);
  m.headers(0, 0);
  m.pause(100);
  EXPECT_TRUE(m.check(1000, 0, 0));
}

TEST(ThroughputMonitor, DataAfterTheHeadersIsMeasuredInWindowsOf500Ms) {
  enginetest::EngineManualClock clock(70000);
  RecordingObserver o;
  auto context = std::make_shared<int>(7);
  ThroughputMonitor m(clock.now(false), o, context);
  clock.advance(200);
  EXPECT_FALSE(m.headers(clock.now(false), 50000));
  ASSERT_EQ(o.stops.size(), 1u);  // the headers check: no window yet
  EXPECT_TRUE(o.samples.empty());
  EXPECT_EQ(o.stops[0].elapsed, 0);
  EXPECT_EQ(o.stops[0].expected, 50000u);
  EXPECT_EQ(o.lastContext, context);
  clock.advance(400);
  EXPECT_FALSE(m.data(clock.now(false), 4000));
  EXPECT_EQ(o.stops.size(), 1u) << "400 ms: no check";
  EXPECT_TRUE(o.samples.empty());
  clock.advance(100);
  o.stopAnswer = true;
  EXPECT_TRUE(m.data(clock.now(false), 1000));
  ASSERT_EQ(o.samples.size(), 1u);
  EXPECT_EQ(o.samples[0].rate, 5000u * 8000 / 500);
  EXPECT_EQ(o.samples[0].duration, 500);
  EXPECT_EQ(o.samples[0].latency, -1);
  ASSERT_EQ(o.stops.size(), 2u);
  EXPECT_EQ(o.stops[1].received, 5000u);
  EXPECT_EQ(o.stops[1].elapsed, 500);
  EXPECT_EQ(o.stops[1].deadline, 500 + 3000);
  EXPECT_EQ(m.remaining(clock.now(false)), 3000);
}

TEST(ThroughputMonitor, BeforeTheHeadersAWindowLasts1000Ms) {
  RecordingObserver o;
  ThroughputMonitor m(100, o, nullptr);
  EXPECT_EQ(m.remaining(100), 4000) << "the observer's initial deadline";
  m.check(1099, 0, 0);
  EXPECT_TRUE(o.samples.empty());
  m.check(1100, 0, 0);
  ASSERT_EQ(o.samples.size(), 1u);
  EXPECT_EQ(o.samples[0].rate, 1u) << "an empty window's rate is 1";
}

TEST(ThroughputMonitor, ACompletionSampleNeedsMoreThan1525Bytes) {
  for (uint64_t bytes : {uint64_t{1525}, uint64_t{1526}}) {
    RecordingObserver o;
    ThroughputMonitor m(0, o, nullptr);
    m.headers(10, bytes);
    m.data(110, bytes);  // 100 ms: no window yet
    const uint64_t rate = m.completion(120, bytes, 30);
    EXPECT_EQ(rate, bytes * 8000 / (110 + 30));
    if (bytes == 1525) {
      EXPECT_TRUE(o.samples.empty());
    } else {
      ASSERT_EQ(o.samples.size(), 1u);
      // Short of a window: the whole transfer over its duration without the latency.
      EXPECT_EQ(o.samples[0].rate, bytes * 8000 / 110);
      EXPECT_EQ(o.samples[0].duration, 140);
      EXPECT_EQ(o.samples[0].latency, 30);
    }
  }
}

TEST(ThroughputMonitor, ACompletionAfterAWholeWindowGivesTheWindowRate) {
  RecordingObserver o;
  ThroughputMonitor m(0, o, nullptr);
  m.headers(0, 0);
  m.data(300, 10000);
  m.completion(800, 10000, 0);
  ASSERT_EQ(o.samples.size(), 1u);
  EXPECT_EQ(o.samples[0].rate, 10000u * 8000 / 800);
  EXPECT_EQ(o.samples[0].duration, 800);
}

TEST(ThroughputMonitor, AWindowShorterThanTwoMillisecondsGivesNoCompletionSample) {
  for (uint32_t end : {0u, 1u}) {
    RecordingObserver o;
    ThroughputMonitor m(0, o, nullptr);
    m.headers(0, 0);
    m.data(0, 3000);
    EXPECT_EQ(m.completion(end, 3000, 0), 3000u * 8000) << "a duration of 1 ms or less is 1";
    EXPECT_TRUE(o.samples.empty());
  }
}

TEST(ThroughputMonitor, PausedTimeDoesNotLowerTheNextWindowsRate) {
  RecordingObserver o;
  ThroughputMonitor m(0, o, nullptr);
  m.headers(0, 0);
  m.data(500, 1000);  // first window closes
  ASSERT_EQ(o.samples.size(), 1u);
  m.pause(600);
  m.resume(2600);  // two seconds held back
  m.data(3000, 1000);
  ASSERT_EQ(o.samples.size(), 2u);
  // 500 ms of active time in the second window.
  EXPECT_EQ(o.samples[1].rate, 1000u * 8000 / 500);
  EXPECT_EQ(o.samples[1].duration, 1000) << "active time since the headers";
}

TEST(ThroughputMonitor, DataResumesAPausedClock) {
  RecordingObserver o;
  ThroughputMonitor m(0, o, nullptr);
  m.headers(0, 0);
  m.pause(100);
  EXPECT_TRUE(m.paused());
  m.data(400, 10);
  EXPECT_FALSE(m.paused());
  m.data(799, 10);
  EXPECT_TRUE(o.samples.empty()) << "300 ms paused: 499 ms of window";
  m.data(800, 10);
  ASSERT_EQ(o.samples.size(), 1u);
  EXPECT_EQ(o.samples[0].rate, 30u * 8000 / 500);
}

}  // namespace
