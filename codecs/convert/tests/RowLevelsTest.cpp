// Every SIMD row primitive writes exactly the bytes of its plain member, at each level's row
// widths, on random and extreme rows, and touches nothing outside its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "RowTestSupport.h"
#include "rows/PixelFormulas.h"
#include "rows/RowPrimitives.h"

namespace colconv_test {
namespace {

using Rows = std::vector<std::size_t>;
using Call = std::function<void(const uint8_t* const* in, uint8_t* const* out, int width)>;

// One operation: the byte sizes of its rows for a picture width, and its member at each
// level (level 0 is the reference the others must match).
struct Family {
  std::string name;
  std::function<Rows(int)> inputs;
  std::function<Rows(int)> outputs;
  std::array<Call, 4> member;
};

// The members of an operation as calls: `invoke(fn, in, out, width)` runs one member. A list
// of three members fills the SIMD levels only.
template <class Fn, std::size_t N, class Invoke>
std::array<Call, 4> membersOf(const std::array<Fn, N>& f, Invoke invoke) {
  std::array<Call, 4> calls{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!f[i]) continue;
    const Fn fn = f[i];
    calls[4 - N + i] = [fn, invoke](const uint8_t* const* in, uint8_t* const* out, int w) {
      invoke(fn, in, out, w);
    };
  }
  return calls;
}

using PixelRow = void (*)(const ColconvRowArgs*);

Call pixelCall(PixelRow f, int countPerPixel = 1) {
  if (!f) return nullptr;
  return [f, countPerPixel](const uint8_t* const* in, uint8_t* const* out, int w) {
    const ColconvRowArgs a{in[0], in[1], in[2], out[0], countPerPixel * w};
    f(&a);
  };
}

Family pixelFamily(std::string name, int bytesPerPixel, std::array<PixelRow, 4> f) {
  return {std::move(name),
          [](int w) {
            return Rows{size_t(w), size_t(w / 2), size_t(w / 2)};
          },
          [bytesPerPixel](int w) { return Rows{size_t(w * bytesPerPixel)}; },
          {pixelCall(f[0]), pixelCall(f[1]), pixelCall(f[2]), pixelCall(f[3])}};
}

Family y2xxFamily(std::string name, std::array<PixelRow, 4> f) {
  return {std::move(name),
          [](int w) {
            return Rows{size_t(2 * w), size_t(w), size_t(w)};
          },
          [](int w) { return Rows{size_t(4 * w)}; },
          {pixelCall(f[0], 2), pixelCall(f[1], 2), pixelCall(f[2], 2), pixelCall(f[3], 2)}};
}

Family v210Family() {
  Call simd = pixelCall(colconv_row_to_v210_simd);
  return {"v210",
          [](int w) {
            return Rows{size_t(2 * w), size_t(w), size_t(w)};
          },
          [](int w) { return Rows{size_t(16 * ((w + 5) / 6))}; },
          {pixelCall(colconv_row_to_v210_c), simd, simd, simd}};
}

// One-plane rows whose count is the picture width, or half of it (a chroma row).
template <class Args, class Fn, int Rows_>
Family linePlaneFamily(std::string name, bool chroma, std::array<Fn, 4> f) {
  auto count = [chroma](int w) { return chroma ? w / 2 : w; };
  Family family{std::move(name) + (chroma ? " (chroma count)" : " (luma count)"),
                [count](int w) { return Rows(Rows_, size_t(count(w))); },
                [count](int w) { return Rows{size_t(count(w))}; },
                {}};
  family.member =
      membersOf(f, [count](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
        Args a{};
        if constexpr (Rows_ == 2) {
          a = Args{in[0], in[1], out[0], count(w)};
        } else {
          a = Args{{in[0], in[1], in[2], in[3]}, out[0], count(w)};
        }
        fn(&a);
      });
  return family;
}

Family average3Family() {
  using Fn = void (*)(const ColconvLine3Args*);
  const std::array<Fn, 4> f = {colconv_row_average3_c, colconv_row_average3_mmx,
                               colconv_row_average3_mmxext, colconv_row_average3_sse2};
  Family family{"average3",
                [](int w) {
                  return Rows{size_t(w),     size_t(w),     size_t(w / 2),
                              size_t(w / 2), size_t(w / 2), size_t(w / 2)};
                },
                [](int w) {
                  return Rows{size_t(w), size_t(w / 2), size_t(w / 2)};
                },
                {}};
  family.member = membersOf(f, [](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
    const ColconvLine3Args a{in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], w};
    fn(&a);
  });
  return family;
}

