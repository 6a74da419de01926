// The choice of the kernel levels from the processor word, and its override through the colour
// converter's detection (colconv_detect_cpu), 3DNow! included.
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/CpuFeatures.h"
#include "mpeg2/Mpeg2Kernels.h"

namespace {

struct LevelCase {
  const char* processor;
  uint32_t word;
  MpvKernelLevels want;  // idct, clear, block, mc
};

TEST(Mpeg2KernelLevels, ProcessorWordsChooseTheirLevels) {
  const LevelCase cases[] = {
      {"no detection", 0, {0, 0, 0, 0}},
      {"plain", 0x1, {0, 0, 0, 0}},
      {"MMX", 0x21, {1, 1, 1, 1}},
      {"MMX and SSE", 0x621, {2, 2, 1, 2}},
      {"K6-2 (MMX, 3DNow!)", 0xA1, {3, 1, 1, 3}},
      {"Athlon (MMX ext, 3DNow!)", 0x3A1, {3, 2, 1, 3}},
      {"SSE2", 0x2621, {4, 3, 2, 4}},
      {"AMD with 3DNow! and SSE2", 0x27A1, {4, 3, 2, 4}},
      {"SSE3", 0xA621, {4, 3, 2, 5}},
  };
  for (const LevelCase& c : cases) {
    const MpvKernelLevels got = mpv_kernel_levels_for(c.word);
    EXPECT_EQ(got.idct, c.want.idct) << c.processor;
    EXPECT_EQ(got.clear, c.want.clear) << c.processor;
    EXPECT_EQ(got.block, c.want.block) << c.processor;
    EXPECT_EQ(got.mc, c.want.mc) << c.processor;
  }
}

TEST(Mpeg2KernelLevels, TheOverrideReachesEveryLevelThroughDetection) {
  const uint32_t detected = colconv_detect_cpu();
  const uint32_t words[] = {0x1, 0x21, 0x621, 0xA1, 0x2621, 0xA621};
  const int mcLevels[] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 6; ++i) {
    colconv_set_cpu_feature_override(words[i]);
    EXPECT_EQ(mpv_kernel_levels_for(colconv_detect_cpu()).mc, mcLevels[i]) << std::hex << words[i];
  }
  colconv_set_cpu_feature_override(0);
  EXPECT_EQ(colconv_detect_cpu(), detected);
}

}  // namespace
