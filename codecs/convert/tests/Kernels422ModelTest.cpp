// The 4:2:2 kernels of the packed YUV and RGB destinations against the model of
// Walk422Reference: every entry of source class 1 (destinations 3 to 14 and 22, modes 0 to 6,
// levels 0 to 3) on random pictures of widths 64 and 96 and many heights, both kept fields of
// mode 2, depths 8, 10 and 12, top-down and bottom-up; rows the schedule leaves keep their
// bytes, and no byte outside the pictures is read (AddressSanitizer on the guard bytes) or
// written. Then the worked rows and values of the schedules, and the x87 state after a
// conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "ConvertJob.h"
#include "Walk420Reference.h"
#include "Walk422Reference.h"
#include "codectest/KernelInputs.h"
#include "convert/PixelFormats.h"

namespace colconv_test {
namespace {

constexpr int kModelHeights[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 18, 20, 24, 33};

// (mode, fieldParity): every mode, mode 2 with both kept fields.
struct ModeCase {
  int mode, parity;
};
constexpr ModeCase kModeCases[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};

const char* sourceFourcc(int depth) { return depth == 8 ? "I422" : depth == 10 ? "W210" : "W212"; }

// A random planar 4:2:2 source of `depth` bits; strides as the SSE2 level needs them (multiples
// of 32), the two chroma planes' apart, tight otherwise, so a row outside a plane lies in its
// guard bytes.
Picture randomSource(int width, int height, int depth, bool bottomUp, uint32_t seed) {
  const int sb = depth == 8 ? 1 : 2;
  const int chromaStride = (width / 2 * sb + 31) / 32 * 32;
  Picture p = planar(sourceFourcc(depth), uint32_t(width), height, false, sb, width * sb,
                     chromaStride, {}, bottomUp);
  // The second chroma plane with a stride of its own.
  p.addPlane(2, size_t(height), chromaStride + 32, 0, bottomUp);
  randomise(p, seed);
  if (depth != 8)
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < height; ++r) {
        auto* w =
            reinterpret_cast<uint16_t*>(p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k]);
        // Mostly in range, with now and then a bit above the depth (reduced to 255).
        for (int x = 0; x < (k ? width / 2 : width); ++x)
          w[x] = uint16_t(w[x] % 61 == 0 ? w[x] : w[x] & ((1 << depth) - 1));
      }
  return p;
}

bool secondSet(int dstIndex) { return dstIndex == kColconvR32C || dstIndex == kColconvR24C; }

TEST(Kernels422, EveryEntryEqualsTheModel) {
  int conversions = 0, failures = 0;
  for (int depth : {8, 10, 12})
    for (int width : {64, 96})
      for (int height : kModelHeights)
        for (bool bottomUp : {false, true}) {
          const Picture src =
              randomSource(width, height, depth, bottomUp,
                           uint32_t(depth * 100000 + width * 1000 + height * 2 + bottomUp));
          const Planes422 planes = planes422Of(src, depth);
          for (const ModeCase& m : kModeCases) {
            const std::vector<Row422> rows = reference422Rows(m.mode, height, m.parity);
            for (int dstIndex : walkDestinations()) {
              const int bpp = bytesPerPixelOf(dstIndex);
              Picture dst = destinationFor(dstIndex, uint32_t(width), height, 0, bottomUp);
              randomise(dst, uint32_t(conversions));
              const std::vector<uint8_t> canaries = rowsOf(dst, bpp);
              std::vector<uint8_t> expected[2] = {
                  reference422Conversion(dstIndex, rows, planes, canaries, false), {}};
              if (secondSet(dstIndex))
                expected[1] = reference422Conversion(dstIndex, rows, planes, canaries, true);
              for (int level = 0; level < 4; ++level) {
                const std::string name =
                    std::string(fourccOf(dstIndex)) + " mode " + std::to_string(m.mode) +
                    " parity " + std::to_string(m.parity) + " level " + std::to_string(level) +
                    " depth " + std::to_string(depth) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + (bottomUp ? " bottom-up" : "");
                std::vector<uint8_t> before = canaries;
                // Restore the canaries of the previous level's run.
                for (int r = 0; r < height; ++r)
                  std::copy_n(before.data() + size_t(r) * width * bpp, size_t(width) * bpp,
                              dst.desc.plane[0] + std::ptrdiff_t(r) * dst.desc.stride[0]);
                runKernel(level, dstIndex, m.mode, dst, src, flags422(m.mode, m.parity));
                ++conversions;
                const bool simd = level > 0 && secondSet(dstIndex);
                if (rowsOf(dst, bpp) != expected[simd ? 1 : 0]) {
                  ADD_FAILURE() << name << ": differs from the model";
                  if (++failures > 20) return;
                }
                for (const auto& plane : dst.storage)
                  if (!plane->guardsIntact()) ADD_FAILURE() << name << ": wrote outside";
              }
            }
          }
          for (const auto& plane : src.storage) ASSERT_TRUE(plane->guardsIntact());
        }
  std::cout << "4:2:2 packed kernels: " << conversions << " conversions against the model\n";
  EXPECT_EQ(conversions, 3 * 2 * 17 * 2 * 8 * 13 * 4);
}

