// The deinterlacing kernels of 4:2:0 sources (modes 2 and 3) for the packed YUV and RGB
// destinations against the model of Walk422Reference: every class-0 entry of modes 2 (both kept
// fields) and 3 at levels 0 to 3, on random pictures of heights 0 to 33 and 1080, depths 8, 10
// and 12, top-down and bottom-up, the two chroma planes' strides apart and no row to spare
// (AddressSanitizer sees any read outside); rows the schedule leaves keep their canaries. Then
// the model against the worked rows of the conversion rules, and the worked values.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "ConvertJob.h"
#include "Walk420Reference.h"
#include "Walk422Reference.h"
#include "convert/PixelFormats.h"

namespace colconv_test {
namespace {

const char* source420Fourcc(int depth) {
  return depth == 8 ? "I420" : depth == 10 ? "W010" : "W012";
}

// A random planar 4:2:0 source; strides multiples of 32, the Cr plane's its own.
Picture random420(int width, int height, int depth, bool bottomUp, uint32_t seed) {
  const int sb = depth == 8 ? 1 : 2;
  const int chromaStride = (width / 2 * sb + 31) / 32 * 32;
  Picture p = planar(source420Fourcc(depth), uint32_t(width), height, true, sb, width * sb,
                     chromaStride, {}, bottomUp);
  p.addPlane(2, size_t(height + 1) / 2, chromaStride + 32, 0, bottomUp);
  randomise(p, seed);
  if (depth != 8)
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < (k ? (height + 1) / 2 : height); ++r) {
        auto* w =
            reinterpret_cast<uint16_t*>(p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k]);
        for (int x = 0; x < (k ? width / 2 : width); ++x)
          w[x] = uint16_t(w[x] % 61 == 0 ? w[x] : w[x] & ((1 << depth) - 1));
      }
  return p;
}

bool keptRange(int dstIndex) { return dstIndex == kColconvR32C || dstIndex == kColconvR24C; }

struct DeintCase {
  int mode, parity;
};
constexpr DeintCase kDeintCases[] = {{2, 0}, {2, 1}, {3, 0}};

// Runs every level of one entry on `src` and compares with the model; returns the failures.
int checkEntry(int dstIndex, const DeintCase& m, const Picture& src, int depth,
               const std::vector<Row422>& rows, const Planes422& planes, bool bottomUp,
               uint32_t seed, int levels = 4) {
  const int width = int(src.desc.width), height = src.desc.height;
  const int bpp = bytesPerPixelOf(dstIndex);
  Picture dst = destinationFor(dstIndex, uint32_t(width), height, 0, bottomUp);
  randomise(dst, seed);
  const std::vector<uint8_t> canaries = rowsOf(dst, bpp);
  const std::vector<uint8_t> plain =
      reference422Conversion(dstIndex, rows, planes, canaries, false);
  const std::vector<uint8_t> simd =
      keptRange(dstIndex) ? reference422Conversion(dstIndex, rows, planes, canaries, true) : plain;
  int failures = 0;
  for (int level = 0; level < levels; ++level) {
    for (int r = 0; r < height; ++r)
      std::copy_n(canaries.data() + size_t(r) * width * bpp, size_t(width) * bpp,
                  dst.desc.plane[0] + std::ptrdiff_t(r) * dst.desc.stride[0]);
    runKernel(level, dstIndex, m.mode, dst, src, flags422(m.mode, m.parity));
    if (rowsOf(dst, bpp) != (level ? simd : plain)) {
      ADD_FAILURE() << fourccOf(dstIndex) << " mode " << m.mode << " parity " << m.parity
                    << " level " << level << " depth " << depth << " " << width << "x" << height
                    << (bottomUp ? " bottom-up" : "") << ": differs from the model";
      ++failures;
    }
    for (const auto& plane : dst.storage)
      if (!plane->guardsIntact()) ADD_FAILURE() << fourccOf(dstIndex) << ": wrote outside";
  }
  return failures;
}

