// Worked values of the packing, filter, depth, widening, interleaving and copy rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RowLevelWidths.h"
#include "codectest/GuardedBuffer.h"
#include "codectest/KernelInputs.h"
#include "rows/RowPrimitives.h"

namespace colconv_test {
namespace {

using kernelcheck::GuardedBuffer;

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

TEST(PackedYuvRows, LayoutsOfOnePixelPairAtEveryLevel) {
  using Row = void (*)(const ColconvRowArgs*);
  struct Case {
    const char* name;
    Row rows[4];
    Bytes pair;  // bytes of the first pixel pair for Y0 = 0, Y1 = 255, U = 0, V = 255
  };
  const Case cases[] = {
      {"yuy2",
       {colconv_row_to_yuy2_c, colconv_row_to_yuy2_mmx, colconv_row_to_yuy2_mmxext,
        colconv_row_to_yuy2_sse2},
       {0, 0, 255, 255}},
      {"uyvy",
       {colconv_row_to_uyvy_c, colconv_row_to_uyvy_mmx, colconv_row_to_uyvy_mmxext,
        colconv_row_to_uyvy_sse2},
       {0, 0, 255, 255}},
      {"YuYv",
       {colconv_row_to_YuYv_c, colconv_row_to_YuYv_mmx, colconv_row_to_YuYv_mmxext,
        colconv_row_to_YuYv_sse2},
       {16, 16, 235, 240}},
      {"UyVy",
       {colconv_row_to_UyVy_c, colconv_row_to_UyVy_mmx, colconv_row_to_UyVy_mmxext,
        colconv_row_to_UyVy_sse2},
       {16, 16, 240, 235}},
      {"ayuv",
       {colconv_row_to_ayuv_c, colconv_row_to_ayuv_mmx, colconv_row_to_ayuv_mmxext,
        colconv_row_to_ayuv_sse2},
       {255, 0, 0, 255, 255, 255, 0, 255}},
      {"vuya",
       {colconv_row_to_vuya_c, colconv_row_to_vuya_mmx, colconv_row_to_vuya_mmxext,
        colconv_row_to_vuya_sse2},
       {255, 0, 0, 255, 255, 0, 255, 255}},
  };
  GuardedBuffer luma(32), u(16), v(16), out(128);
  for (int i = 0; i < 32; ++i) luma.data()[i] = i % 2 ? 255 : 0;
  std::memset(u.data(), 0, 16);
  std::memset(v.data(), 255, 16);
  for (const Case& c : cases) {
    for (int level = 0; level < 4; ++level) {
      SCOPED_TRACE(std::string(c.name) + " at " + kLevelNames[level]);
      const ColconvRowArgs args{luma.data(), u.data(), v.data(), out.data(), 32};
      c.rows[level](&args);
      EXPECT_EQ(Bytes(out.data(), out.data() + c.pair.size()), c.pair);
    }
  }
}

TEST(PackedYuvRows, LegalRangeLimits) {
  const int luma[] = {0, 15, 16, 128, 235, 236, 255}, lumaOut[] = {16, 16, 16, 128, 235, 235, 235};
  const int chroma[] = {0, 15, 16, 128, 240, 241, 255},
            chromaOut[] = {16, 16, 16, 128, 240, 240, 240};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(colconv_luma_legal_table[luma[i]], lumaOut[i]);
    EXPECT_EQ(colconv_chroma_legal_table[chroma[i]], chromaOut[i]);
    GuardedBuffer y(32), u(16), v(16), out(64);
    std::memset(y.data(), luma[i], 32);
    std::memset(u.data(), chroma[i], 16);
    std::memset(v.data(), chroma[i], 16);
    const ColconvRowArgs args{y.data(), u.data(), v.data(), out.data(), 32};
    colconv_row_to_YuYv_sse2(&args);
    EXPECT_EQ(Bytes(out.data(), out.data() + 4),
              (Bytes{uint8_t(lumaOut[i]), uint8_t(chromaOut[i]), uint8_t(lumaOut[i]),
                     uint8_t(chromaOut[i])}));
  }
}

TEST(PackedYuvRows, OddPlainWidthLeavesTheLastPixel) {
  GuardedBuffer y(17), u(8), v(8), out(17 * 2);
  std::memset(out.data(), 0x33, out.size());
  const ColconvRowArgs args{y.data(), u.data(), v.data(), out.data(), 17};
  colconv_row_to_yuy2_c(&args);
  EXPECT_EQ(out.data()[32], 0x33);
  EXPECT_EQ(out.data()[33], 0x33);
  EXPECT_EQ(out.data()[31], 0);
  EXPECT_TRUE(out.guardsIntact());
}

// The three one-plane filters of one level with rows of identical samples.
struct FilterLevel {
  void (*average)(const ColconvLineArgs*);
  void (*interpolate)(const ColconvTapArgs*);
  void (*upsample)(const ColconvUpsampleArgs*);
};
const FilterLevel kFilterLevels[4] = {
    {colconv_row_average_c, colconv_row_interpolate_c, colconv_row_upsample_chroma_c},
    {colconv_row_average_mmx, colconv_row_interpolate_mmx, colconv_row_upsample_chroma_mmx},
    {colconv_row_average_mmxext, colconv_row_interpolate_mmxext, colconv_row_upsample_chroma_mmx},
    {colconv_row_average_sse2, colconv_row_interpolate_sse2, colconv_row_upsample_chroma_sse2},
};

uint8_t average(int level, uint8_t a, uint8_t b) {
  GuardedBuffer ra(32), rb(32), out(32);
  std::memset(ra.data(), a, 32);
  std::memset(rb.data(), b, 32);
  const ColconvLineArgs args{ra.data(), rb.data(), out.data(), 32};
  kFilterLevels[level].average(&args);
  return out.data()[31];
}

uint8_t interpolate(int level, uint8_t outer, uint8_t inner) {
  GuardedBuffer o(32), i(32), out(32);
  std::memset(o.data(), outer, 32);
  std::memset(i.data(), inner, 32);
  const ColconvTapArgs args{{o.data(), i.data(), i.data(), o.data()}, out.data(), 32};
  kFilterLevels[level].interpolate(&args);
  return out.data()[0];
}

uint8_t upsample(int level, const int (&rows)[6]) {
  GuardedBuffer buffers[6] = {GuardedBuffer(16), GuardedBuffer(16), GuardedBuffer(16),
                              GuardedBuffer(16), GuardedBuffer(16), GuardedBuffer(16)};
  GuardedBuffer first(16), second(16);
  ColconvUpsampleArgs args{};
  for (int k = 0; k < 6; ++k) {
    std::memset(buffers[k].data(), rows[k], 16);
    args.first[k] = args.second[k] = buffers[k].data();
  }
  args.weights = &colconv_upsample_weights;
  args.dstFirst = first.data();
  args.dstSecond = second.data();
  args.width = 32;
  kFilterLevels[level].upsample(&args);
  EXPECT_EQ(std::memcmp(first.data(), second.data(), 16), 0);
  return first.data()[15];
}

TEST(LineFilterRows, WorkedValuesAtEveryLevel) {
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE(kLevelNames[level]);
    EXPECT_EQ(average(level, 0, 1), 1);
    EXPECT_EQ(average(level, 10, 13), 12);
    EXPECT_EQ(average(level, 254, 255), 255);
    EXPECT_EQ(average(level, 255, 255), 255);
    EXPECT_EQ(interpolate(level, 255, 0), 0);    // s = -506
    EXPECT_EQ(interpolate(level, 0, 255), 255);  // s = 2554
    EXPECT_EQ(interpolate(level, 200, 100), 75);
    EXPECT_EQ(interpolate(level, 1, 0), 0);  // s = 2
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(interpolate(level, uint8_t(x), uint8_t(x)), x);
      ASSERT_EQ(upsample(level, {x, x, x, x, x, x}), x);
    }
    EXPECT_EQ(upsample(level, {0, 255, 0, 0, 255, 0}), 0);
    EXPECT_EQ(upsample(level, {255, 0, 255, 255, 0, 255}), 255);
    // The first group is clamped to 0 before it meets the second: 89, not the exact sum's 73.
    EXPECT_EQ(upsample(level, {0, 255, 0, 100, 0, 0}), 89);
  }
  EXPECT_EQ(colconv_upsample_weights.slot[3][7], 227);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&colconv_upsample_weights) % 16, 0u);
}

