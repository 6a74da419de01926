// The position resolver: every request mode against live and static windows, the start
// offset, targets, bounds, the window clamp, the play-start classification, the queries, and
// diffMs saturating.

#include <gtest/gtest.h>

#include "pipeline/PositionResolver.h"

namespace {

using namespace orbel::abr;

ClockTime ms(uint64_t v) { return ClockTime::fromTicks(v); }
const ClockTime kNone = ClockTime::invalid();

TEST(PositionResolver, DiffMsSaturates) {
  EXPECT_EQ(diffMs(ms(3000000000ull + 10), ms(10)), 2147483647);
  EXPECT_EQ(diffMs(ms(10), ms(3000000000ull + 10)), -2147483647);
  EXPECT_EQ(diffMs(ms(5000), ms(2000)), 3000);
  EXPECT_EQ(diffMs(ms(2000), ms(5000)), -3000);
  EXPECT_EQ(diffMs(ms(7), ms(7)), 0);
}

TEST(PositionResolver, ModesAndWindows) {
  struct Case {
    const char* name;
    bool live;
    int32_t endMs, startMs, liveOffsetMs;
    bool hasStartOffset;
    int32_t startOffsetMs;
    int32_t mode, offsetMs, baseMs;
    int32_t want;
  };
  const Case cases[] = {
      {"from the live window end", true, 120000, 0, 100000, false, 0, 1, -30000, 0, 90000},
      {"static start offset from the end", false, 600000, 0, 0, true, -10000, 0, 0, 0, 590000},
      {"static start offset forward", false, 600000, 0, 0, true, 5000, 0, 1000, 0, 6000},
      {"static default start", false, 600000, 0, 0, false, 0, 0, 2500, 0, 2500},
      {"live default start is the live offset", true, 120000, 0, 100000, false, 0, 0, 0, 0, 100000},
      {"live default start never passes the live offset", true, 120000, 0, 100000, false, 0, 0,
       5000, 0, 100000},
      {"start offset beyond a static window", false, 60000, 0, 0, true, 90000, 0, -10000, 0, 60000},
      {"from the base", false, 60000, 0, 0, false, 0, 2, 500, 7000, 7500},
      {"plain offset", false, 60000, 0, 0, false, 0, 4, 4321, 0, 4321},
      {"negative becomes 0", false, 60000, 0, 0, false, 0, 2, -9000, 1000, 0},
      {"beyond the window becomes its length", false, 60000, 10000, 0, false, 0, 4, 70000, 0,
       50000},
  };
  for (const Case& c : cases) {
    PositionResolver r;
    r.setRequest(kNone, c.offsetMs, c.mode, c.baseMs, kNone, kNone);
    EXPECT_FALSE(r.isResolved()) << c.name;  // no window yet
    if (c.hasStartOffset) r.setStartOffset(c.startOffsetMs);
    if (c.live) {
      r.setLiveWindow(c.endMs, c.startMs, c.liveOffsetMs, kNone);
    } else {
      r.setStaticWindow(c.endMs, c.startMs, kNone);
    }
    EXPECT_TRUE(r.isResolved()) << c.name;
    EXPECT_EQ(r.positionMs(), c.want) << c.name;
  }
}

TEST(PositionResolver, TargetTimes) {
  PositionResolver r;
  r.setRequest(ms(1005000), 99, 0, 0, kNone, kNone);
  r.setStaticWindow(60000, 0, ms(1000000));
  EXPECT_EQ(r.mode(), PositionResolver::kFromReference);
  EXPECT_EQ(r.positionMs(), 5000);
  EXPECT_TRUE(r.targetResolved());

  PositionResolver noReference;
  noReference.setRequest(ms(1005000), 99, 0, 3000, kNone, kNone);
  noReference.setStaticWindow(60000, 0, kNone);
  EXPECT_EQ(noReference.mode(), PositionResolver::kFromBase);
  EXPECT_EQ(noReference.positionMs(), 3000);  // the target is dropped with its offset
  EXPECT_FALSE(noReference.targetResolved());

  // Times of day (ms since 1970) on a live window: inside it, before it (its start, classed
  // before it at the play start), past it (its end); a later request without a time is not
  // taken as one.
  const ClockTime dated = ms(1767225600000);  // 2026-01-01T00:00:00Z
  struct Case {
    const char* name;
    int64_t targetMs;
    int32_t want, boundCode;
  } cases[] = {{"inside", 12000, 12000, 0}, {"before", -4000, 0, 1}, {"past", 90000, 30000, 2}};
  for (const Case& c : cases) {
    PositionResolver live;
    live.setRequest(ms(dated.ticks() + c.targetMs), 0, 2, 0, kNone, kNone);
    live.setLiveWindow(30000, 0, 20000, dated);
    EXPECT_EQ(live.mode(), PositionResolver::kFromReference) << c.name;
    EXPECT_EQ(live.positionMs(), c.want) << c.name;
    live.setPlayStart(live.positionMs());
    EXPECT_EQ(live.boundCode(), c.boundCode) << c.name;
    live.setRequest(kNone, 0, 2, 0, kNone, kNone);
    EXPECT_FALSE(live.targetResolved()) << c.name;
  }
}

TEST(PositionResolver, Bounds) {
  struct Case {
    const char* name;
    int32_t offsetMs;
    ClockTime lower, upper;
    int32_t want;
  };
  const ClockTime ref = ms(1000000);
  const Case cases[] = {
      {"beyond the upper bound", 50000, kNone, ms(1020000), 20000},
      {"before the lower bound", 1000, ms(1010000), kNone, 10000},
      {"inside both", 15000, ms(1010000), ms(1020000), 15000},
      {"upper bound before the window", 5000, kNone, ms(900000), 0},
  };
  for (const Case& c : cases) {
    PositionResolver r;
    r.setRequest(kNone, c.offsetMs, 4, 0, c.lower, c.upper);
    r.setStaticWindow(60000, 0, ref);
    EXPECT_EQ(r.positionMs(), c.want) << c.name;
  }
}

TEST(PositionResolver, OnceResolvedWindowUpdatesDoNotMove) {
  PositionResolver r;
  r.setRequest(kNone, -30000, 1, 0, kNone, kNone);
  r.setLiveWindow(120000, 0, 100000, kNone);
  EXPECT_EQ(r.positionMs(), 90000);
  r.setLiveWindow(130000, 0, 110000, kNone);
  EXPECT_EQ(r.positionMs(), 90000);
  r.setBasePosition(0);  // clears the result: resolved again on the new window
  EXPECT_EQ(r.positionMs(), 100000);
}

TEST(PositionResolver, PlayStartClassification) {
  struct Case {
    const char* name;
    int32_t mode, offsetMs, baseMs;
    int32_t playStart;
    int32_t wantRelative, wantCode;
  };
  const Case cases[] = {
      {"mode 0 inside", 0, 1000, 0, 1500, 1500, 0},
      {"mode 0 before the start", 0, -1000, 0, 0, 0, 1},
      {"mode 0 past the window", 0, 70000, 0, 60000, 60000, 2},
      {"mode 1 forward of the end", 1, 500, 0, 60000, 0, 2},
      {"mode 1 from the end", 1, -20000, 0, 40000, -20000, 0},
      {"mode 2 relative to the base", 2, 100, 5000, 5200, 200, 0},
      {"mode 2 before the start", 2, -6000, 5000, 0, -5000, 1},
      {"mode 4 negative", 4, -1, 0, 0, 0, 1},
      {"mode 4 past the window", 4, 61000, 0, 60000, 60000, 2},
  };
  for (const Case& c : cases) {
    PositionResolver r;
    r.setRequest(kNone, c.offsetMs, c.mode, c.baseMs, kNone, kNone);
    r.setStaticWindow(60000, 0, kNone);
    r.setPlayStart(c.playStart);
    int32_t mode = -1, code = -1;
    EXPECT_EQ(r.state(mode, code), c.wantRelative) << c.name;
    EXPECT_EQ(mode, c.mode) << c.name;
    EXPECT_EQ(code, c.wantCode) << c.name;
  }
  PositionResolver bounded;
  bounded.setRequest(kNone, 30000, 4, 0, kNone, ms(1030000));
  bounded.setStaticWindow(60000, 0, ms(1000000));
  bounded.setPlayStart(30000);
  EXPECT_EQ(bounded.boundCode(), 2);  // at the upper bound
}

TEST(PositionResolver, Queries) {
  PositionResolver r;
  for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(r.query(100, 200, kind), 0);
  r.setRequest(kNone, 0, 0, 0, kNone, kNone);
  r.setStartOffset(5000);
  r.setStaticWindow(60000, 0, kNone);
  for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(r.query(100, 200, kind), 0);  // not started
  r.setPlayStart(5000);
  EXPECT_EQ(r.query(1000, 0, 0), 1000);      // n - start position
  EXPECT_EQ(r.query(1000, 0, 1), -54000);    // n - length
  EXPECT_EQ(r.query(-90000, 0, 1), -60000);  // clamped to -length
  EXPECT_EQ(r.query(1000, 0, 3), 6000);
  EXPECT_EQ(r.query(-9000, 0, 4), 0);
  EXPECT_EQ(r.query(1000, 0, 2), 0);

  PositionResolver live;
  live.setRequest(kNone, -10000, 1, 0, kNone, kNone);
  live.setLiveWindow(120000, 0, 100000, kNone);
  live.setPlayStart(110000);
  EXPECT_EQ(live.query(0, 4242, 0), 4242);  // the stream's own value
  EXPECT_EQ(live.query(0, 100000, 1), -20000);
  EXPECT_EQ(live.query(0, 130000, 1), 0);
  EXPECT_EQ(live.query(0, -5, 3), 0);
  EXPECT_EQ(live.query(0, 0, 7), 0);

  // From the default start of a live window: kinds 0 and 3 count from the play start, kind 1
  // takes the stream's value; kinds 3 and 4 are not below the window's start.
  PositionResolver fromStart;
  fromStart.setRequest(kNone, 0, 0, 0, kNone, kNone);
  fromStart.setLiveWindow(60000, 0, 20000, kNone);
  fromStart.setPlayStart(20000);
  EXPECT_EQ(fromStart.query(5000, 0, 0), 5000);        // n - default start
  EXPECT_EQ(fromStart.query(5000, 0, 3), 25000);       // n
  EXPECT_EQ(fromStart.query(5000, 45000, 1), -15000);  // the stream's value from the end
  EXPECT_EQ(fromStart.query(-21000, 0, 0), -21000);
  EXPECT_EQ(fromStart.query(-21000, 0, 3), 0);
  EXPECT_EQ(fromStart.query(-21000, 0, 4), 0);
}

}  // namespace
