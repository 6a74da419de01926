// The stream clock on a manual millisecond clock: positions and due times at a rate, the
// sub-millisecond round-up, the one-second tick and the statistics pacing.

#include <gtest/gtest.h>

#include "enginetest/EngineManualClock.h"
#include "session/PcrClock.h"

namespace {

using orbel::abr::ClockTime;
using orbel::abr::PcrClock;

ClockTime ms(uint32_t value) { return ClockTime::fromMilliseconds(value); }

TEST(PcrClock, BeforeStartThereIsNoPositionAndNothingIsDue) {
  enginetest::EngineManualClock clock;
  PcrClock pcr(clock);
  EXPECT_FALSE(pcr.hasReference());
  EXPECT_FALSE(pcr.positionAt(clock.now(false) + 500).isValid());
  EXPECT_EQ(pcr.elapsedScaled(ms(1000)), 0);
  EXPECT_EQ(pcr.rate(), 1000);
  EXPECT_EQ(pcr.reportInterval(), 1000);
}

TEST(PcrClock, AtDoubleRateHalfTheWallTimeCoversTheStreamTime) {
  enginetest::EngineManualClock clock;
  PcrClock pcr(clock);
  pcr.start(ms(60000), ms(7));
  pcr.setRate(2000, ClockTime::invalid());
  const uint32_t t0 = clock.now(false);
  EXPECT_TRUE(ClockTime::equals(pcr.positionAt(t0 + 500), ms(61000)));
  EXPECT_EQ(pcr.elapsedScaled(ms(61000)), 500);
  EXPECT_TRUE(ClockTime::equals(pcr.secondTime(), ms(7)));
  // Wall time before the anchor lies behind the reference.
  EXPECT_TRUE(ClockTime::equals(pcr.positionAt(t0 - 100), ms(59800)));
}

TEST(PcrClock, ASubMillisecondRemainderRoundsTheDueTimeUp) {
  enginetest::EngineManualClock clock;
  PcrClock pcr(clock);
  pcr.start(ms(1000), ClockTime::invalid());
  const ClockTime late = ClockTime::sum(ms(2000), ClockTime::fromTicks(13500));  // +0.5 ms
  EXPECT_EQ(pcr.elapsedScaled(late), 1001);
  EXPECT_EQ(pcr.elapsedScaled(ms(2000)), 1000);
  // A time before the reference is due in the past, without rounding.
  EXPECT_EQ(pcr.elapsedScaled(ms(500)), -500);
}

TEST(PcrClock, RatesAreStoredWithoutSignAndAValidTimeMovesTheReference) {
  enginetest::EngineManualClock clock;
  PcrClock pcr(clock);
  pcr.setRate(-500, ClockTime::invalid());
  EXPECT_EQ(pcr.rate(), 500);
  EXPECT_FALSE(pcr.hasReference());
  clock.advance(40);
  pcr.setRate(1000, ms(9000));
  EXPECT_TRUE(pcr.hasReference());
  EXPECT_EQ(pcr.anchorTime(), clock.now(false));
  pcr.setRate(0, ClockTime::invalid());
  EXPECT_EQ(pcr.elapsedScaled(ms(9500)), 0);
  pcr.clearReference();
  EXPECT_FALSE(pcr.hasReference());
}

TEST(PcrClock, TheTickIsTrueAtMostOncePer1001Milliseconds) {
  enginetest::EngineManualClock clock;
  PcrClock pcr(clock);
  pcr.start(ms(0), ClockTime::invalid());
  int trues = 0;
  for (int step = 0; step < 5005; step += 7) {
    clock.advance(7);
    if (pcr.tick()) ++trues;
  }
  EXPECT_EQ(trues, 5);  // at 1001, 2002, 3003, 4004 and 5005 ms
  // Every tick moved the reference with the wall clock.
  EXPECT_TRUE(ClockTime::equals(pcr.reference(), ms(5005)));
}

TEST(PcrClock, ARequestedReportIsDueAfterTheReportInterval) {
  enginetest::EngineManualClock clock;
  PcrClock pcr(clock);
  pcr.setReportInterval(200);
  clock.advance(300);
  pcr.tick();                          // the anchor moves to now
  EXPECT_FALSE(pcr.reportDue(false));  // no request made: not due
  EXPECT_TRUE(pcr.reportDue(true));
  EXPECT_FALSE(pcr.reportDue(true));  // reported just now
  clock.advance(1001);
  pcr.tick();
  EXPECT_TRUE(pcr.reportDue(false));  // more than a second: due without a request
  pcr.setReportInterval(0);
  clock.advance(300);
  pcr.tick();
  EXPECT_FALSE(pcr.reportDue(true));
}

}  // namespace
