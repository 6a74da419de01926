// The conversion entry's scratch block: sized by the luma stride, kept while it fits, refused
// when the host cannot give it.
#include <gtest/gtest.h>

#include <cstdint>

#include "ConvertEntryFixture.h"

namespace colconv_test {
namespace {

// The scratch block follows the real row spacing: the same width with a longer luma stride
// gets a larger block (the probes write every scratch byte, which AddressSanitizer checks).
TEST_F(ConvertEntry, ScratchGrowsWithTheLumaStride) {
  g_touchScratch = true;
  const Picture dst = packed("YUY2", 64, 4, 2);
  convertOnce(dst, planar("YV12", 64, 4, true, 1, 64, 32));
  EXPECT_EQ(context_->scratchSize, 55u * 64);
  convertOnce(dst, planar("YV12", 64, 4, true, 1, 4096, 32));
  EXPECT_GE(context_->scratchSize, 55u * 4096);
  convertOnce(dst, planar("YV12", 64, 4, true, 1, -8192, 32));
  EXPECT_GE(context_->scratchSize, 55u * 8192);
  uint8_t* const block = context_->scratch;
  convertOnce(packed("YUY2", 640, 4, 2), planar("YV12", 640, 4, true, 1, 1024, 512));
  EXPECT_EQ(context_->scratch, block);  // a wider picture that fits keeps the block

  ColourConverter* banded = makeContext(4);
  const Picture bgr4 = packed("BGR4", 1024, 1024, 4);
  for (int32_t stride : {1024, 8192}) {
    ASSERT_EQ(convert(banded, bgr4, planar("YV16", 1024, 1024, false, 1, stride, 512)), 1);
    EXPECT_EQ(takeCalls().size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_GE(banded->slots[i].scratchSize, 51u * stride);
  }
}

TEST_F(ConvertEntry, AScratchBlockTooLargeForTheHostIsRefused) {
  const Picture dst = packed("YUY2", 64, 1, 2);
  Picture src = planar("YV12", 64, 1, true, 1);
  src.desc.stride[0] = INT32_MIN;  // the entry reads no row of it
  EXPECT_EQ(colconv_convert(context_, &dst.desc, &src.desc, 0), 0);
  EXPECT_EQ(context_->scratch, nullptr);
  EXPECT_EQ(context_->scratchSize, 0u);
  EXPECT_TRUE(takeCalls().empty());
  convertOnce(dst, planar("YV12", 64, 1, true, 1));
}

}  // namespace
}  // namespace colconv_test
