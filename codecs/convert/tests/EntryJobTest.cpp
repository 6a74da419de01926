// The job the conversion entry hands its kernel: the mode and field parity from the flags, the
// planes in the destination's order with their strides, depths and scratch rows.
#include <gtest/gtest.h>

#include <tuple>

#include "ConvertEntryFixture.h"

namespace colconv_test {
namespace {

TEST_F(ConvertEntry, ModesFromFlags) {
  const std::tuple<uint32_t, int, uint32_t> cases[] = {
      {0x000, 0, 0}, {0x100, 1, 0}, {0x101, 2, 0}, {0x401, 2, 1}, {0x400, 0, 0},
      {0x300, 5, 0}, {0x200, 4, 0}, {0xA00, 4, 0}, {0x900, 6, 0}, {0x800, 6, 0},
      {0x102, 3, 0}, {0x003, 0, 0}, {0x103, 1, 0}, {0x1000, 0, 0}};
  const Picture dst = packed("YUY2", 64, 4, 2), src = planar("YV12", 64, 4, true, 1);
  for (const auto& [flags, mode, parity] : cases) {
    const KernelCall call = convertOnce(dst, src, flags);
    EXPECT_EQ(call.mode(), mode) << std::hex << flags;
    EXPECT_EQ(call.job.fieldParity, parity) << std::hex << flags;
  }
}

TEST_F(ConvertEntry, HandsTheChromaPlanesOverInTheDestinationsOrder) {
  // Distinct chroma strides show that each stride stays with its plane.
  const Picture yv12 = planar("YV12", 64, 4, true, 1, 64, 96);
  Picture i420 = planar("I420", 64, 4, true, 1, 64, 96);
  i420.desc.stride[2] = 128;
  const uint8_t* cr = yv12.desc.plane[1];
  const uint8_t* cb = yv12.desc.plane[2];

  KernelCall call = convertOnce(planar("YV12", 64, 4, true, 1), yv12);
  EXPECT_EQ(call.job.srcPlane[1], cr);
  EXPECT_EQ(call.job.srcPlane[2], cb);
  call = convertOnce(planar("I420", 64, 4, true, 1), yv12);
  EXPECT_EQ(call.job.srcPlane[1], cb);
  EXPECT_EQ(call.job.srcPlane[2], cr);
  call = convertOnce(packed("BGR4", 64, 4, 4), yv12);
  EXPECT_EQ(call.job.srcPlane[1], cb);
  EXPECT_EQ(call.job.srcPlane[2], cr);

  // An I420 source is read in its own order: Cb in plane 1.
  call = convertOnce(packed("BGR4", 64, 4, 4), i420);
  EXPECT_EQ(call.job.srcPlane[1], i420.desc.plane[1]);
  EXPECT_EQ(call.job.srcStride[1], 96);
  EXPECT_EQ(call.job.srcPlane[2], i420.desc.plane[2]);
  EXPECT_EQ(call.job.srcStride[2], 128);
  call = convertOnce(planar("YV12", 64, 4, true, 1), i420);
  EXPECT_EQ(call.job.srcPlane[1], i420.desc.plane[2]);
  EXPECT_EQ(call.job.srcStride[1], 128);
}

TEST_F(ConvertEntry, FillsTheJob) {
  const Picture src = planar("W210", 64, 6, false, 2);
  const Picture dst = packed("v210", 64, 6, 4, 256);
  const KernelCall call = convertOnce(dst, src, 0x401);
  EXPECT_EQ(call.srcClass(), 1);
  EXPECT_EQ(call.dstIndex(), kColconvV210);
  const ConvertJob& job = call.job;
  EXPECT_EQ(job.width, 64);
  EXPECT_EQ(job.height, 6);
  EXPECT_EQ(job.srcPlane[0], src.desc.plane[0]);
  EXPECT_EQ(job.dstPlane[0], dst.desc.plane[0]);
  EXPECT_EQ(job.dstStride[0], 256);
  EXPECT_EQ(job.srcDepth, 10);
  EXPECT_EQ(job.dstDepth, 10);
  EXPECT_EQ(job.dstBitsPerPixel, 32u);
  EXPECT_EQ(job.reserved, 0u);
  const int64_t span = src.desc.stride[0];
  for (int k = 0; k < 3; ++k) EXPECT_EQ(job.mixRow[k], context_->scratch + k * span);
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(job.tempRow[i], context_->scratch + 3 * span + 4 * i * span);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context_->scratch) % 16, 0u);
  EXPECT_EQ(convertOnce(dst, planar("W010", 64, 6, true, 2)).srcClass(), 0);
  EXPECT_EQ(convertOnce(dst, planar("I420", 64, 6, true, 1)).srcClass(), 0);
  EXPECT_EQ(convertOnce(dst, planar("I422", 64, 6, false, 1)).srcClass(), 1);
}

}  // namespace
}  // namespace colconv_test
