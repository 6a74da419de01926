#include "common/RateMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

TEST(RateMeter, SamplesEachSecondAndAveragesRounded) {
  RateMeter meter(5, false);
  std::vector<int> reported;
  meter.onChange = [&](int average) { reported.push_back(average); };
  EXPECT_EQ(0, meter.average());
  meter.add(10);
  meter.sampleOnce();
  EXPECT_EQ(10, meter.average());
  meter.add(10);
  meter.sampleOnce();
  EXPECT_EQ(10, meter.average());
  EXPECT_EQ((std::vector<int>{10}), reported);  // reported once, when it changed

  meter.reset();
  meter.add(-3);
  meter.add(5);
  meter.sampleOnce();
  EXPECT_EQ(2, meter.average());

  meter.reset();
  for (int v : {1, 2}) meter.add(v), meter.sampleOnce();
  EXPECT_EQ(2, meter.average());  // 1.5 rounds up
  meter.reset();
  for (int v : {1, 1, 2}) meter.add(v), meter.sampleOnce();
  EXPECT_EQ(1, meter.average());

  meter.reset();
  meter.add(-7);  // a negative accumulator samples 0 and carries over
  meter.sampleOnce();
  meter.add(10);
  meter.sampleOnce();
  EXPECT_EQ(2, meter.average());  // samples 0 and 3
  for (int i = 0; i < 10; ++i) meter.add(4), meter.sampleOnce();
  EXPECT_EQ(4, meter.average());  // only the last five samples count
}

TEST(RateMeter, DestroyingEndsTheWorkersWaitWithoutASample) {
  // An hour between samples: the destructor returning at all shows that the stop ended the
  // worker's wait, and no report shows that the period never ran out.
  std::atomic<int> reports{0};
  {
    RateMeter meter(5, true, std::chrono::hours(1));
    meter.onChange = [&](int) { ++reports; };
    meter.add(10);
  }
  EXPECT_EQ(0, reports.load());
}

TEST(RateMeter, WorkerSamplesOncePerPeriod) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> reported;
  RateMeter meter(1, true, std::chrono::milliseconds(10));  // the average is the last sample
  meter.onChange = [&](int average) {
    std::lock_guard lock(mutex);
    reported.push_back(average);
    changed.notify_all();
  };
  meter.add(10);  // whichever sample takes it reports 10
  std::unique_lock lock(mutex);
  // The guard only ends a hang; the report itself is the proof.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !reported.empty(); }));
  EXPECT_EQ(10, reported.front());
}
