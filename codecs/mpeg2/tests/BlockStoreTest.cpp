// Clear, put and add at every level: the clamping cases, and every level against plain through
// the kernel check with guard bytes around the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "codectest/KernelCheck.h"
#include "mpeg2/Mpeg2Kernels.h"

namespace {

using StoreSig = void(const int16_t*, uint8_t*, int32_t);
using ClearSig = void(int16_t*);

struct alignas(16) Coefficients {
  int16_t v[64];
};

TEST(Mpeg2BlockStore, PutAndAddClampAtEveryLevel) {
  for (int level = 0; level < kMpvBlockLevels; ++level) {
    Coefficients c;
    for (int i = 0; i < 64; ++i) c.v[i] = static_cast<int16_t>(i % 2 ? 300 : -5);
    alignas(16) uint8_t d[8 * 16];
    mpv_put_table[level](c.v, d, 16);
    EXPECT_EQ(d[0], 0) << level;
    EXPECT_EQ(d[1], 255) << level;
    EXPECT_EQ(d[7 * 16 + 7], 255) << level;

    for (int i = 0; i < 64; ++i) c.v[i] = static_cast<int16_t>(i % 2 ? 200 : -150);
    for (uint8_t& b : d) b = 100;
    mpv_add_table[level](c.v, d, 16);
    EXPECT_EQ(d[0], 0) << level;
    EXPECT_EQ(d[1], 255) << level;
    EXPECT_EQ(d[8], 100) << level;  // outside the 8 x 8 area

    // The plain transform's DC-only block of -2048 gives -256: put stores 0, add clamps to 0.
    for (int16_t& v : c.v) v = -256;
    mpv_put_table[level](c.v, d, 16);
    EXPECT_EQ(d[3 * 16 + 4], 0);
    for (uint8_t& b : d) b = 255;
    mpv_add_table[level](c.v, d, 16);
    EXPECT_EQ(d[3 * 16 + 4], 0);
  }
}

kernelcheck::Exerciser<StoreSig> storeExerciser() {
  kernelcheck::Exerciser<StoreSig> ex;
  ex.trials = 64;
  ex.prepare = [](kernelcheck::Arena& a) -> kernelcheck::Exerciser<StoreSig>::Call {
    kernelcheck::Rng& rng = a.rng();
    const int stride = rng.pick({8, 16, 24, 64});
    kernelcheck::Area& coefficients = a.buffer("coefficients", 128);
    coefficients.fill(kernelcheck::randomFill(rng), rng);
    // Residuals as the transform makes them (-2048..2047 mostly, sometimes extreme values).
    int16_t* v = coefficients.as<int16_t>();
    const int range = rng.pick({300, 600, 4096});
    for (int i = 0; i < 64; ++i) v[i] = static_cast<int16_t>(rng.uniform(-range, range));
    kernelcheck::Area& dst = a.plane("picture", 8, stride, {}, kernelcheck::Placement{8, 0});
    dst.fill(kernelcheck::randomFill(rng), rng);
    dst.compare(8, 8);
    return [stride, &coefficients, &dst](const std::function<StoreSig>& kernel) {
      kernel(coefficients.as<int16_t>(), dst.origin(), stride);
    };
  };
  return ex;
}

TEST(Mpeg2BlockStore, EveryLevelMatchesPlainInTheKernelCheck) {
  kernelcheck::Outcome all = kernelcheck::checkFamily<StoreSig>(
      "mpv_put_table", {mpv_put_table[0], mpv_put_table[1], mpv_put_table[2]},
      [](int) { return storeExerciser(); });
  all.add(kernelcheck::checkFamily<StoreSig>("mpv_add_table",
                                             {mpv_add_table[0], mpv_add_table[1], mpv_add_table[2]},
                                             [](int) { return storeExerciser(); }));

  kernelcheck::Exerciser<ClearSig> clear;
  clear.prepare = [](kernelcheck::Arena& a) -> kernelcheck::Exerciser<ClearSig>::Call {
    kernelcheck::Area& block = a.buffer("coefficients", 128);
    block.fill(kernelcheck::randomFill(a.rng()), a.rng());
    block.compare(1, 128);
    return [&block](const std::function<ClearSig>& kernel) { kernel(block.as<int16_t>()); };
  };
  all.add(kernelcheck::checkFamily<ClearSig>(
      "mpv_clear_table",
      {mpv_clear_table[0], mpv_clear_table[1], mpv_clear_table[2], mpv_clear_table[3]},
      [&](int) { return clear; }));
  EXPECT_TRUE(all) << all.report;
  EXPECT_EQ(all.comparisons, 2 + 2 + 3) << all.summary();
}

TEST(Mpeg2BlockStore, ClearZeroesAllSixtyFourValues) {
  for (int level = 0; level < kMpvClearLevels; ++level) {
    Coefficients c;
    for (int16_t& v : c.v) v = 0x1234;
    mpv_clear_table[level](c.v);
    for (int16_t v : c.v) EXPECT_EQ(v, 0) << level;
  }
}

}  // namespace