Family interpolate3Family() {
  using Fn = void (*)(const ColconvTap3Args*);
  const std::array<Fn, 4> f = {colconv_row_interpolate3_c, colconv_row_interpolate3_mmx,
                               colconv_row_interpolate3_mmxext, colconv_row_interpolate3_sse2};
  Family family{"interpolate3",
                [](int w) {
                  Rows r(4, size_t(w));
                  r.resize(12, size_t(w / 2));
                  return r;
                },
                [](int w) {
                  return Rows{size_t(w), size_t(w / 2), size_t(w / 2)};
                },
                {}};
  family.member = membersOf(f, [](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
    const ColconvTap3Args a{{in[0], in[1], in[2], in[3]},
                            {in[4], in[5], in[6], in[7]},
                            {in[8], in[9], in[10], in[11]},
                            out[0],
                            out[1],
                            out[2],
                            w};
    fn(&a);
  });
  return family;
}

Family upsampleFamily() {
  using Fn = void (*)(const ColconvUpsampleArgs*);
  const std::array<Fn, 4> f = {colconv_row_upsample_chroma_c, colconv_row_upsample_chroma_mmx,
                               colconv_row_upsample_chroma_mmx, colconv_row_upsample_chroma_sse2};
  Family family{"upsample_chroma",
                [](int w) { return Rows(12, size_t(w / 2)); },
                [](int w) { return Rows(2, size_t(w / 2)); },
                {}};
  family.member = membersOf(f, [](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
    ColconvUpsampleArgs a{};
    for (int k = 0; k < 6; ++k) a.first[k] = in[k], a.second[k] = in[6 + k];
    a.weights = &colconv_upsample_weights;
    a.dstFirst = out[0];
    a.dstSecond = out[1];
    a.width = w;
    fn(&a);
  });
  return family;
}

Family copyFamily() {
  using Fn = void (*)(const ColconvPlaneRowArgs*);
  const std::array<Fn, 4> f = {colconv_row_copy_c, colconv_row_copy_mmx, colconv_row_copy_mmx,
                               colconv_row_copy_sse2};
  Family family{"copy",
                [](int w) { return Rows{size_t(3 * w)}; },
                [](int w) { return Rows{size_t(3 * w)}; },
                {}};
  family.member = membersOf(f, [](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
    const ColconvPlaneRowArgs a{in[0], out[0], 3 * w};
    fn(&a);
  });
  return family;
}

Family reduceDepthFamily(int depth, bool chroma) {
  using Fn = void (*)(const ColconvPlaneRowArgs*, int32_t);
  const std::array<Fn, 4> f = {colconv_row_reduce_depth_c, colconv_row_reduce_depth_mmx,
                               colconv_row_reduce_depth_mmxext, colconv_row_reduce_depth_sse2};
  auto count = [chroma](int w) { return chroma ? w / 2 : w; };
  Family family{"reduce_depth " + std::to_string(depth) + (chroma ? " (chroma count)" : ""),
                [count](int w) { return Rows{size_t(2 * count(w))}; },
                [count](int w) { return Rows{size_t(count(w))}; },
                {}};
  family.member =
      membersOf(f, [count, depth](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
        const ColconvPlaneRowArgs a{in[0], out[0], count(w)};
        fn(&a, depth);
      });
  return family;
}