TEST(Kernels420Deinterlace, EveryEntryEqualsTheModel) {
  int pictures = 0, failures = 0;
  for (int depth : {8, 10, 12})
    for (int height = 0; height <= 33; ++height)
      for (bool bottomUp : {false, true}) {
        const int width = (height + depth) % 2 ? 96 : 64;
        const Picture src = random420(width, height, depth, bottomUp,
                                      uint32_t(depth * 1000 + height * 2 + bottomUp));
        const Planes422 planes = planes420Of(src, depth);
        for (const DeintCase& m : kDeintCases) {
          const std::vector<Row422> rows = reference420DeinterlaceRows(m.mode, height, m.parity);
          for (int dstIndex : walkDestinations()) {
            failures +=
                checkEntry(dstIndex, m, src, depth, rows, planes, bottomUp, uint32_t(pictures++));
            if (failures > 20) return;
          }
        }
        for (const auto& plane : src.storage) ASSERT_TRUE(plane->guardsIntact());
      }
  std::cout << "4:2:0 deinterlacing kernels: " << pictures * 4
            << " conversions against the model\n";
}

// 1080 rows, and widths that are multiples of 8 but not of 16 at the plain and MMX levels.
TEST(Kernels420Deinterlace, TallAndMmxWidthPictures) {
  for (const DeintCase& m : kDeintCases) {
    const Picture tall = random420(64, 1080, 8, false, 3);
    checkEntry(kColconvYUY2, m, tall, 8, reference420DeinterlaceRows(m.mode, 1080, m.parity),
               planes420Of(tall, 8), false, 4);
    for (int height : {7, 16, 21}) {
      const Picture narrow = random420(24, height, 10, false, uint32_t(height));
      for (int dstIndex : walkDestinations())
        checkEntry(dstIndex, m, narrow, 10, reference420DeinterlaceRows(m.mode, height, m.parity),
                   planes420Of(narrow, 10), false, uint32_t(dstIndex), 2);
    }
  }
}

// The kernels of modes 2 and 3 are their own at every level and destination.
TEST(Kernels420Deinterlace, EveryEntryIsFilled) {
  for (int level = 0; level < 4; ++level)
    for (int dstIndex : walkDestinations())
      for (int mode : {2, 3}) {
        const ConvertKernel k =
            colconv_kernel_table[size_t(colconv_kernel_index(level, 0, dstIndex, mode))];
        EXPECT_NE(k, nullptr);
        EXPECT_NE(k, colconv_kernel_table[size_t(colconv_kernel_index(level, 0, dstIndex, 0))]);
      }
}

// ---- the model against the worked rows ------------------------------------------------------

std::string taps(const std::array<int, 4>& t, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += std::to_string(t[size_t(k)]) + (k + 1 < n ? "," : "");
  return s;
}

// "luma/chroma" per row: "r/c" for a kept row, "a,b,c,d/e,f,g,h" for a rebuilt one, "a,b/c,d" for
// a blended one, "-" for a row left.
std::vector<std::string> describe420(int mode, int height, int parity) {
  std::vector<std::string> out;
  for (const Row422& r : reference420DeinterlaceRows(mode, height, parity)) {
    const int n = r.kind == Row422::Taps ? 4 : r.kind == Row422::Blend ? 2 : 1;
    out.push_back(r.kind == Row422::Unwritten ? "-" : taps(r.rows, n) + "/" + taps(r.chroma, n));
  }
  return out;
}

