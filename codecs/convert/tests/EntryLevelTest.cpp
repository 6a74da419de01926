// The conversion entry chooses the widest SIMD level that the pictures' widths, strides and
// plane alignments and the processor word allow.
#include <gtest/gtest.h>

#include <utility>

#include "ConvertEntryFixture.h"

namespace colconv_test {
namespace {

TEST_F(ConvertEntry, ChoosesTheWidestLevelThePicturesAllow) {
  struct Case {
    const char* what;
    Picture dst, src;
    int level;
  };
  Case cases[] = {
      {"width 24", packed("BGR4", 24, 2, 4, 128), planar("YV12", 24, 2, true, 1, 64, 32),
       kLevelMmx},
      {"width 48", packed("BGR4", 48, 2, 4, 256), planar("YV12", 48, 2, true, 1, 64, 32),
       kLevelMmxExt},
      {"width 64, aligned", packed("BGR4", 64, 2, 4), planar("YV12", 64, 2, true, 1), kLevelSse2},
      {"width 64, a chroma plane off by 4", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 32, {0, 0, 4}), kLevelPlain},
      {"width 64, a chroma plane off by 8", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 32, {0, 8, 0}), kLevelMmxExt},
      {"width 64, chroma stride 48", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 48), kLevelMmxExt},
      {"width 64, chroma stride 40", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 40), kLevelMmx},
      {"destination stride 264", packed("BGR4", 64, 2, 4, 264), planar("YV12", 64, 2, true, 1),
       kLevelMmx},
      {"destination off by 8", packed("BGR4", 64, 2, 4, 256, 8), planar("YV12", 64, 2, true, 1),
       kLevelMmxExt},
      {"width 20", packed("BGR4", 20, 2, 4), planar("YV12", 20, 2, true, 1), kLevelPlain},
      {"R24C at width 64", packed("R24C", 64, 2, 3, 192), planar("YV12", 64, 2, true, 1),
       kLevelSse2},
      {"R24C at width 48", packed("R24C", 48, 2, 3, 192), planar("YV12", 48, 2, true, 1),
       kLevelPlain},
      {"R32C at width 24", packed("R32C", 24, 2, 4, 128), planar("YV12", 24, 2, true, 1),
       kLevelPlain},
      // Only plane 0 of a packed picture counts.
      {"negative strides", packed("YUY2", 64, 2, 2, 128, 0, true),
       planar("YV16", 64, 2, false, 1, 64, 32, {}, true), kLevelSse2},
  };
  for (const Case& c : cases) EXPECT_EQ(convertOnce(c.dst, c.src).level(), c.level) << c.what;

  const Picture dst = packed("BGR4", 64, 2, 4), src = planar("YV12", 64, 2, true, 1);
  const std::pair<uint32_t, int> features[] = {{0x0001 | 0x0020 | 0x0200, kLevelMmxExt},
                                               {0x0001 | 0x0020, kLevelMmx},
                                               {0x0001, kLevelPlain},
                                               {0, kLevelPlain}};
  for (const auto& [word, level] : features) {
    context_->cpuFeatures = word;
    EXPECT_EQ(convertOnce(dst, src).level(), level) << std::hex << word;
  }
}

}  // namespace
}  // namespace colconv_test