const uint16_t* words(const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); }
uint16_t* words(uint8_t* p) { return reinterpret_cast<uint16_t*>(p); }

// The rows without a plain member are checked against the formulas directly.
Family widenFamily(bool chroma) {
  using Fn = void (*)(uint16_t*, const uint8_t*, int32_t);
  const std::array<Fn, 3> f = {colconv_row_widen8_mmx, colconv_row_widen8_mmxext,
                               colconv_row_widen8_sse2};
  auto count = [chroma](int w) { return chroma ? w / 2 : w; };
  Family family{std::string("widen8") + (chroma ? " (chroma count)" : ""),
                [count](int w) { return Rows{size_t(count(w))}; },
                [count](int w) { return Rows{size_t(2 * count(w))}; },
                {}};
  family.member = membersOf(f, [count](Fn fn, const uint8_t* const* in, uint8_t* const* out,
                                       int w) { fn(words(out[0]), in[0], count(w)); });
  family.member[0] = [count](const uint8_t* const* in, uint8_t* const* out, int w) {
    for (int i = 0; i < count(w); ++i) words(out[0])[i] = uint16_t(in[0][i] << 8);
  };
  return family;
}

Family alignFamily(int d, int o) {
  using Fn = void (*)(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t);
  const std::array<Fn, 3> f = {colconv_row_align16_mmx, colconv_row_align16_mmxext,
                               colconv_row_align16_sse2};
  Family family{"align16 " + std::to_string(d) + " to " + std::to_string(o),
                [](int w) { return Rows{size_t(2 * w)}; },
                [](int w) { return Rows{size_t(2 * w)}; },
                {}};
  family.member = membersOf(f, [d, o](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
    fn(words(out[0]), words(in[0]), 2 * w, d, o);
  });
  family.member[0] = [d, o](const uint8_t* const* in, uint8_t* const* out, int w) {
    for (int i = 0; i < w; ++i) words(out[0])[i] = colconv_rows::alignSample(words(in[0])[i], d, o);
  };
  return family;
}

// Interleaving of two chroma rows of width / 2 samples.
Family interleave8Family() {
  using Fn = void (*)(uint16_t*, const uint8_t*, const uint8_t*, int32_t);
  const std::array<Fn, 3> f = {colconv_row_interleave_uv8_mmx, colconv_row_interleave_uv8_mmxext,
                               colconv_row_interleave_uv8_sse2};
  Family family{"interleave_uv8",
                [](int w) {
                  return Rows{size_t(w / 2), size_t(w / 2)};
                },
                [](int w) { return Rows{size_t(2 * w)}; },
                {}};
  family.member = membersOf(f, [](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
    fn(words(out[0]), in[0], in[1], w / 2);
  });
  family.member[0] = [](const uint8_t* const* in, uint8_t* const* out, int w) {
    for (int i = 0; i < w / 2; ++i) {
      words(out[0])[2 * i] = uint16_t(in[0][i] << 8);
      words(out[0])[2 * i + 1] = uint16_t(in[1][i] << 8);
    }
  };
  return family;
}

Family interleave16Family(int d, int o) {
  using Fn = void (*)(uint16_t*, const uint16_t*, const uint16_t*, int32_t, int32_t, int32_t);
  const std::array<Fn, 3> f = {colconv_row_interleave_uv16_mmx, colconv_row_interleave_uv16_mmxext,
                               colconv_row_interleave_uv16_sse2};
  Family family{"interleave_uv16 " + std::to_string(d) + " to " + std::to_string(o),
                [](int w) {
                  return Rows{size_t(w), size_t(w)};
                },
                [](int w) { return Rows{size_t(2 * w)}; },
                {}};
  family.member = membersOf(f, [d, o](Fn fn, const uint8_t* const* in, uint8_t* const* out, int w) {
    fn(words(out[0]), words(in[0]), words(in[1]), w, d, o);
  });
  family.member[0] = [d, o](const uint8_t* const* in, uint8_t* const* out, int w) {
    for (int i = 0; i < w / 2; ++i) {
      words(out[0])[2 * i] = colconv_rows::alignSample(words(in[0])[i], d, o);
      words(out[0])[2 * i + 1] = colconv_rows::alignSample(words(in[1])[i], d, o);
    }
  };
  return family;
}

