// The conversion entry refuses what it cannot convert: unknown or unsupported formats, sizes
// and strides, and pairs whose kernel is missing.
#include <gtest/gtest.h>

#include <array>

#include "ConvertEntryFixture.h"

namespace colconv_test {
namespace {

TEST_F(ConvertEntry, RefusesWhatItCannotConvert) {
  struct Case {
    const char* what;
    Picture dst, src;
  };
  Case cases[] = {
      {"unknown source FourCC", packed("YUY2", 64, 4, 2), planar("NV12", 64, 4, true, 1)},
      {"unknown destination FourCC", packed("EXTP", 64, 4, 2), planar("YV12", 64, 4, true, 1)},
      {"packed source", packed("BGR4", 64, 4, 4), packed("YUY2", 64, 4, 2)},
      {"semi-planar source", packed("BGR4", 64, 4, 4), planar("P010", 64, 4, true, 2)},
      {"destination index above 22", planar("W210", 64, 4, false, 2),
       planar("YV16", 64, 4, false, 1)},
      {"width below 16", packed("BGR4", 15, 4, 4), planar("YV12", 15, 4, true, 1)},
      {"destination narrower", packed("BGR4", 63, 4, 4), planar("YV12", 64, 4, true, 1)},
      {"destination lower", packed("BGR4", 64, 3, 4), planar("YV12", 64, 4, true, 1)},
      {"luma stride below a row", packed("BGR4", 64, 4, 4), planar("YV12", 64, 4, true, 1, 32, 32)},
      {"deep luma stride below a row", packed("BGR4", 64, 4, 4),
       planar("W210", 64, 4, false, 1, 64, 64)},
  };
  for (Case& c : cases) {
    EXPECT_EQ(colconv_convert(context_, &c.dst.desc, &c.src.desc, 0), 0) << c.what;
    EXPECT_EQ(context_->scratch, nullptr) << c.what;
  }
  EXPECT_TRUE(takeCalls().empty());
  // The smallest accepted picture, and a destination larger than the source.
  convertOnce(packed("BGR4", 16, 1, 4), planar("YV12", 16, 1, true, 1));
  convertOnce(packed("BGR4", 100, 9, 4), planar("W210", 64, 4, false, 2));
}

TEST_F(ConvertEntry, RefusesAPairWhoseKernelIsMissing) {
  std::array<ConvertKernel, kColconvKernelCount> holes = kProbes;
  holes[colconv_kernel_index(kLevelSse2, 1, kColconvBGR4, kModeProgressive)] = nullptr;
  context_->kernels = holes.data();
  EXPECT_EQ(convert(context_, packed("BGR4", 64, 4, 4), planar("YV16", 64, 4, false, 1), 0), 0);
  EXPECT_EQ(convert(context_, packed("BGR4", 64, 4, 4), planar("YV12", 64, 4, true, 1), 0), 1);
}

}  // namespace
}  // namespace colconv_test
