// The frame pacer on a clock the test moves: staleness, the target rules, the spacing of
// sends, the periods without reports, and reports the page can get wrong.

#include "server/encoders/FramePacer.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

constexpr int64_t kSecond = 1000000;

struct PacerFixture : ::testing::Test {
  int64_t now = 5 * kSecond;
  PacerSource source;
  FramePacer pacer{&source, [this] { return now; }};

  PacerFixture() {
    source.values[0] = 7;    // echo
    source.values[1] = 720;  // height
    source.values[2] = 30;   // frames a second
  }
  // A report that matches the stream: C frames handled (A none) over `period` ms.
  PacerReport report(int32_t c, uint32_t period = 1000) const {
    PacerReport r;
    r.countC = c;
    r.period = period;
    r.acknowledgedIndex = source.sentCount - 8;  // no lag
    for (int i = 0; i < 3; ++i) r.echo[i] = source.values[i];
    return r;
  }
  // Two reports with d = 30 raise a target of 0 to 30.
  void reachThirty() {
    pacer.onReport(report(30));
    pacer.onReport(report(30));
    ASSERT_EQ(30, pacer.target());
  }
};

TEST_F(PacerFixture, StaleReportsChangeOnlyThePeriodAndTheReportTime) {
  struct Case {
    const char* what;
    PacerReport r;
  };
  PacerReport echo = report(20), rate = report(34), none = report(0), shortPeriod = report(20, 999),
              zero = report(20, 0), fine = report(33);
  echo.echo[0] = 8;
  const Case stale[] = {{"another echo", echo},
                        {"34 a second for 30", rate},
                        {"no frames", none},
                        {"a period under a second", shortPeriod},
                        {"a period of 0", zero}};
  for (const Case& c : stale) EXPECT_TRUE(pacer.isStale(c.r)) << c.what;
  EXPECT_FALSE(pacer.isStale(fine));  // up to three above the rate
  for (const Case& c : stale) {
    pacer.onReport(c.r);
    pacer.onReport(c.r);
    EXPECT_EQ(0, pacer.target()) << c.what;
    EXPECT_EQ(0, pacer.trend()) << c.what;
    EXPECT_EQ(int64_t{c.r.period} * 1000, pacer.period()) << c.what;
    EXPECT_EQ(now, pacer.reportTime()) << c.what;
    EXPECT_FALSE(source.periodStart) << c.what;  // the stream's period has not started
    EXPECT_TRUE(pacer.maySend()) << c.what;
  }
  // A report that holds starts the period: without a target, frames wait 1.3 periods.
  pacer.onReport(fine);
  EXPECT_EQ(now, source.periodStart);
  EXPECT_EQ(kSecond, source.periodLength);
  EXPECT_FALSE(pacer.maySend());
}

TEST_F(PacerFixture, TwoReportsAboveTheTargetWithoutTroubleSetItToTheAverage) {
  pacer.onReport(report(20));
  EXPECT_EQ(-1, pacer.trend());
  EXPECT_EQ(0, pacer.target());
  pacer.onReport(report(30));
  EXPECT_EQ(25, pacer.target());  // (20 + 30) / 2
  EXPECT_EQ(0, pacer.trend());
}

TEST_F(PacerFixture, LagOrTroubleSetTheAverageDPlusATenthOfA) {
  // The receiver is 12 frames behind: lag 4 each time, so d = C + 4.
  source.sentCount = 100;
  PacerReport lagging = report(20);
  lagging.acknowledgedIndex = 88;
  lagging.countA = 10;
  pacer.onReport(lagging);
  pacer.onReport(lagging);
  EXPECT_EQ(25, pacer.target());  // (2 x 10 x 0.1 + 2 x 24) x 0.5 = 25
  // Trouble: B of 4 over two reports, no lag.
  PacerReport troubled = report(31);
  troubled.countB = 2;
  troubled.countA = 1;
  pacer.onReport(troubled);
  pacer.onReport(troubled);
  EXPECT_EQ(31, pacer.target());  // (0.2 + 62) x 0.5 = 31.1, truncated
}

TEST_F(PacerFixture, WhileTheReceiverKeepsUpTheTargetFallsBySecondsOfThePeriod) {
  reachThirty();
  PacerReport easy = report(20, 2000);  // ten a second, B of 3 in all: no trouble
  easy.countB = 3;
  pacer.onReport(easy);
  EXPECT_EQ(30, pacer.target());
  PacerReport easier = report(20, 2000);
  pacer.onReport(easier);
  EXPECT_EQ(28, pacer.target());  // 30 - 2
}

TEST_F(PacerFixture, ATargetSpreadsTheSendsOverThePeriod) {
  reachThirty();
  EXPECT_EQ(33000, pacer.spacing());
  EXPECT_EQ(now, pacer.deadline());
  EXPECT_TRUE(pacer.maySend());   // at the deadline
  EXPECT_FALSE(pacer.maySend());  // the next is 33 ms on
  now += 32999;
  EXPECT_FALSE(pacer.maySend());
  now += 1;
  EXPECT_TRUE(pacer.maySend());
  // Without a report the pacing goes on from the next period start.
  const int64_t start = *pacer.reportTime();
  now = start + kSecond + 5;
  EXPECT_TRUE(pacer.maySend());
  EXPECT_EQ(start + kSecond, pacer.reportTime());
  EXPECT_EQ(start + kSecond + 33000, pacer.deadline());
}

TEST_F(PacerFixture, AboveAThousandFramesThereIsNoDeadline) {
  source.values[2] = 3000;
  pacer.onReport(report(1500));
  pacer.onReport(report(1500));
  ASSERT_EQ(1500, pacer.target());
  EXPECT_EQ(0, pacer.spacing());  // under a millisecond
  EXPECT_FALSE(pacer.deadline());
}

TEST_F(PacerFixture, WithoutATargetSendingWaitsForThePeriodAndThirtyPercent) {
  EXPECT_TRUE(pacer.maySend());  // no period yet
  pacer.onReport(report(20));
  ASSERT_EQ(0, pacer.target());
  EXPECT_FALSE(pacer.deadline());
  const int64_t start = now;
  now = start + 1300000;
  EXPECT_FALSE(pacer.maySend());
  now += 1;
  EXPECT_TRUE(pacer.maySend());
  EXPECT_TRUE(pacer.maySend());  // every call, until the next report
}

TEST_F(PacerFixture, ReportsAtTheEdgesOfTheirFieldsNeitherOverflowNorCrash) {
  source.sentCount = INT_MAX;
  source.values[2] = INT_MAX;
  PacerReport wild = report(INT_MAX, UINT_MAX);
  wild.countA = INT_MAX;
  wild.countB = INT_MAX;
  wild.acknowledgedIndex = INT_MIN;
  pacer.onReport(wild);
  pacer.onReport(wild);
  pacer.maySend();
  EXPECT_GE(pacer.target(), 0);
  PacerReport negative = report(INT_MIN, 1000);
  negative.countA = INT_MIN;
  pacer.onReport(negative);  // (A + C) wraps to 0: stale
  EXPECT_TRUE(pacer.isStale(negative));
  pacer.maySend();
}

}  // namespace