TEST(LineFilterRows, PlainThreePlaneRowsWithAnOddWidthLeaveTheLastLumaSample) {
  GuardedBuffer la(17), lb(17), ca(8), cb(8), luma(17), first(8), second(8);
  std::memset(la.data(), 9, 17);
  std::memset(luma.data(), 0x44, 17);
  const ColconvLine3Args args{la.data(), lb.data(),   ca.data(),    cb.data(),     ca.data(),
                              cb.data(), luma.data(), first.data(), second.data(), 17};
  colconv_row_average3_c(&args);
  EXPECT_EQ(luma.data()[15], 5);
  EXPECT_EQ(luma.data()[16], 0x44);
  EXPECT_TRUE(luma.guardsIntact());
}

// Depth reduction: every 16-bit sample at every depth, every level, against the formula.
TEST(DepthRows, EverySampleAtEveryDepthAndLevel) {
  using Reduce = void (*)(const ColconvPlaneRowArgs*, int32_t);
  const Reduce levels[4] = {colconv_row_reduce_depth_c, colconv_row_reduce_depth_mmx,
                            colconv_row_reduce_depth_mmxext, colconv_row_reduce_depth_sse2};
  GuardedBuffer src(65536 * 2), out(65536);
  auto* samples = reinterpret_cast<uint16_t*>(src.data());
  for (int x = 0; x < 65536; ++x) samples[x] = uint16_t(x);
  for (int depth = 9; depth <= 16; ++depth) {
    Bytes expected(65536);
    for (int x = 0; x < 65536; ++x) {
      const int sum = std::min(65535, x + (1 << (depth - 9)));
      expected[x] = uint8_t(std::min(255, sum >> (depth - 8)));
    }
    for (int level = 0; level < 4; ++level) {
      SCOPED_TRACE("depth " + std::to_string(depth) + " at " + kLevelNames[level]);
      const ColconvPlaneRowArgs args{src.data(), out.data(), 65536};
      levels[level](&args, depth);
      EXPECT_EQ(std::memcmp(out.data(), expected.data(), 65536), 0);
    }
  }
}