std::vector<Family> allFamilies() {
  std::vector<Family> f = {
      pixelFamily("bgr4", 4,
                  {colconv_row_to_bgr4_c, colconv_row_to_bgr4_mmx, colconv_row_to_bgr4_mmxext,
                   colconv_row_to_bgr4_sse2}),
      pixelFamily("argb", 4,
                  {colconv_row_to_argb_c, colconv_row_to_argb_mmx, colconv_row_to_argb_mmxext,
                   colconv_row_to_argb_sse2}),
      pixelFamily("bgr3", 3,
                  {colconv_row_to_bgr3_c, colconv_row_to_bgr3_mmx, colconv_row_to_bgr3_mmxext,
                   colconv_row_to_bgr3_sse2}),
      pixelFamily("r565", 2,
                  {colconv_row_to_r565_c, colconv_row_to_r565_mmx, colconv_row_to_r565_mmxext,
                   colconv_row_to_r565_sse2}),
      pixelFamily("r555", 2,
                  {colconv_row_to_r555_c, colconv_row_to_r555_mmx, colconv_row_to_r555_mmxext,
                   colconv_row_to_r555_sse2}),
      // The second coefficient set differs from the plain row at six chroma pairs, so its SIMD
      // members are held to the MMX one here; all of them meet the formulas in RgbRowsTest.
      pixelFamily(
          "r32c", 4,
          {colconv_row_to_r32c_mmx, nullptr, colconv_row_to_r32c_mmxext, colconv_row_to_r32c_sse2}),
      pixelFamily(
          "r24c", 3,
          {colconv_row_to_r24c_mmx, nullptr, colconv_row_to_r24c_mmxext, colconv_row_to_r24c_sse2}),
      pixelFamily("yuy2", 2,
                  {colconv_row_to_yuy2_c, colconv_row_to_yuy2_mmx, colconv_row_to_yuy2_mmxext,
                   colconv_row_to_yuy2_sse2}),
      pixelFamily("uyvy", 2,
                  {colconv_row_to_uyvy_c, colconv_row_to_uyvy_mmx, colconv_row_to_uyvy_mmxext,
                   colconv_row_to_uyvy_sse2}),
      pixelFamily("YuYv", 2,
                  {colconv_row_to_YuYv_c, colconv_row_to_YuYv_mmx, colconv_row_to_YuYv_mmxext,
                   colconv_row_to_YuYv_sse2}),
      pixelFamily("UyVy", 2,
                  {colconv_row_to_UyVy_c, colconv_row_to_UyVy_mmx, colconv_row_to_UyVy_mmxext,
                   colconv_row_to_UyVy_sse2}),
      pixelFamily("ayuv", 4,
                  {colconv_row_to_ayuv_c, colconv_row_to_ayuv_mmx, colconv_row_to_ayuv_mmxext,
                   colconv_row_to_ayuv_sse2}),
      pixelFamily("vuya", 4,
                  {colconv_row_to_vuya_c, colconv_row_to_vuya_mmx, colconv_row_to_vuya_mmxext,
                   colconv_row_to_vuya_sse2}),
      y2xxFamily("y210", {colconv_row_to_y210_c, colconv_row_to_y210_mmx,
                          colconv_row_to_y210_mmxext, colconv_row_to_y210_sse2}),
      y2xxFamily("y216", {colconv_row_to_y216_c, colconv_row_to_y216_mmx,
                          colconv_row_to_y216_mmxext, colconv_row_to_y216_sse2}),
      v210Family(),
      average3Family(),
      interpolate3Family(),
      upsampleFamily(),
      copyFamily(),
      interleave8Family(),
  };
  for (bool chroma : {false, true}) {
    using Line = void (*)(const ColconvLineArgs*);
    using Tap = void (*)(const ColconvTapArgs*);
    f.push_back(linePlaneFamily<ColconvLineArgs, Line, 2>(
        "average", chroma,
        {colconv_row_average_c, colconv_row_average_mmx, colconv_row_average_mmxext,
         colconv_row_average_sse2}));
    f.push_back(linePlaneFamily<ColconvLineArgs, Line, 2>(
        "downsample_chroma", chroma,
        {colconv_row_downsample_chroma_c, colconv_row_downsample_chroma_mmx,
         colconv_row_downsample_chroma_mmxext, colconv_row_downsample_chroma_sse2}));
    f.push_back(linePlaneFamily<ColconvTapArgs, Tap, 4>(
        "interpolate", chroma,
        {colconv_row_interpolate_c, colconv_row_interpolate_mmx, colconv_row_interpolate_mmxext,
         colconv_row_interpolate_sse2}));
    f.push_back(widenFamily(chroma));
    for (int depth = 9; depth <= 16; ++depth) f.push_back(reduceDepthFamily(depth, chroma));
  }
  for (int d = 9; d <= 16; ++d) {
    for (int o : {10, 16}) {
      f.push_back(alignFamily(d, o));
      f.push_back(interleave16Family(d, o));
    }
  }
  return f;
}

