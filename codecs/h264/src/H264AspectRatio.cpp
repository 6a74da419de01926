#include "H264AspectRatio.h"

namespace {

struct Ratio {
  int16_t width;
  int16_t height;
};

// ITU-T H.264 Table E-1, aspect_ratio_idc 1 to 16.
constexpr Ratio kTableE1[16] = {{1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                {160, 99}, {4, 3},   {3, 2},   {2, 1}};

}  // namespace

int32_t h264_sample_aspect_ratio(int32_t idc, int32_t* width, int32_t* height) {
  if (idc < 1 || idc > 16) return 0;
  *width = kTableE1[idc - 1].width;
  *height = kTableE1[idc - 1].height;
  return 1;
}