uint8_t reduce(int depth, uint16_t x) {
  const ColconvPlaneRowArgs args{reinterpret_cast<const uint8_t*>(&x), nullptr, 1};
  uint8_t out = 0;
  const ColconvPlaneRowArgs a{args.src, &out, 1};
  colconv_row_reduce_depth_c(&a, depth);
  return out;
}

TEST(DepthRows, WorkedValues) {
  const int ten[][2] = {{0, 0},      {1, 0},      {2, 1},      {3, 1},      {5, 1},
                        {6, 2},      {510, 128},  {1017, 254}, {1018, 255}, {1021, 255},
                        {1022, 255}, {1023, 255}, {1024, 255}, {2048, 255}};
  for (const auto& c : ten) EXPECT_EQ(reduce(10, uint16_t(c[0])), c[1]) << c[0];
  EXPECT_EQ(reduce(9, 1), 1);
  EXPECT_EQ(reduce(9, 509), 255);
  EXPECT_EQ(reduce(9, 511), 255);
  EXPECT_EQ(reduce(12, 7), 0);
  EXPECT_EQ(reduce(12, 8), 1);
  EXPECT_EQ(reduce(12, 4087), 255);
  EXPECT_EQ(reduce(12, 4095), 255);
}

TEST(SampleRows, WideningAlignmentAndInterleaving) {
  alignas(16) uint8_t bytes[16] = {0, 255, 1, 2};
  alignas(16) uint16_t out[32] = {};
  colconv_row_widen8_sse2(out, bytes, 16);
  EXPECT_EQ(out[0], 0x0000);
  EXPECT_EQ(out[1], 0xFF00);

  // Alignment: source depth, output depth, sample, aligned sample; every level.
  const int aligned[][4] = {
      {12, 16, 4095, 0xFFF0}, {12, 10, 4095, 0xFFC0}, {12, 10, 3, 0},
      {12, 10, 2049, 0x8000}, {9, 10, 511, 0xFF80},   {9, 16, 511, 0xFF80},
      {10, 10, 1023, 0xFFC0}, {10, 16, 1023, 0xFFC0}, {16, 16, 0x1234, 0x1234}};
  using Align = void (*)(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t);
  for (Align align :
       {colconv_row_align16_mmx, colconv_row_align16_mmxext, colconv_row_align16_sse2}) {
    for (const auto& c : aligned) {
      alignas(16) uint16_t in[8];
      std::fill(in, in + 8, uint16_t(c[2]));
      align(out, in, 16, c[0], c[1]);
      EXPECT_EQ(Words(out, out + 8), Words(8, uint16_t(c[3])))
          << c[0] << " to " << c[1] << ": " << c[2];
    }
  }

  alignas(16) uint8_t u[8] = {1, 2}, v[8] = {3, 4};
  colconv_row_interleave_uv8_mmx(out, u, v, 2);
  EXPECT_EQ(Words(out, out + 4), (Words{0x0100, 0x0300, 0x0200, 0x0400}));
  alignas(16) uint16_t u16[8] = {1023, 512}, v16[8] = {4, 5};
  colconv_row_interleave_uv16_sse2(out, u16, v16, 4, 10, 10);
  EXPECT_EQ(Words(out, out + 4), (Words{0xFFC0, 0x0100, 0x8000, 0x0140}));
}

