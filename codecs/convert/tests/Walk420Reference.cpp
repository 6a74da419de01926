#include "Walk420Reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ConvertPlan.h"
#include "codectest/GuardedBuffer.h"
#include "convert/PixelFormats.h"

namespace colconv_test {

uint32_t flagsOfMode(int mode) {
  switch (mode) {
    case 1: return kColconvFlagInterlaced;
    case 2: return kColconvFlagInterpolateField;
    case 3: return kColconvFlagBlendLines;
    case 4: return kColconvFlagFilterChroma;
    case 5: return kColconvFlagFilterChroma | kColconvFlagInterlaced;
    case 6: return kColconvFlagSwapFields;
    default: return 0;
  }
}

namespace {

// The chroma row of interlaced 4:2:0 for luma row y: 2 * (y div 4) + (y mod 2).
int fieldChromaRow(int y) { return 2 * (y / 4) + y % 2; }

// Interlaced rows (modes 1 and 6 read the same rows): the groups, the two-row tail sharing the
// last chroma row, and for odd heights the last one or three rows, the first of them with the
// last group's second-field chroma row (row 0 without a group).
RowSource interlacedSource(int y, int height) {
  const int q = height / 4;
  RowSource r;
  r.written = true;
  r.luma = y;
  if (y < 4 * q) {
    r.chroma = fieldChromaRow(y);
  } else if (height % 4 == 2) {
    r.chroma = 2 * q;
  } else if (y == 4 * q) {
    r.chroma = q > 0 ? 2 * q - 1 : 0;
  } else {
    r.chroma = fieldChromaRow(y);  // rows 4q + 1 and 4q + 2 of a height 4q + 3
  }
  return r;
}

// Mode 4 edge rows: rows c - 1 and c - 2 above the plane take row 0, row c - 3 takes row 1; rows
// c + 1 to c + 3 below the last row L take row L; a plane of one row serves every tap.
int progressiveEdge(int c, int offset, int lastRow) {
  if (lastRow == 0) return 0;
  const int t = c + offset;
  if (t >= 0 && t <= lastRow) return t;
  if (t > lastRow) return lastRow;
  switch (offset) {
    case -1:
    case -2: return 0;
    default: return 1;  // c - 3
  }
}

// Mode 5 edge rows: by the parity of the offset from c (even: first field); above the plane the
// first row of the tap's field, below it row L for an odd offset and L - 1 for an even one.
int interlacedEdge(int c, int offset, int lastRow) {
  if (lastRow == 0) return 0;
  const int t = c + offset;
  const bool secondField = std::abs(offset) % 2 == 1;
  if (t < 0) return secondField ? 1 : 0;
  if (t > lastRow) return secondField ? lastRow : lastRow - 1;
  return t;
}

}  // namespace

std::vector<RowSource> referenceRows(int mode, int height) {
  std::vector<RowSource> rows(size_t(std::max(height, 0)));
  const int lastChroma = (height + 1) / 2 - 1;
  for (int d = 0; d < height; ++d) {
    RowSource& r = rows[size_t(d)];
    switch (mode) {
      case 0:
        if (d < height / 2 * 2) r = RowSource{true, d, d / 2};
        break;
      case 1: r = interlacedSource(d, height); break;
      case 6: {
        // Within whole pairs (the groups and a two-row tail) destination row d holds source row
        // d xor 1; the rows of an odd tail stay in place.
        const bool paired = d < height / 4 * 4 || height % 4 == 2;
        r = interlacedSource(paired ? d ^ 1 : d, height);
        break;
      }
      case 4: {
        const int c = d / 2;
        // Even rows: c - 3 .. c + 2; odd rows mirrored about c.
        const int even[6] = {-3, -2, -1, 0, 1, 2};
        r = RowSource{true, d, -1, true};
        for (int s = 0; s < 6; ++s)
          r.window[size_t(s)] = progressiveEdge(c, d % 2 ? -even[s] : even[s], lastChroma);
        break;
      }
      case 5: {
        const int c = 2 * (d / 4);
        static const int offsets[4][6] = {{-6, -4, -2, 0, 2, 4},
                                          {5, 3, 1, -1, -3, -5},
                                          {-4, -2, 0, 2, 4, 6},
                                          {7, 5, 3, 1, -1, -3}};
        r = RowSource{true, d, -1, true};
        for (int s = 0; s < 6; ++s)
          r.window[size_t(s)] = interlacedEdge(c, offsets[d % 4][s], lastChroma);
        break;
      }
      default: break;
    }
  }
  return rows;
}

uint8_t referenceFilter(const std::array<int, 6>& s) {
  auto sat = [](int x) { return std::clamp(x, 0, 65535); };
  const int first = sat(sat(3 * s[0] + 67 * s[2]) - 16 * s[1]);
  const int second = sat(sat(227 * s[3] + 7 * s[5]) - 32 * s[4]);
  return uint8_t(std::min(255, sat(sat(first + second) + 128) >> 8));
}

Samples8 samplesOf(const Picture& source, int depth) {
  const VideoPictureDesc& d = source.desc;
  Samples8 s;
  s.width = int(d.width);
  s.height = d.height;
  const bool cbFirst = d.fourcc == fcc("I420");
  const int cbPlane = cbFirst ? 1 : 2, crPlane = cbFirst ? 2 : 1;
  auto sample = [&](int plane, int row, int x) -> uint8_t {
    const uint8_t* p = d.plane[plane] + std::ptrdiff_t(row) * d.stride[plane];
    if (depth == 8) return p[x];
    const int v = p[2 * x] | p[2 * x + 1] << 8;
    return uint8_t(std::min(255, (v + (1 << (depth - 9))) >> (depth - 8)));
  };
  const int chromaRows = (s.height + 1) / 2, half = s.width / 2;
  for (int r = 0; r < s.height; ++r)
    for (int x = 0; x < s.width; ++x) s.y.push_back(sample(0, r, x));
  for (int c = 0; c < chromaRows; ++c)
    for (int k = 0; k < half; ++k) {
      s.u.push_back(sample(cbPlane, c, k));
      s.v.push_back(sample(crPlane, c, k));
    }
  return s;
}

int bytesPerPixelOf(int dstIndex) {
  switch (dstIndex) {
    case kColconvVUYA:
    case kColconvAYUV:
    case kColconvBGR4:
    case kColconvR32C:
    case kColconvARGB: return 4;
    case kColconvBGR3:
    case kColconvR24C: return 3;
    default: return 2;
  }
}

namespace {

int clip8(int x) { return std::clamp(x, 0, 255); }

struct PixelRgb {
  int r, g, b;
};

// BT.601 limited range to full-range RGB.
PixelRgb limitedRangeRgb(int Y, int cb, int cr) {
  const int y = Y - 16, u = cb - 128, v = cr - 128;
  return {clip8((19077 * y + 26149 * v + 8192) >> 14),
          clip8((19077 * y - 6419 * u - 13320 * v + 8192) >> 14),
          clip8((9539 * y + 16525 * u + 4096) >> 13)};
}

// The luma's range kept; the plain green, or the SIMD levels' green.
PixelRgb keptRangeRgb(int Y, int cb, int cr, bool simdGreen) {
  const int u = cb - 128, v = cr - 128;
  const int green = simdGreen ? Y + ((8192 - 11437 * v - 5506 * u) >> 14)
                              : Y - ((11437 * v + 5506 * u + 8192) >> 14);
  return {clip8(Y + ((22463 * v + 8192) >> 14)), clip8(green),
          clip8(Y + ((28378 * u + 8192) >> 14))};
}

void putRgb(int dstIndex, PixelRgb c, uint8_t* p) {
  switch (dstIndex) {
    case kColconvBGR4:
    case kColconvR32C:
      p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 255;
      break;
    case kColconvARGB:
      p[0] = 255, p[1] = uint8_t(c.r), p[2] = uint8_t(c.g), p[3] = uint8_t(c.b);
      break;
    case kColconvBGR3:
    case kColconvR24C: p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r); break;
    case kColconvR565: {
      const int w = (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3;
      p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
      break;
    }
    case kColconvR555: {
      const int w = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
      p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
      break;
    }
    default: break;
  }
}

uint8_t legalLumaOf(uint8_t x) { return uint8_t(std::clamp<int>(x, 16, 235)); }
uint8_t legalChromaOf(uint8_t x) { return uint8_t(std::clamp<int>(x, 16, 240)); }

}  // namespace

void referencePair(int dstIndex, uint8_t y0, uint8_t y1, uint8_t cb, uint8_t cr, uint8_t* p,
                   bool simdGreen) {
  switch (dstIndex) {
    case kColconvYUY2: p[0] = y0, p[1] = cb, p[2] = y1, p[3] = cr; return;
    case kColconvUYVY: p[0] = cb, p[1] = y0, p[2] = cr, p[3] = y1; return;
    case kColconvYuYv:
      referencePair(kColconvYUY2, legalLumaOf(y0), legalLumaOf(y1), legalChromaOf(cb),
                    legalChromaOf(cr), p);
      return;
    case kColconvUyVy:
      referencePair(kColconvUYVY, legalLumaOf(y0), legalLumaOf(y1), legalChromaOf(cb),
                    legalChromaOf(cr), p);
      return;
    case kColconvAYUV:
      p[0] = 255, p[1] = y0, p[2] = cb, p[3] = cr, p[4] = 255, p[5] = y1, p[6] = cb, p[7] = cr;
      return;
    case kColconvVUYA:
      p[0] = cr, p[1] = cb, p[2] = y0, p[3] = 255, p[4] = cr, p[5] = cb, p[6] = y1, p[7] = 255;
      return;
    default: break;
  }
  const bool kept = dstIndex == kColconvR32C || dstIndex == kColconvR24C;
  const int bpp = bytesPerPixelOf(dstIndex);
  putRgb(dstIndex, kept ? keptRangeRgb(y0, cb, cr, simdGreen) : limitedRangeRgb(y0, cb, cr), p);
  putRgb(dstIndex, kept ? keptRangeRgb(y1, cb, cr, simdGreen) : limitedRangeRgb(y1, cb, cr),
         p + bpp);
}

std::vector<uint8_t> referenceConversion(int dstIndex, int mode, const Samples8& s,
                                         const std::vector<uint8_t>& before, int pairStep) {
  std::vector<uint8_t> out = before;
  const int bpp = bytesPerPixelOf(dstIndex);
  const size_t rowBytes = size_t(s.width) * bpp;
  // 4:4:4 destinations keep each chroma sample whole: their modes 4 and 5 are modes 0 and 1.
  const bool fourFourFour = dstIndex == kColconvAYUV || dstIndex == kColconvVUYA;
  const std::vector<RowSource> rows =
      referenceRows(fourFourFour && (mode == 4 || mode == 5) ? mode - 4 : mode, s.height);
  for (int d = 0; d < s.height; ++d) {
    const RowSource& r = rows[size_t(d)];
    if (!r.written || d / 2 % pairStep != 0) continue;
    uint8_t* row = out.data() + size_t(d) * rowBytes;
    for (int k = 0; k < s.width / 2; ++k) {
      uint8_t cb, cr;
      if (r.filtered) {
        std::array<int, 6> wu{}, wv{};
        for (int t = 0; t < 6; ++t)
          wu[size_t(t)] = s.cb(r.window[size_t(t)], k),
          wv[size_t(t)] = s.cr(r.window[size_t(t)], k);
        cb = referenceFilter(wu), cr = referenceFilter(wv);
      } else {
        cb = s.cb(r.chroma, k), cr = s.cr(r.chroma, k);
      }
      referencePair(dstIndex, s.luma(r.luma, 2 * k), s.luma(r.luma, 2 * k + 1), cb, cr,
                    row + size_t(2 * k) * bpp);
    }
  }
  return out;
}

const char* fourccOf(int dstIndex) {
  static const char* const names[23] = {"I420", "I422", "",     "UYVY", "UyVy", "YUY2",
                                        "YuYv", "VUYA", "AYUV", "BGR4", "R32C", "ARGB",
                                        "BGR3", "R565", "R555", "P210", "P216", "Y210",
                                        "Y216", "P010", "P016", "v210", "R24C"};
  return names[dstIndex];
}

std::vector<int> walkDestinations() {
  std::vector<int> d;
  for (int i = 3; i <= 14; ++i) d.push_back(i);
  d.push_back(22);
  return d;
}

Picture destinationFor(int dstIndex, uint32_t width, int32_t height, int32_t stride,
                       bool bottomUp) {
  return packed(fourccOf(dstIndex), width, height, bytesPerPixelOf(dstIndex), stride, 0, bottomUp);
}

void runKernel(int level, int dstIndex, int mode, const Picture& dst, const Picture& src,
               uint32_t flags) {
  static constexpr uint32_t kLevelCpu[4] = {0, kColconvCpuMmx, kColconvCpuMmx | kColconvCpuMmxExt,
                                            kColconvCpuMmx | kColconvCpuMmxExt | kColconvCpuSse2};
  ConvertPlan plan;
  VideoPictureDesc dstDesc = dst.desc;
  dstDesc.height = std::max(dst.desc.height, src.desc.height);
  if (flags == ~0u) flags = flagsOfMode(mode);
  ASSERT_TRUE(colconv_plan_conversion(dstDesc, src.desc, flags, kLevelCpu[level], 0, &plan));
  ASSERT_EQ(plan.mode, mode);
  ConvertJob job = plan.job;
  const size_t span = size_t(std::abs(src.desc.stride[0]));
  kernelcheck::GuardedBuffer scratch(55 * span);
  for (int k = 0; k < 3; ++k) job.mixRow[k] = scratch.data() + k * span;
  for (int i = 0; i < 13; ++i) job.tempRow[i] = scratch.data() + 3 * span + 4 * i * span;
  const ConvertKernel kernel =
      colconv_kernel_table[size_t(colconv_kernel_index(level, plan.srcClass, dstIndex, mode))];
  ASSERT_NE(kernel, nullptr);
  kernel(&job);
}

}  // namespace colconv_test
