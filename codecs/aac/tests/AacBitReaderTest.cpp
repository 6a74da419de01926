#include <gtest/gtest.h>

#include "AacBitReader.h"

namespace sentrava::aac {
namespace {

TEST(AacBitReader, ReadPastEndYieldsOnesAndSetsOverrun) {
  const std::uint8_t data[] = {0xA5};
  AacBitReader r;
  ASSERT_EQ(r.setBuffer(data, 1), 0);
  EXPECT_EQ(r.read(12), 0xA5Fu);
  EXPECT_TRUE(r.isOverrun());
  r.restore();
  EXPECT_FALSE(r.isOverrun());
}

}  // namespace
}  // namespace sentrava::aac