// Copies: the block path of a level starts above its block size, and both paths copy exactly.
TEST(SampleRows, CopiesTakeTheBytePathUpToTheirBlockSize) {
  using Copy = void (*)(const ColconvPlaneRowArgs*);
  struct Case {
    Copy copy;
    int block;
  };
  const Case cases[] = {
      {colconv_row_copy_c, 0}, {colconv_row_copy_mmx, 32}, {colconv_row_copy_sse2, 64}};
  kernelcheck::Rng rng(7);
  for (const Case& c : cases) {
    for (int count : {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000}) {
      // The byte path has no alignment needs: up to its block size rows may start anywhere.
      const bool misaligned = c.block != 0 && count <= c.block;
      GuardedBuffer src(count + 1), dst(count + 1);
      kernelcheck::fillBytes(src.data(), src.size(), kernelcheck::Fill::Random, rng);
      std::memset(dst.data(), 0xEE, dst.size());
      const int offset = misaligned ? 1 : 0;
      const ColconvPlaneRowArgs args{src.data() + offset, dst.data() + offset, count};
      c.copy(&args);
      EXPECT_EQ(std::memcmp(dst.data() + offset, src.data() + offset, count), 0) << count;
      EXPECT_EQ(dst.data()[offset ? 0 : count], 0xEE) << count;
      EXPECT_TRUE(dst.guardsIntact());
    }
  }
}

// Y210 and v210 rows.
TEST(HighDepthPackRows, Y210WordsAndWorkedValues) {
  alignas(16) uint16_t y[32], u[16], v[16], out[64];
  for (int i = 0; i < 32; ++i) y[i] = i % 2 ? 0xEB00 : 0x1000;
  for (int i = 0; i < 16; ++i) u[i] = 0x8000, v[i] = 0x8000;
  const ColconvRowArgs args{reinterpret_cast<uint8_t*>(y), reinterpret_cast<uint8_t*>(u),
                            reinterpret_cast<uint8_t*>(v), reinterpret_cast<uint8_t*>(out), 64};
  for (auto row : {colconv_row_to_y210_c, colconv_row_to_y216_mmx, colconv_row_to_y210_mmxext,
                   colconv_row_to_y216_sse2}) {
    std::memset(out, 0, sizeof out);
    row(&args);
    EXPECT_EQ(Words(out, out + 4), (Words{0x1000, 0x8000, 0xEB00, 0x8000}));
    EXPECT_EQ(Words(out + 60, out + 64), (Words{0x1000, 0x8000, 0xEB00, 0x8000}));
  }
}

