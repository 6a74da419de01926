// Sample aspect ratios of aspect_ratio_idc (ITU-T H.264 Table E-1).
#pragma once

#include <cstdint>

constexpr int32_t kH264ExtendedSar = 255;

// The sample aspect ratio of aspect_ratio_idc 1 to 16 into *width : *height, returning 1;
// 0 (nothing written) for 0 (unspecified), Extended_SAR (the VUI carries the ratio) and the
// reserved values.
int32_t h264_sample_aspect_ratio(int32_t aspectRatioIdc, int32_t* width, int32_t* height);