TEST(Kernels420Deinterlace, ModelHoldsTheWorkedRows) {
  // 16 rows, both fields: the full table of taps.
  const std::vector<std::string> sixteen0 = {
      "0/0",  "0,0,2,2/0,0,2,2",     "2/0",  "0,2,4,6/0,0,2,2",    "4/2",  "2,4,6,8/0,2,4,6",
      "6/2",  "4,6,8,10/0,2,4,6",    "8/4",  "6,8,10,12/2,4,6,6",  "10/4", "8,10,12,14/2,4,6,6",
      "12/6", "10,12,14,14/4,6,6,6", "14/6", "12,14,14,14/4,6,6,6"};
  EXPECT_EQ(describe420(2, 16, 0), sixteen0);
  const std::vector<std::string> sixteen1 = {"0/0",
                                             "1/1",
                                             "1,1,3,3/1,1,1,1",
                                             "3/1",
                                             "1,3,5,7/1,1,3,3",
                                             "5/3",
                                             "3,5,7,9/1,1,3,3",
                                             "7/3",
                                             "5,7,9,11/1,3,5,7",
                                             "9/5",
                                             "7,9,11,13/1,3,5,7",
                                             "11/5",
                                             "9,11,13,15/3,5,7,7",
                                             "13/7",
                                             "11,13,15,15/3,5,7,7",
                                             "15/7"};
  EXPECT_EQ(describe420(2, 16, 1), sixteen1);
  // Rows 17 to 19 leave their rows and read no row below 15.
  for (int h : {17, 18, 19})
    for (int p : {0, 1}) {
      std::vector<std::string> rows = describe420(2, h, p);
      EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 16), p ? sixteen1 : sixteen0);
      for (int r = 16; r < h; ++r) EXPECT_EQ(rows[size_t(r)], "-");
    }
  // The first rows of a tall picture (20 rows and more).
  const std::vector<std::string> first0 = describe420(2, 24, 0), first1 = describe420(2, 24, 1);
  EXPECT_EQ(first0[5], "2,4,6,8/0,2,4,6");
  EXPECT_EQ(first0[9], "6,8,10,12/2,4,6,8");
  EXPECT_EQ(first0[11], "8,10,12,14/2,4,6,8");
  EXPECT_EQ(first1[8], "5,7,9,11/1,3,5,7");
  EXPECT_EQ(first1[10], "7,9,11,13/1,3,5,7");
  EXPECT_EQ(first1[9], "9/5");
  // 32 rows, second field: the last taps stop at the last kept rows 31 and chroma 15.
  const std::vector<std::string> tall1 = describe420(2, 32, 1);
  EXPECT_EQ(tall1[28], "25,27,29,31/11,13,15,15");
  EXPECT_EQ(tall1[30], "27,29,31,31/11,13,15,15");
  EXPECT_EQ(tall1[24], "21,23,25,27/9,11,13,15");
  // Small pictures: height 8, first field: rows 5 and 7 with chroma (0, 2, 2, 2); height 4:
  // row 3 from (0, 2, 2, 2) with chroma 0; height 12: chroma (0, 2, 4, 4) and (2, 4, 4, 4).
  EXPECT_EQ(describe420(2, 8, 0)[5], "2,4,6,6/0,2,2,2");
  EXPECT_EQ(describe420(2, 8, 0)[7], "4,6,6,6/0,2,2,2");
  EXPECT_EQ(describe420(2, 4, 0),
            (std::vector<std::string>{"0/0", "0,0,2,2/0,0,0,0", "2/0", "0,2,2,2/0,0,0,0"}));
  EXPECT_EQ(describe420(2, 12, 0)[5], "2,4,6,8/0,2,4,4");
  EXPECT_EQ(describe420(2, 12, 0)[9], "6,8,10,10/2,4,4,4");
  // Second field, 4 to 7 rows: rows 0 and 1 direct, row 2 the mean of rows 1 and 3 with chroma
  // 1, row 3 direct with chroma 1; height 3: row 2 is row 1.
  for (int h = 4; h < 8; ++h) {
    const std::vector<std::string> rows = describe420(2, h, 1);
    EXPECT_EQ(rows[2], "1,1,3,3/1,1,1,1");
    EXPECT_EQ(rows[3], "3/1");
  }
  EXPECT_EQ(describe420(2, 3, 1), (std::vector<std::string>{"0/0", "1/1", "1,1,1,1/1,1,1,1"}));
  EXPECT_EQ(describe420(2, 2, 1), (std::vector<std::string>{"0/0", "1/0"}));
  EXPECT_EQ(describe420(2, 1, 0), (std::vector<std::string>{"0/0"}));
  EXPECT_TRUE(describe420(2, 0, 1).empty());
  // Mode 3: chroma pairs of rows 1 to 7 of an 8-row picture; a 6-row picture writes 4 rows; 1
  // to 3 rows keep their chroma rows inside.
  EXPECT_EQ(describe420(3, 8, 0),
            (std::vector<std::string>{"0/0", "0,1/0,1", "1,2/1,0", "2,3/0,1", "3,4/1,2", "4,5/2,3",
                                      "5,6/3,2", "6,7/2,3"}));
  EXPECT_EQ(describe420(3, 6, 0),
            (std::vector<std::string>{"0/0", "0,1/0,1", "1,2/1,0", "2,3/0,1", "-", "-"}));
  EXPECT_EQ(describe420(3, 2, 0), (std::vector<std::string>{"0/0", "0,1/0,0"}));
  EXPECT_EQ(describe420(3, 3, 0), (std::vector<std::string>{"0/0", "0,1/0,1", "1,2/1,0"}));
}