std::vector<uint32_t> v210(const Words& luma, const Words& u, const Words& v, int width,
                           void (*row)(const ColconvRowArgs*) = colconv_row_to_v210_c) {
  std::vector<uint32_t> out(4 * ((width + 5) / 6) + 4, 0xDEADBEEF);
  const ColconvRowArgs args{
      reinterpret_cast<const uint8_t*>(luma.data()), reinterpret_cast<const uint8_t*>(u.data()),
      reinterpret_cast<const uint8_t*>(v.data()), reinterpret_cast<uint8_t*>(out.data()), width};
  row(&args);
  EXPECT_EQ(out[out.size() - 4], 0xDEADBEEFu) << "written past the row";
  out.resize(out.size() - 4);
  return out;
}

Words tenBit(std::initializer_list<int> values) {
  Words w;
  for (int x : values) w.push_back(uint16_t(x << 6));
  return w;
}

TEST(HighDepthPackRows, PackWordReadsInOrderAndAdvancesEachIndex) {
  const uint16_t a[] = {1 << 6, 2 << 6}, b[] = {3 << 6};
  int32_t i = 0, j = 0;
  // The same index twice: the word takes two consecutive samples of that row.
  EXPECT_EQ(colconv_v210_pack_word(a, b, a, i, j, i), 1u | 3u << 10 | 2u << 20);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(j, 1);
}

TEST(HighDepthPackRows, V210Groups) {
  EXPECT_EQ(v210(tenBit({1, 2, 3, 4, 5, 6}), tenBit({7, 8, 9}), tenBit({10, 11, 12}), 6),
            (std::vector<uint32_t>{0xA00407, 0x302002, 0x90100B, 0x603005}));
  // Width 8: the second group repeats luma 7 and chroma 3 in the positions beyond the row.
  Words luma, chroma;
  for (int i = 0; i < 64; ++i) luma.push_back(uint16_t(i << 6));
  for (int i = 0; i < 32; ++i) chroma.push_back(uint16_t(i << 6));
  auto word = [](int a, int b, int c) { return uint32_t(a | b << 10 | c << 20); };
  const std::vector<uint32_t> eight = v210(luma, chroma, chroma, 8, colconv_row_to_v210_simd);
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight[4], word(3, 6, 3));
  EXPECT_EQ(eight[5], word(7, 3, 7));
  EXPECT_EQ(eight[6], word(3, 7, 3));
  EXPECT_EQ(eight[7], word(7, 3, 7));
  // Width 16: the last group takes luma 12 to 15, 15, 15 and chroma 6, 7, 7.
  const std::vector<uint32_t> sixteen = v210(luma, chroma, chroma, 16);
  ASSERT_EQ(sixteen.size(), 12u);
  EXPECT_EQ(sixteen[8], word(6, 12, 6));
  EXPECT_EQ(sixteen[9], word(13, 7, 14));
  EXPECT_EQ(sixteen[10], word(7, 15, 7));
  EXPECT_EQ(sixteen[11], word(15, 7, 15));
  EXPECT_EQ(v210(luma, chroma, chroma, 32).size(), 24u);
  EXPECT_EQ(v210(luma, chroma, chroma, 36).size(), 24u);
  const std::vector<uint32_t> sixtyFour = v210(luma, chroma, chroma, 64);
  ASSERT_EQ(sixtyFour.size(), 44u);  // 11 groups, 176 bytes
  EXPECT_EQ(sixtyFour[43], word(63, 31, 63));
  EXPECT_EQ(sixtyFour[42], word(31, 63, 31));
}

}  // namespace
}  // namespace colconv_test