std::vector<GuardedRow> makeRows(const Rows& sizes, bool eightOnly) {
  std::vector<GuardedRow> rows;
  for (std::size_t bytes : sizes) rows.emplace_back(bytes, eightOnly);
  return rows;
}

// The index of the first byte where two rows differ, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return long(i);
  return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

TEST(RowLevels, EverySimdMemberWritesThePlainBytesAndStaysInItsRows) {
  std::mt19937 rng(20240611);
  int checked = 0;
  for (const Family& family : allFamilies()) {
    for (int level = 1; level < 4; ++level) {
      if (!family.member[level]) continue;
      const bool eightOnly = level < 3;
      for (int width : kLevelWidths[level]) {
        for (Fill how : kFills) {
          SCOPED_TRACE(family.name + " at " + kLevelNames[level] + ", width " +
                       std::to_string(width) + ", fill " + std::to_string(int(how)));
          std::vector<GuardedRow> in = makeRows(family.inputs(width), eightOnly);
          std::vector<const uint8_t*> inPtr;
          for (GuardedRow& r : in) {
            fill(r.data(), r.size(), how, rng);
            inPtr.push_back(r.data());
          }
          std::vector<GuardedRow> expected = makeRows(family.outputs(width), false);
          std::vector<GuardedRow> actual = makeRows(family.outputs(width), eightOnly);
          std::vector<uint8_t*> expectedPtr, actualPtr;
          for (std::size_t k = 0; k < expected.size(); ++k) {
            std::fill(expected[k].data(), expected[k].data() + expected[k].size(), 0x5A);
            std::fill(actual[k].data(), actual[k].data() + actual[k].size(), 0x5A);
            expectedPtr.push_back(expected[k].data());
            actualPtr.push_back(actual[k].data());
          }
          family.member[0](inPtr.data(), expectedPtr.data(), width);
          family.member[level](inPtr.data(), actualPtr.data(), width);
          for (std::size_t k = 0; k < actual.size(); ++k) {
            ASSERT_EQ(firstDifference(actual[k].bytes(), expected[k].bytes()), -1)
                << "first differing byte of output row " << k;
            ASSERT_TRUE(actual[k].canariesIntact()) << "output row " << k;
          }
          for (const GuardedRow& r : in) ASSERT_TRUE(r.canariesIntact());
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace colconv_test