// ---- worked values --------------------------------------------------------------------------

// YUY2 of a 32-pixel 4:2:0 picture whose luma rows hold one value each (chroma 128 << depth - 8):
// the luma byte of each destination row.
std::vector<int> luma420Rows(int mode, int parity, int depth, const std::vector<int>& rowLuma,
                             int level) {
  const int height = int(rowLuma.size());
  Picture src = random420(32, height, depth, false, 1);
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < (k ? (height + 1) / 2 : height); ++r) {
      uint8_t* row = src.desc.plane[k] + std::ptrdiff_t(r) * src.desc.stride[k];
      const int value = k ? 128 << (depth - 8) : rowLuma[size_t(r)];
      for (int x = 0; x < (k ? 16 : 32); ++x) {
        if (depth == 8)
          row[x] = uint8_t(value);
        else
          row[2 * x] = uint8_t(value), row[2 * x + 1] = uint8_t(value >> 8);
      }
    }
  Picture dst = destinationFor(kColconvYUY2, 32, height);
  runKernel(level, kColconvYUY2, mode, dst, src, flags422(mode, parity));
  std::vector<int> out;
  for (int r = 0; r < height; ++r) out.push_back(dst.desc.plane[0][r * dst.desc.stride[0]]);
  return out;
}

TEST(Kernels420Deinterlace, WorkedValuesHold) {
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Row 5 of 16 from rows 2, 4, 6, 8: taps 10, 20, 30, 40 give 25.
    std::vector<int> luma(16, 0);
    luma[2] = 10, luma[4] = 20, luma[6] = 30, luma[8] = 40;
    EXPECT_EQ(luma420Rows(2, 0, 8, luma, level)[5], 25);
    // The last row extrapolates: rows 12 = 100 and 14 = 200 give (9 * 200 - 100 + 4) >> 3 = 213,
    // the other way round 88; the first rebuilt row of 10 above and 13 below is 12.
    luma.assign(16, 0);
    luma[0] = 10, luma[2] = 13, luma[12] = 100, luma[14] = 200;
    EXPECT_EQ(luma420Rows(2, 0, 8, luma, level)[15], 213);
    EXPECT_EQ(luma420Rows(2, 0, 8, luma, level)[1], 12);
    luma[12] = 200, luma[14] = 100;
    EXPECT_EQ(luma420Rows(2, 0, 8, luma, level)[15], 88);
    // 10 bits: taps 400, 600, 600, 400 reduce to 100 and 150 and give 163; mode 3 blends 0 and 2
    // to 1 (reduced to 0 and 1 first), 510 and 514 to 129.
    luma.assign(16, 0);
    luma[2] = 400, luma[4] = 600, luma[6] = 600, luma[8] = 400;
    EXPECT_EQ(luma420Rows(2, 0, 10, luma, level)[5], 163);
    EXPECT_EQ(luma420Rows(3, 0, 10, {0, 2, 510, 514}, level), (std::vector<int>{0, 1, 65, 129}));
    // Even rows 16 and odd rows 235: every blended row is 126.
    EXPECT_EQ(luma420Rows(3, 0, 8, {16, 235, 16, 235, 16, 235, 16, 235}, level),
              (std::vector<int>{16, 126, 126, 126, 126, 126, 126, 126}));
  }
}

}  // namespace
}  // namespace colconv_test
