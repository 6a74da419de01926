#include "common/RegionRecord.h"

#include <gtest/gtest.h>

TEST(RegionRecord, AreaAspectBytesAndScaling) {
  RegionRecord region;
  region.second = Rect(0, 0, 16, 9);
  region.bytes[0] = 200, region.bytes[3] = 100;
  EXPECT_EQ(144, region.secondArea());
  EXPECT_DOUBLE_EQ(16.0 / 9.0, region.secondAspect());
  EXPECT_EQ(300, region.byteSum());
  region.scale(2);
  EXPECT_EQ(Rect(0, 0, 32, 18), region.second);
  region.zero();
  EXPECT_EQ(0, region.byteSum());
}
