// Sizes of the decoder's fixed tables, and so the largest pictures it takes. Activation
// refuses a sequence whose pictures exceed them (H264Activation.h).
#pragma once

#include <cstdint>

// Map units (macroblocks) per picture: the slice-group map of a picture parameter set holds
// one byte per map unit. 36864 is MaxFS of levels 5.1 and 5.2, e.g. 4096 x 2304 or, upright,
// 2304 x 4096.
constexpr int32_t kH264MaxMapUnits = 36864;
constexpr int32_t kH264MaxFrameMbs = kH264MaxMapUnits;
// Picture width and frame height in macroblocks (4096 samples each).
constexpr int32_t kH264MaxWidthMbs = 256;
constexpr int32_t kH264MaxHeightMbs = 256;