// Modes 0, 1, 4 and 5 share one kernel at every level and destination; every entry is filled.
TEST(Kernels422, ModesShareTheirKernels) {
  for (int level = 0; level < 4; ++level)
    for (int dstIndex : walkDestinations()) {
      auto at = [&](int mode) {
        return colconv_kernel_table[size_t(colconv_kernel_index(level, 1, dstIndex, mode))];
      };
      for (int mode = 0; mode < 7; ++mode) EXPECT_NE(at(mode), nullptr);
      EXPECT_EQ(at(1), at(0));
      EXPECT_EQ(at(4), at(0));
      EXPECT_EQ(at(5), at(0));
      EXPECT_NE(at(6), at(0));
      EXPECT_NE(at(3), at(0));
      EXPECT_NE(at(2), at(0));
    }
}

// Every one of the 1288 entries holds a kernel, and the entries each mode sharing names hold one
// kernel: class 1 to I420 {0, 4}, {1, 2, 5}, {3}, {6}; to I422 {0 to 5}, {6}; the high-bit-depth
// destinations (15 to 21) of both classes one kernel for all seven modes.
TEST(Kernels422, EveryTableEntryIsFilled) {
  int filled = 0;
  for (int i = 0; i < kColconvKernelCount; ++i)
    filled += colconv_kernel_table[size_t(i)] != nullptr;
  EXPECT_EQ(filled, kColconvKernelCount);
  for (int level = 0; level < 4; ++level) {
    auto at = [&](int srcClass, int dst, int mode) {
      return colconv_kernel_table[size_t(colconv_kernel_index(level, srcClass, dst, mode))];
    };
    for (int dst : {0, 2}) {
      EXPECT_EQ(at(1, dst, 4), at(1, dst, 0));
      EXPECT_EQ(at(1, dst, 2), at(1, dst, 1));
      EXPECT_EQ(at(1, dst, 5), at(1, dst, 1));
      EXPECT_NE(at(1, dst, 1), at(1, dst, 0));
      EXPECT_NE(at(1, dst, 3), at(1, dst, 0));
      EXPECT_NE(at(1, dst, 6), at(1, dst, 0));
    }
    for (int mode = 1; mode < 6; ++mode) EXPECT_EQ(at(1, 1, mode), at(1, 1, 0));
    EXPECT_NE(at(1, 1, 6), at(1, 1, 0));
    for (int srcClass : {0, 1})
      for (int dst = 15; dst <= 21; ++dst)
        for (int mode = 1; mode < 7; ++mode)
          EXPECT_EQ(at(srcClass, dst, mode), at(srcClass, dst, 0));
  }
}

// ---- the schedules' worked rows -------------------------------------------------------------

std::string describe(const Row422& r) {
  switch (r.kind) {
    case Row422::Unwritten: return "-";
    case Row422::Direct: return std::to_string(r.rows[0]);
    case Row422::Blend: return std::to_string(r.rows[0]) + "+" + std::to_string(r.rows[1]);
    case Row422::Taps: {
      std::string s = "(";
      for (int k = 0; k < 4; ++k) s += std::to_string(r.rows[size_t(k)]) + (k < 3 ? "," : ")");
      return s;
    }
  }
  return "?";
}

std::string schedule(int mode, int height, int parity) {
  std::string s;
  for (const Row422& r : reference422Rows(mode, height, parity)) s += describe(r) + " ";
  return s;
}

