#include "convert/PixelFormats.h"

#include "convert/VideoPictureDesc.h"

namespace {

struct FourccEntry {
  uint32_t fourcc;
  int32_t index;
};

constexpr uint32_t fcc(const char (&s)[5]) { return colconv_fourcc(s[0], s[1], s[2], s[3]); }

constexpr FourccEntry kFourccs[] = {
    {fcc("I420"), 0},  {fcc("YV12"), 0},  {fcc("I422"), 1},  {fcc("YV16"), 1},  {fcc("UYVY"), 3},
    {fcc("UyVy"), 4},  {fcc("YUY2"), 5},  {fcc("YUYV"), 5},  {fcc("YuYv"), 6},  {fcc("VUYA"), 7},
    {fcc("AYUV"), 8},  {fcc("BGR4"), 9},  {fcc("BGRA"), 9},  {fcc("R32C"), 10}, {fcc("ARGB"), 11},
    {fcc("argb"), 11}, {fcc("BGR3"), 12}, {fcc("R565"), 13}, {fcc("R555"), 14}, {fcc("P210"), 15},
    {fcc("P216"), 16}, {fcc("Y210"), 17}, {fcc("Y216"), 18}, {fcc("P010"), 19}, {fcc("P016"), 20},
    {fcc("v210"), 21}, {fcc("R24C"), 22}, {fcc("W009"), 23}, {fcc("W010"), 24}, {fcc("W011"), 25},
    {fcc("W012"), 26}, {fcc("W209"), 27}, {fcc("W210"), 28}, {fcc("W211"), 29}, {fcc("W212"), 30},
};
static_assert(sizeof(kFourccs) / sizeof(kFourccs[0]) == 35);

}  // namespace

int32_t colconv_fourcc_index(uint32_t fourcc) {
  for (const FourccEntry& e : kFourccs) {
    if (e.fourcc == fourcc) return e.index;
  }
  return -1;
}

const uint8_t colconv_format_bits[kColconvFormatCount] = {
    12, 16, 12, 16, 16, 16, 16, 32, 32, 32, 32, 32, 24, 16, 16, 32,
    32, 32, 32, 24, 24, 32, 24, 24, 24, 24, 24, 32, 32, 32, 32,
};

const uint8_t colconv_format_depth[kColconvFormatCount] = {
    8,  8,  8,  8,  8,  8,  8, 8, 8,  8,  8,  8, 8,  6,  5,  10,
    16, 10, 16, 10, 16, 10, 8, 9, 10, 11, 12, 9, 10, 11, 12,
};
