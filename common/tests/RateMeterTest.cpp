#include "common/RateMeter.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(RateMeter, WorkerStopsPromptly) {
  auto started = std::chrono::steady_clock::now();
  { RateMeter meter; }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}
