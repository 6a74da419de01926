#include "common/Rect.h"

#include <gtest/gtest.h>

TEST(Rect, ScalesRoundingHalvesAwayFromZero) {
  EXPECT_EQ(Rect(1, 1, 2, 2), Rect(1, 1, 3, 3).scaled(0.5f));
  EXPECT_EQ(Rect(-1, -2, 0, 0), Rect(-1, -3, 0, 0).scaled(0.5f));
  Rect r(1, 2, 3, 4);
  r += Rect(1, 1, 1, 1);
  EXPECT_EQ(Rect(2, 3, 4, 5), r);
  EXPECT_EQ(Rect(1, 1, 1, 1), r - Rect(1, 2, 3, 4));
  EXPECT_TRUE(r != Rect());
}