TEST(Kernels422, ModelHoldsTheWorkedRows) {
  struct Case {
    int mode, height, parity;
    const char* rows;
  };
  const Case cases[] = {
      {0, 3, 0, "0 1 2 "},
      {6, 5, 0, "1 0 3 2 - "},
      {6, 6, 0, "1 0 3 2 5 4 "},
      {6, 1, 0, "- "},
      {3, 3, 0, "0 0+1 1+2 "},
      {2, 8, 0, "0 (0,0,2,2) 2 (0,2,4,6) 4 (2,4,6,6) 6 (4,6,6,6) "},
      {2, 8, 1, "0 1 (1,1,3,3) 3 (1,3,5,7) 5 (3,5,7,7) 7 "},
      {2, 9, 0, "0 (0,0,2,2) 2 (0,2,4,6) 4 (2,4,6,6) 6 (4,6,6,6) - "},
      {2, 9, 1, "0 1 (1,1,3,3) 3 (1,3,5,7) 5 (3,5,7,7) 7 - "},
      {2, 12, 0, "0 (0,0,2,2) 2 (0,2,4,6) 4 (2,4,6,8) 6 (4,6,8,10) 8 (6,8,10,10) 10 (8,10,10,10) "},
      {2, 12, 1, "0 1 (1,1,3,3) 3 (1,3,5,7) 5 (3,5,7,9) 7 (5,7,9,9) 9 (7,9,9,9) 11 "},
      {2, 13, 0,
       "0 (0,0,2,2) 2 (0,2,4,6) 4 (2,4,6,8) 6 (4,6,8,10) 8 (6,8,10,10) 10 (8,10,10,10) - "},
      // Below 8 rows: taps beyond the picture take its last row of their parity, destination
      // rows beyond it are skipped.
      {2, 0, 0, ""},
      {2, 1, 0, "0 "},
      {2, 1, 1, "0 "},
      {2, 2, 0, "0 (0,0,0,0) "},
      {2, 2, 1, "0 1 "},
      {2, 3, 1, "0 1 (1,1,1,1) "},
      {2, 3, 0, "0 (0,0,2,2) - "},
      {2, 4, 0, "0 (0,0,2,2) 2 (0,2,2,2) "},
      {2, 4, 1, "0 1 (1,1,3,3) 3 "},
      {2, 5, 1, "0 1 (1,1,3,3) 3 - "},
      {2, 6, 0, "0 (0,0,2,2) 2 (0,2,4,4) 4 (2,4,4,4) "},
      {2, 6, 1, "0 1 (1,1,3,3) 3 (1,3,5,5) 5 "},
      {2, 7, 0, "0 (0,0,2,2) 2 (0,2,4,6) 4 (2,4,6,6) - "},
      {2, 7, 1, "0 1 (1,1,3,3) 3 (1,3,5,5) 5 - "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(schedule(c.mode, c.height, c.parity), c.rows)
        << "mode " << c.mode << " height " << c.height << " parity " << c.parity;
}

// Small pictures in mode 2 under the sanitizers: planes with no row to spare and guard bytes,
// heights 0 to 9, both kept fields, every level; the rows follow the clamp rule and nothing
// outside either picture is touched.
TEST(Kernels422, SmallInterpolatedPicturesStayInside) {
  for (int height = 0; height <= 9; ++height)
    for (int parity : {0, 1})
      for (int depth : {8, 10})
        for (int level = 0; level < 4; ++level) {
          SCOPED_TRACE("height " + std::to_string(height) + " parity " + std::to_string(parity) +
                       " depth " + std::to_string(depth) + " level " + std::to_string(level));
          const Picture src = randomSource(32, height, depth, false, uint32_t(height * 7 + parity));
          Picture dst = destinationFor(kColconvYUY2, 32, height);
          randomise(dst, uint32_t(height));
          const std::vector<uint8_t> before = rowsOf(dst, 2);
          runKernel(level, kColconvYUY2, 2, dst, src, flags422(2, parity));
          EXPECT_EQ(rowsOf(dst, 2),
                    reference422Conversion(kColconvYUY2, reference422Rows(2, height, parity),
                                           planes422Of(src, depth), before, false));
          for (const auto& plane : dst.storage) EXPECT_TRUE(plane->guardsIntact());
        }
}

// ---- worked values --------------------------------------------------------------------------

// A YUY2 conversion of a 32-pixel picture whose rows hold one luma value each (chroma 128);
// returns the luma of each destination row.
std::vector<int> lumaOfRows(int mode, int parity, int depth, const std::vector<int>& rowLuma,
                            int level = 0) {
  const int height = int(rowLuma.size());
  Picture src = randomSource(32, height, depth, false, 1);
  for (int r = 0; r < height; ++r)
    for (int k = 0; k < 3; ++k) {
      uint8_t* row = src.desc.plane[k] + std::ptrdiff_t(r) * src.desc.stride[k];
      const int samples = k ? 16 : 32;
      const int value = k ? 128 << (depth - 8) : rowLuma[size_t(r)];
      for (int x = 0; x < samples; ++x) {
        if (depth == 8) {
          row[x] = uint8_t(value);
        } else {
          row[2 * x] = uint8_t(value), row[2 * x + 1] = uint8_t(value >> 8);
        }
      }
    }
  Picture dst = destinationFor(kColconvYUY2, 32, height);
  runKernel(level, kColconvYUY2, mode, dst, src, flags422(mode, parity));
  std::vector<int> out;
  for (int r = 0; r < height; ++r) out.push_back(dst.desc.plane[0][r * dst.desc.stride[0]]);
  return out;
}

TEST(Kernels422, WorkedValuesHold) {
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Blend: a step from 16 to 235 gives 16, 126, 235; 0 and 1 give 1; 254 and 255 give 255.
    EXPECT_EQ(lumaOfRows(3, 0, 8, {16, 235, 235, 235}, level),
              (std::vector<int>{16, 126, 235, 235}));
    EXPECT_EQ(lumaOfRows(3, 0, 8, {0, 1, 254, 255}, level), (std::vector<int>{0, 1, 128, 255}));
    // 10 bits: 6 and 2 reduce to 2 and 1 and blend to 2 (blending first would give 1); 510 and
    // 514 reduce to 128 and 129 and blend to 129; 1021 to 1023 reduce to 255.
    EXPECT_EQ(lumaOfRows(3, 0, 10, {6, 2}, level), (std::vector<int>{2, 2}));
    EXPECT_EQ(lumaOfRows(3, 0, 10, {510, 514}, level), (std::vector<int>{128, 129}));
    EXPECT_EQ(lumaOfRows(0, 0, 10, {510, 1021, 1022, 1023, 2048}, level),
              (std::vector<int>{128, 255, 255, 255, 255}));
    // Interpolation: row 3 of an 8-row picture from rows 0, 2, 4, 6: taps 16, 100, 120, 235
    // give 106, taps 255, 0, 0, 255 give 0, taps 0, 255, 255, 0 give 255; row 1 from 0, 0, 255,
    // 255 gives 128.
    EXPECT_EQ(lumaOfRows(2, 0, 8, {16, 9, 100, 9, 120, 9, 235, 9}, level)[3], 106);
    EXPECT_EQ(lumaOfRows(2, 0, 8, {255, 9, 0, 9, 0, 9, 255, 9}, level)[3], 0);
    EXPECT_EQ(lumaOfRows(2, 0, 8, {0, 9, 255, 9, 255, 9, 0, 9}, level)[3], 255);
    EXPECT_EQ(lumaOfRows(2, 0, 8, {0, 9, 255, 9, 255, 9, 0, 9}, level)[1], 128);
    // Taps 10, 20, 30, 40 give 25 (row 4 of a picture keeping the odd rows: 1, 3, 5, 7).
    EXPECT_EQ(lumaOfRows(2, 1, 8, {9, 10, 9, 20, 9, 30, 9, 40}, level)[4], 25);
    // Mode 6 of 5 rows: rows 1, 0, 3, 2 and row 4 as it was (here 0, the fresh picture's).
    EXPECT_EQ(lumaOfRows(6, 0, 8, {10, 11, 12, 13, 14}, level),
              (std::vector<int>{11, 10, 13, 12, 0}));
  }
}

// The MMX state: after a conversion at the MMX and MMX-ext levels, x87 arithmetic on the same
// thread still gives correct results (an MMX register left in use would make it give NaN).
TEST(Kernels422, X87ArithmeticAfterMmxLevels) {
  for (int level : {1, 2})
    for (int mode : {0, 2, 3, 6}) {
      const Picture src = randomSource(64, 16, 8, false, 5);
      Picture dst = destinationFor(kColconvBGR4, 64, 16);
      runKernel(level, kColconvBGR4, mode, dst, src);
      volatile long double third = 1.0L;
      third = third / 3.0L;
      const long double root = std::sqrt(static_cast<long double>(2.0L));
      EXPECT_FALSE(std::isnan(static_cast<double>(third)));
      EXPECT_EQ(static_cast<double>(third * 3.0L), 1.0) << "level " << level;
      EXPECT_NEAR(static_cast<double>(root * root), 2.0, 1e-15) << "level " << level;
    }
}

}  // namespace
}  // namespace colconv_test
