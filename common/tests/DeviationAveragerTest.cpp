#include "common/DeviationAverager.h"

#include <gtest/gtest.h>

TEST(DeviationAverager, MovesToTheDeviatingMeanWhenTheyAreEnough) {
  DeviationAverager zero(0, 5, 10, 50);
  zero.addSample(4);
  zero.addSample(-6);  // with average 0 only the absolute distance counts
  zero.addSample(6);
  EXPECT_TRUE(zero.update());
  EXPECT_DOUBLE_EQ(0, zero.average());  // (-6 + 6) / 2

  DeviationAverager avg(100, 5, 10, 50);
  avg.addSample(108);  // 8 away: absolute passes, 8% fails
  avg.addSample(120);
  EXPECT_TRUE(avg.update());  // one of two samples deviated: 50% is enough
  EXPECT_DOUBLE_EQ(120, avg.average());
  for (double x : {121.0, 119.0, 200.0}) avg.addSample(x);
  EXPECT_FALSE(avg.update());  // one of three is not
  EXPECT_DOUBLE_EQ(120, avg.average());
  EXPECT_FALSE(avg.update());  // counts started again
}
