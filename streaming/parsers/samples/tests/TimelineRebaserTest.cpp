// The timeline rebaser: small steps pass and are learnt, jumps above 3000 ms are absorbed.

#include "parsers/samples/TimelineRebaser.h"

#include <gtest/gtest.h>

namespace {

using orbel::abr::ClockTime;
using orbel::abr::TimelineRebaser;

ClockTime ms(uint32_t v) { return ClockTime::fromMilliseconds(v); }

TEST(TimelineRebaser, StepsWithinTheToleranceAreLearnt) {
  TimelineRebaser r;
  for (uint32_t t : {0u, 2000u, 4000u})
    EXPECT_TRUE(ClockTime::equals(r.rebase(ms(t), ms(3000)), ms(t)));
  ASSERT_EQ(r.steps().size(), 2u);
  EXPECT_EQ(r.steps()[0], ms(2000).ticks());
  EXPECT_EQ(r.averageStep(0), ms(2000).ticks());
  TimelineRebaser strict;
  for (uint32_t t : {0u, 2000u, 4000u}) strict.rebase(ms(t), ms(500));
  EXPECT_TRUE(strict.steps().empty());
}

TEST(TimelineRebaser, AnAnnouncedStepIsExpectedAndNotRecorded) {
  TimelineRebaser r;
  r.rebase(ms(10000), ms(500));
  EXPECT_EQ(r.announceStep(1, 2000), 2000);
  EXPECT_TRUE(ClockTime::equals(r.rebase(ms(12100), ms(500)), ms(12100)));
  EXPECT_TRUE(r.steps().empty());
  EXPECT_EQ(r.announcedMs(), 0);
}

TEST(TimelineRebaser, AJumpAboveThreeSecondsIsAbsorbed) {
  struct Case {
    const char* name;
    uint32_t learnt;  // a step recorded first (0: none)
    uint32_t later;
    uint32_t expected;
  };
  const Case cases[] = {
      {"forward by 88 s", 0, 100000, 12000},
      {"forward by 88 s after steps of 400 ms", 400, 100000, 12400},
      {"back by 9 s", 0, 3000, 12000},
      {"exactly 3000 ms: not a jump", 0, 15000, 15000},
      {"3001 ms: a jump", 0, 15001, 12000},
  };
  for (const Case& c : cases) {
    TimelineRebaser r;
    if (c.learnt != 0) r.rebase(ms(10000 - c.learnt), ms(500));
    r.rebase(ms(10000), ms(500));
    ASSERT_EQ(r.steps().size(), c.learnt != 0 ? 1u : 0u) << c.name;
    r.announceStep(1, 2000);
    const ClockTime out = r.rebase(ms(c.later), ms(500));
    EXPECT_EQ(out.ticks(), ms(c.expected).ticks()) << c.name;
    // The times after it run on from there.
    r.announceStep(1, 2000);
    EXPECT_EQ(r.rebase(ms(c.later + 2000), ms(500)).ticks(), ms(c.expected + 2000).ticks())
        << c.name;
  }
}

TEST(TimelineRebaser, AnInvalidInputKeepsTheStateAndClearsTheAnnouncement) {
  TimelineRebaser r;
  r.rebase(ms(5000), ms(500));
  r.announceStep(2, 1000);
  EXPECT_FALSE(r.rebase(ClockTime::invalid(), ms(500)).isValid());
  EXPECT_EQ(r.last().ticks(), ms(5000).ticks());
  EXPECT_EQ(r.announcedMs(), 0);
  EXPECT_EQ(r.averageStep(77), 77u);
  r.reset();
  EXPECT_FALSE(r.last().isValid());
  EXPECT_EQ(r.offset().ticks(), 0u);
}

TEST(TimelineRebaser, KeepsTheLast64Steps) {
  TimelineRebaser r;
  for (uint32_t i = 1; i <= 100; ++i) r.recordStep(i);
  ASSERT_EQ(r.steps().size(), TimelineRebaser::kMaxSteps);
  EXPECT_EQ(r.steps().front(), 37u);
  EXPECT_EQ(r.averageStep(0), (37u + 100u) / 2);
  r.recordStep(0);
  EXPECT_EQ(r.steps().size(), 64u);
}

}  // namespace
