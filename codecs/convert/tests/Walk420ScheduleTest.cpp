// The rows of the 4:2:0 walkers: the reference rows against the tables of the conversion rules,
// the order in which the walkers write their rows, and row provenance: a picture whose rows carry
// codes, converted to YUY2 at every level in modes 0, 1, 4, 5 and 6, shows the source rows of
// every destination row as the reference gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Walk420Reference.h"
#include "convert/PixelFormats.h"
#include "kernels/Kernels420Packed.h"

namespace colconv_test {
namespace {

using Window = std::array<int, 6>;

std::vector<int> chromaOf(const std::vector<RowSource>& rows) {
  std::vector<int> c;
  for (const RowSource& r : rows) c.push_back(r.written ? r.chroma : -1);
  return c;
}
std::vector<int> lumaOf(const std::vector<RowSource>& rows) {
  std::vector<int> l;
  for (const RowSource& r : rows) l.push_back(r.written ? r.luma : -1);
  return l;
}

TEST(Walk420Rows, ProgressiveAndInterlacedTables) {
  EXPECT_EQ(chromaOf(referenceRows(0, 4)), (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(chromaOf(referenceRows(0, 5)), (std::vector<int>{0, 0, 1, 1, -1}));  // row 4 kept
  EXPECT_EQ(chromaOf(referenceRows(0, 1)), (std::vector<int>{-1}));
  EXPECT_EQ(chromaOf(referenceRows(1, 8)), (std::vector<int>{0, 1, 0, 1, 2, 3, 2, 3}));
  EXPECT_EQ(chromaOf(referenceRows(1, 6)), (std::vector<int>{0, 1, 0, 1, 2, 2}));
  EXPECT_EQ(chromaOf(referenceRows(1, 5)), (std::vector<int>{0, 1, 0, 1, 1}));
  EXPECT_EQ(chromaOf(referenceRows(1, 9)), (std::vector<int>{0, 1, 0, 1, 2, 3, 2, 3, 3}));
  EXPECT_EQ(chromaOf(referenceRows(1, 2)), chromaOf(referenceRows(0, 2)));
  // Heights the rules leave open: the chroma row before the plane becomes row 0; the rows
  // after the last group take their field's rows.
  EXPECT_EQ(chromaOf(referenceRows(1, 1)), (std::vector<int>{0}));
  EXPECT_EQ(chromaOf(referenceRows(1, 3)), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(chromaOf(referenceRows(1, 7)), (std::vector<int>{0, 1, 0, 1, 1, 3, 2}));
}

TEST(Walk420Rows, FieldSwapTables) {
  auto rows = referenceRows(6, 8);
  EXPECT_EQ(lumaOf(rows), (std::vector<int>{1, 0, 3, 2, 5, 4, 7, 6}));
  EXPECT_EQ(chromaOf(rows), (std::vector<int>{1, 0, 1, 0, 3, 2, 3, 2}));
  rows = referenceRows(6, 6);
  EXPECT_EQ(lumaOf(rows), (std::vector<int>{1, 0, 3, 2, 5, 4}));
  EXPECT_EQ(chromaOf(rows), (std::vector<int>{1, 0, 1, 0, 2, 2}));
  rows = referenceRows(6, 5);
  EXPECT_EQ(lumaOf(rows), (std::vector<int>{1, 0, 3, 2, 4}));
  EXPECT_EQ(chromaOf(rows), (std::vector<int>{1, 0, 1, 0, 1}));
  EXPECT_EQ(lumaOf(referenceRows(6, 2)), (std::vector<int>{1, 0}));
  EXPECT_EQ(chromaOf(referenceRows(6, 2)), (std::vector<int>{0, 0}));
  EXPECT_EQ(lumaOf(referenceRows(6, 1)), (std::vector<int>{0}));
  EXPECT_EQ(chromaOf(referenceRows(6, 1)), (std::vector<int>{0}));
  EXPECT_EQ(lumaOf(referenceRows(6, 3)), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(chromaOf(referenceRows(6, 3)), (std::vector<int>{0, 1, 0}));
  // Mode 6 is mode 1 with rows 2i and 2i + 1 exchanged, for whole pairs.
  for (int h : {4, 8, 10, 16, 18}) {
    const auto one = referenceRows(1, h), six = referenceRows(6, h);
    for (int d = 0; d < h; ++d) {
      EXPECT_EQ(six[size_t(d)].luma, one[size_t(d ^ 1)].luma) << h << " row " << d;
      EXPECT_EQ(six[size_t(d)].chroma, one[size_t(d ^ 1)].chroma) << h << " row " << d;
    }
  }
}

// The windows of mode 4 at the edges of an even picture of at least 12 rows, pass by pass
// (even row, odd row), L the last chroma row.
TEST(Walk420Rows, ProgressiveFilteredEdgeWindows) {
  for (int h : {12, 16, 20, 30}) {
    const int L = h / 2 - 1;
    const auto rows = referenceRows(4, h);
    auto window = [&](int d) { return rows[size_t(d)].window; };
    EXPECT_EQ(window(0), (Window{1, 0, 0, 0, 1, 2}));
    EXPECT_EQ(window(1), (Window{3, 2, 1, 0, 0, 0}));
    EXPECT_EQ(window(2), (Window{1, 0, 0, 1, 2, 3}));
    EXPECT_EQ(window(3), (Window{4, 3, 2, 1, 0, 0}));
    EXPECT_EQ(window(4), (Window{1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(window(5), (Window{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(window(6), (Window{0, 1, 2, 3, 4, 5}));  // pass 3: the plain table
    EXPECT_EQ(window(2 * (L - 2)), (Window{L - 5, L - 4, L - 3, L - 2, L - 1, L}));
    EXPECT_EQ(window(2 * (L - 2) + 1), (Window{L, L, L - 1, L - 2, L - 3, L - 4}));
    EXPECT_EQ(window(2 * (L - 1)), (Window{L - 4, L - 3, L - 2, L - 1, L, L}));
    EXPECT_EQ(window(2 * (L - 1) + 1), (Window{L, L, L, L - 1, L - 2, L - 3}));
    EXPECT_EQ(window(2 * L), (Window{L - 3, L - 2, L - 1, L, L, L}));
    EXPECT_EQ(window(2 * L + 1), (Window{L, L, L, L, L - 1, L - 2}));
  }
  // Height 4 (two chroma rows): the slot lists of the packed walkers, with row 1 in the third
  // row above of the even rows (the first row's tap; "3" in the value test below).
  const auto four = referenceRows(4, 4);
  EXPECT_EQ(four[0].window, (Window{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(four[1].window, (Window{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(four[2].window, (Window{1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(four[3].window, (Window{1, 1, 1, 1, 0, 0}));
  for (int h : {1, 2})
    for (const RowSource& r : referenceRows(4, h)) EXPECT_EQ(r.window, Window{});
  // Height 5: three passes, the last with its even row only, over chroma rows 0 to 2.
  const auto five = referenceRows(4, 5);
  EXPECT_EQ(five[4].window, (Window{1, 0, 1, 2, 2, 2}));
}

TEST(Walk420Rows, InterlacedFilteredEdgeWindows) {
  for (int h : {24, 32, 48}) {
    const int L = h / 2 - 1;
    const auto rows = referenceRows(5, h);
    auto window = [&](int d) { return rows[size_t(d)].window; };
    const Window first[12] = {
        {0, 0, 0, 0, 2, 4}, {5, 3, 1, 1, 1, 1}, {0, 0, 0, 2, 4, 6},  {7, 5, 3, 1, 1, 1},
        {0, 0, 0, 2, 4, 6}, {7, 5, 3, 1, 1, 1}, {0, 0, 2, 4, 6, 8},  {9, 7, 5, 3, 1, 1},
        {0, 0, 2, 4, 6, 8}, {9, 7, 5, 3, 1, 1}, {0, 2, 4, 6, 8, 10}, {11, 9, 7, 5, 3, 1},
    };
    for (int d = 0; d < 12; ++d) EXPECT_EQ(window(d), first[d]) << h << " row " << d;
    const Window last[12] = {
        {L - 11, L - 9, L - 7, L - 5, L - 3, L - 1}, {L, L - 2, L - 4, L - 6, L - 8, L - 10},
        {L - 9, L - 7, L - 5, L - 3, L - 1, L - 1},  {L, L, L - 2, L - 4, L - 6, L - 8},
        {L - 9, L - 7, L - 5, L - 3, L - 1, L - 1},  {L, L, L - 2, L - 4, L - 6, L - 8},
        {L - 7, L - 5, L - 3, L - 1, L - 1, L - 1},  {L, L, L, L - 2, L - 4, L - 6},
        {L - 7, L - 5, L - 3, L - 1, L - 1, L - 1},  {L, L, L, L - 2, L - 4, L - 6},
        {L - 5, L - 3, L - 1, L - 1, L - 1, L - 1},  {L, L, L, L, L - 2, L - 4},
    };
    for (int d = 0; d < 12; ++d) EXPECT_EQ(window(h - 12 + d), last[d]) << h << " row " << d;
  }
  // The slot lists of heights 4 and 8.
  const auto four = referenceRows(5, 4);
  for (int d : {0, 2}) EXPECT_EQ(four[size_t(d)].window, (Window{0, 0, 0, 0, 0, 0}));
  for (int d : {1, 3}) EXPECT_EQ(four[size_t(d)].window, (Window{1, 1, 1, 1, 1, 1}));
  const auto eight = referenceRows(5, 8);
  const Window lists[8] = {{0, 0, 0, 0, 2, 2}, {3, 3, 1, 1, 1, 1}, {0, 0, 0, 2, 2, 2},
                           {3, 3, 3, 1, 1, 1}, {0, 0, 0, 2, 2, 2}, {3, 3, 3, 1, 1, 1},
                           {0, 0, 2, 2, 2, 2}, {3, 3, 3, 3, 1, 1}};
  for (int d = 0; d < 8; ++d) EXPECT_EQ(eight[size_t(d)].window, lists[d]) << "row " << d;
}

// ---- the order of the writes ---------------------------------------------------------------

std::vector<int> g_writtenRows;
const uint8_t* g_destinationPlane = nullptr;
int32_t g_destinationStride = 0;

void recordRow(const ColconvRowArgs* a) {
  g_writtenRows.push_back(int((a->dst - g_destinationPlane) / g_destinationStride));
}

std::vector<int> writeOrder(ConvertKernel walker, int height) {
  std::vector<uint8_t> luma(size_t(height) * 32), chroma(size_t(height + 1) / 2 * 16 + 16),
      dst(size_t(height) * 64 + 64);
  std::vector<uint8_t> scratch(55 * 32);
  ConvertJob job{};
  job.srcPlane[0] = luma.data();
  job.srcPlane[1] = job.srcPlane[2] = chroma.data();
  job.dstPlane[0] = dst.data();
  job.width = 32;
  job.height = height;
  job.srcStride[0] = 32;
  job.srcStride[1] = job.srcStride[2] = 16;
  job.dstStride[0] = 64;
  for (int k = 0; k < 3; ++k) job.mixRow[k] = scratch.data() + 32 * k;
  for (int i = 0; i < 13; ++i) job.tempRow[i] = scratch.data() + 96 + 128 * i;
  job.srcDepth = 8;
  g_writtenRows.clear();
  g_destinationPlane = dst.data();
  g_destinationStride = 64;
  walker(&job);
  return g_writtenRows;
}

TEST(Walk420Rows, WriteOrder) {
  using colconv_kernels::LevelPlain;
  EXPECT_EQ(writeOrder(colconv_kernels::colconv_walk_420_interlaced<recordRow, LevelPlain>, 8),
            (std::vector<int>{0, 2, 1, 3, 4, 6, 5, 7}));
  EXPECT_EQ(writeOrder(colconv_kernels::colconv_walk_420_fieldswap<recordRow, LevelPlain>, 8),
            (std::vector<int>{1, 3, 0, 2, 5, 7, 4, 6}));
  EXPECT_EQ(writeOrder(colconv_kernels::colconv_walk_420_fieldswap<recordRow, LevelPlain>, 6),
            (std::vector<int>{1, 3, 0, 2, 5, 4}));
  EXPECT_EQ(writeOrder(colconv_kernels::colconv_walk_420_progressive<recordRow, LevelPlain>, 5),
            (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(
      writeOrder(colconv_kernels::colconv_walk_420_interlaced_filtered<recordRow, LevelPlain>, 6),
      (std::vector<int>{0, 1, 2, 3, 4, 5}));
  for (int h = 0; h < 3; ++h)
    EXPECT_TRUE(writeOrder(colconv_kernels::colconv_walk_420_progressive<recordRow, LevelPlain>, h)
                    .size() == size_t(h / 2 * 2));
}

// ---- row provenance -----------------------------------------------------------------------

// Luma rows, Cb rows and Cr rows each carry a code of their own with a column ramp.
Picture codedSource(int width, int height) {
  Picture p = planar("I420", uint32_t(width), height, true, 1);
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) p.desc.plane[0][r * p.desc.stride[0] + x] = uint8_t(37 * r + x);
  for (int c = 0; c < (height + 1) / 2; ++c)
    for (int k = 0; k < width / 2; ++k) {
      p.desc.plane[1][c * p.desc.stride[1] + k] = uint8_t(53 * c + 2 * k + 11);
      p.desc.plane[2][c * p.desc.stride[2] + k] = uint8_t(29 * c + 3 * k + 101);
    }
  return p;
}

TEST(Walk420Rows, ProvenanceInYuy2AtEveryLevel) {
  std::vector<int> heights;
  for (int h = 0; h <= 20; ++h) heights.push_back(h);
  heights.push_back(1080);
  for (int h : heights) {
    const Picture src = codedSource(64, h);
    const Samples8 samples = samplesOf(src, 8);
    for (int mode : kWalkModes) {
      for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE("height " + std::to_string(h) + " mode " + std::to_string(mode) + " level " +
                     std::to_string(level));
        // Two rows more than the height: none of them may be written.
        Picture dst = destinationFor(kColconvYUY2, 64, h + 2);
        randomise(dst, uint32_t(h * 7 + mode));
        const std::vector<uint8_t> before = rowsOf(dst, 2);
        runKernel(level, kColconvYUY2, mode, dst, src);
        std::vector<uint8_t> expected = referenceConversion(kColconvYUY2, mode, samples, before);
        ASSERT_EQ(rowsOf(dst, 2), expected);
      }
    }
  }
}

// ---- filtered chroma values ------------------------------------------------------------------

// A picture with flat luma whose chroma row c holds chroma[c] in both planes.
Picture chromaRowsSource(int width, const std::vector<int>& chroma, int height) {
  Picture p = planar("I420", uint32_t(width), height, true, 1);
  for (int r = 0; r < height; ++r) std::memset(p.desc.plane[0] + r * p.desc.stride[0], 100, width);
  for (size_t c = 0; c < chroma.size(); ++c) {
    std::memset(p.desc.plane[1] + c * p.desc.stride[1], chroma[c], width / 2);
    std::memset(p.desc.plane[2] + c * p.desc.stride[2], chroma[c], width / 2);
  }
  return p;
}

// The Cb sample of every destination row of a YUY2 conversion at each level (the same at all).
std::vector<int> filteredChroma(int mode, const std::vector<int>& chroma, int height) {
  const Picture src = chromaRowsSource(32, chroma, height);
  std::vector<int> first;
  for (int level = 0; level < 4; ++level) {
    Picture dst = destinationFor(kColconvYUY2, 32, height);
    runKernel(level, kColconvYUY2, mode, dst, src);
    std::vector<int> cb;
    for (int r = 0; r < height; ++r) cb.push_back(dst.desc.plane[0][r * dst.desc.stride[0] + 1]);
    if (level == 0) first = cb;
    EXPECT_EQ(cb, first) << "level " << level;
  }
  return first;
}

TEST(Walk420Filter, ProgressiveValues) {
  // A horizontal edge at chroma row c = 4: the even row 2c gets 201, the odd row 2c + 1 255.
  std::vector<int> edge(8, 0);
  for (int c = 4; c < 8; ++c) edge[size_t(c)] = 255;
  const auto e = filteredChroma(4, edge, 16);
  EXPECT_EQ(e[8], 201);
  EXPECT_EQ(e[9], 255);
  // Rows c - 2 and c at 255, the other taps 0: the grouped sums give 226 (a signed sum 210).
  std::vector<int> pair(10, 0);
  pair[2] = pair[4] = 255;
  EXPECT_EQ(filteredChroma(4, pair, 20)[8], 226);
  // Pass 0 takes chroma row 1 in its first tap: 0, 255, 0 gives output row 0 the chroma 3.
  std::vector<int> top(8, 0);
  top[1] = 255;
  EXPECT_EQ(filteredChroma(4, top, 16)[0], 3);
  // One chroma row serves every row of heights 1 and 2.
  EXPECT_EQ(filteredChroma(4, {77}, 1), (std::vector<int>{77}));
  EXPECT_EQ(filteredChroma(4, {77}, 2), (std::vector<int>{77, 77}));
}

TEST(Walk420Filter, InterlacedValues) {
  // Fields apart: even chroma rows 0, odd 255; a height that is a multiple of 4 keeps them apart.
  std::vector<int> fields(12);
  for (size_t c = 0; c < fields.size(); ++c) fields[c] = c % 2 ? 255 : 0;
  const auto apart = filteredChroma(5, fields, 24);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(apart[size_t(r)], r % 2 ? 255 : 0) << r;
  // Height 18 (the last chroma row even): the fields meet at the bottom.
  std::vector<int> expected18(18);
  for (int r = 0; r < 18; ++r) expected18[size_t(r)] = r % 2 ? 255 : 0;
  expected18[7] = expected18[9] = 252;
  expected18[10] = expected18[12] = 7;
  expected18[15] = expected18[17] = 201;
  EXPECT_EQ(filteredChroma(5, std::vector<int>(fields.begin(), fields.begin() + 9), 18),
            expected18);
  std::vector<int> four(8, 0);
  four[4] = 255;
  EXPECT_EQ(filteredChroma(5, four, 16),
            (std::vector<int>{7, 0, 0, 0, 0, 0, 226, 0, 226, 0, 67, 0, 67, 0, 0, 0}));
  std::vector<int> five(8, 0);
  five[5] = 255;
  EXPECT_EQ(filteredChroma(5, five, 16),
            (std::vector<int>{0, 3, 0, 0, 0, 0, 0, 67, 0, 67, 0, 226, 0, 226, 0, 0}));
  std::vector<int> grouped(12, 0);
  grouped[2] = grouped[6] = 255;
  EXPECT_EQ(filteredChroma(5, grouped, 24)[12], 226);
  EXPECT_EQ(filteredChroma(5, {10, 200, 30}, 5), (std::vector<int>{13, 209, 9, 164, 9}));
  EXPECT_EQ(filteredChroma(5, {77}, 2), (std::vector<int>{77, 77}));
  EXPECT_EQ(filteredChroma(5, {10, 200}, 4), (std::vector<int>{10, 200, 10, 200}));
}

TEST(Walk420Filter, FlatChromaPassesUnchanged) {
  for (int v = 0; v < 256; ++v)
    for (int mode : {4, 5}) {
      const auto out = filteredChroma(mode, std::vector<int>(6, v), 12);
      ASSERT_EQ(out, std::vector<int>(12, v)) << "mode " << mode << " value " << v;
    }
}

TEST(Walk420Filter, DeepSourcesAreReducedBeforeTheFilter) {
  // A W010 picture with flat chroma 600 gives 150 in both filtered modes, at every level.
  Picture src = planar("W010", 32, 8, true, 2);
  for (int k = 0; k < 3; ++k) {
    const int rows = k == 0 ? 8 : 4, samples = k == 0 ? 32 : 16;
    for (int r = 0; r < rows; ++r) {
      auto* w = reinterpret_cast<uint16_t*>(src.desc.plane[k] + r * src.desc.stride[k]);
      for (int x = 0; x < samples; ++x) w[x] = 600;
    }
  }
  for (int mode : {4, 5})
    for (int level = 0; level < 4; ++level) {
      Picture dst = destinationFor(kColconvYUY2, 32, 8);
      runKernel(level, kColconvYUY2, mode, dst, src);
      for (int r = 0; r < 8; ++r) {
        const uint8_t* row = dst.desc.plane[0] + r * dst.desc.stride[0];
        EXPECT_EQ(row[1], 150) << "mode " << mode << " level " << level << " row " << r;
        EXPECT_EQ(row[3], 150);
        EXPECT_EQ(row[0], 150);  // luma 600 as well
      }
    }
}

}  // namespace
}  // namespace colconv_test
