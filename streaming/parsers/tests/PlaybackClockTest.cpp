// The stream clock on a manual millisecond clock started just below the 32-bit wrap, with a
// scripted time-stamp source.

#include "parsers/PlaybackClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "enginetest/EngineManualClock.h"

namespace {

using orbel::abr::PlaybackClock;
using orbel::abr::PtsSource;

// Answers each poll with the next scripted time stamp (none when the script has none).
class ScriptedPts : public PtsSource {
 public:
  bool currentPts(uint64_t& pts) override {
    ++polls;
    if (!next) return false;
    pts = *next;
    return true;
  }
  std::optional<uint64_t> next;
  int polls = 0;
};

constexpr uint64_t kStart = (uint64_t{1} << 32) - 250;  // the wrap comes 250 ms in

struct ClockFixture : ::testing::Test {
  enginetest::EngineManualClock system{kStart};
  ScriptedPts pts;
  PlaybackClock clock{&pts, system};
};

TEST_F(ClockFixture, WithoutTimeStampsReadsMillisecondsSinceTheFirstReading) {
  clock.setPolling(true);
  EXPECT_EQ(clock.now(false), 0u);
  system.advance(400);  // across the 32-bit wrap of the system time
  EXPECT_EQ(clock.now(false), 400u);
  EXPECT_EQ(clock.now(true), static_cast<uint32_t>(kStart + 400));
  EXPECT_EQ(clock.syncState(), 0);
}

TEST(PlaybackClockNoSource, ReadsTheSystemTime) {
  enginetest::EngineManualClock system{kStart};
  PlaybackClock clock(nullptr, system);
  EXPECT_EQ(clock.now(false), static_cast<uint32_t>(kStart));
}

TEST_F(ClockFixture, ReadingsLessThanOneHundredMsApartPollOnce) {
  clock.setPolling(true);
  clock.now(false);  // the first poll, at relative time 0
  system.advance(200);
  clock.now(false);
  const int before = pts.polls;
  system.advance(50);
  clock.now(false);
  system.advance(49);
  clock.now(false);
  EXPECT_EQ(pts.polls, before);
  system.advance(1);
  clock.now(false);
  EXPECT_EQ(pts.polls, before + 1);
}

TEST_F(ClockFixture, FollowsTheStreamAndStaysContinuousAcrossJumps) {
  clock.setPolling(true);
  const uint64_t p0 = 900000;  // 10 s
  pts.next = p0;
  EXPECT_EQ(clock.now(false), 0u);
  EXPECT_EQ(clock.syncState(), 1);
  system.advance(100);
  pts.next = p0 + 9000;
  EXPECT_EQ(clock.now(false), 100u);
  EXPECT_EQ(clock.syncState(), 2);
  system.advance(100);
  pts.next = p0 + 18000;
  EXPECT_EQ(clock.now(false), 200u);
  EXPECT_EQ(clock.syncState(), 3);
  // Half a second forward in state 3: the reading moves with the stream.
  system.advance(100);
  pts.next = p0 + 18000 + 45000;
  EXPECT_EQ(clock.now(false), 700u);
  // Five seconds back: no jump.
  system.advance(100);
  pts.next = p0 + 63000 - 450000;
  EXPECT_EQ(clock.now(false), 800u);
  EXPECT_EQ(clock.syncState(), 1);
  // Two seconds forward: no jump either.
  system.advance(100);
  pts.next = *pts.next + 180000;
  EXPECT_EQ(clock.now(false), 900u);
  EXPECT_EQ(clock.syncState(), 1);
  system.advance(100);
  pts.next = *pts.next + 9000;
  EXPECT_EQ(clock.now(false), 1000u);
  EXPECT_EQ(clock.syncState(), 2);
}

TEST_F(ClockFixture, ARepeatRightAfterAResynchronisationDropsTheState) {
  clock.setPolling(true);
  pts.next = 90000;
  clock.now(false);
  system.advance(100);
  clock.now(false);                 // the same stamp again, in state 1
  EXPECT_EQ(clock.syncState(), 1);  // dropped to 0, then resynchronised
  system.advance(100);
  pts.next = 90000 + 9000;
  clock.now(false);  // a step in state 1 after the repeat: followed
  EXPECT_EQ(clock.syncState(), 2);
}

TEST_F(ClockFixture, AReadingNeverDecreases) {
  clock.setPolling(true);
  pts.next = 0;
  clock.now(false);
  system.advance(100);
  pts.next = 100;  // 1 ms of stream time in 100 ms: followed
  EXPECT_EQ(clock.now(false), 1u);
  system.advance(100);
  clock.setPolling(false);
  EXPECT_EQ(clock.now(false), 101u);
  clock.setPolling(true);
  pts.next = 20;  // back by 80 ticks: the truncated correction would read 100
  EXPECT_EQ(clock.now(false), 101u);
  system.advance(10);
  EXPECT_GE(clock.now(false), 101u);
}

TEST_F(ClockFixture, AnOutOfRangeStampIsIgnoredAndDropsTheState) {
  clock.setPolling(true);
  pts.next = 90000;
  clock.now(false);
  system.advance(100);
  pts.next = 99000;
  EXPECT_EQ(clock.now(false), 100u);
  EXPECT_EQ(clock.syncState(), 2);
  system.advance(100);
  pts.next = uint64_t{1} << 33;
  EXPECT_EQ(clock.now(false), 200u);
  EXPECT_EQ(clock.syncState(), 0);
}

}  // namespace
