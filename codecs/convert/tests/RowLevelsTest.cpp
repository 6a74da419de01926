// Every SIMD row primitive writes exactly the bytes of its plain member, at each level's row
// widths, on random and extreme rows, and touches nothing outside its rows: the kernel check
// over every row family, with the count of members it compared.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "RowLevelWidths.h"
#include "codectest/KernelCheck.h"
#include "cpu/CpuFeatures.h"
#include "rows/PixelFormulas.h"
#include "rows/RowPrimitives.h"

namespace colconv_test {
namespace {

using kernelcheck::Exerciser;
using kernelcheck::Outcome;
using Rows = std::vector<std::size_t>;

// What a family's rows depend on besides the picture width.
struct RowParams {
  int bytesPerPixel = 0;  // packed rows: bytes of one output pixel
  bool chroma = false;    // one-plane rows: the count is width / 2, not the width
  int depth = 0;          // depth reduction: the source depth
  int from = 0, to = 0;   // 16-bit alignment and interleaving: source and output depth
};

// One call of a member on the rows of a trial. Every member is adapted to this one signature by
// a function of its own, so two levels that hold one member hold one adapter too, and the
// kernel check sees that they are the same function.
struct RowCall {
  const uint8_t* const* in;
  uint8_t* const* out;
  int width;
  const RowParams& params;
  int count() const { return params.chroma ? width / 2 : width; }
};
using RowSig = void(const RowCall&);
using RowFn = RowSig*;

const uint16_t* words(const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); }
uint16_t* words(uint8_t* p) { return reinterpret_cast<uint16_t*>(p); }

// ---- the members, adapted ------------------------------------------------------------------

template <void (*F)(const ColconvRowArgs*), int kCountPerPixel = 1>
void pixelRow(const RowCall& c) {
  const ColconvRowArgs a{c.in[0], c.in[1], c.in[2], c.out[0], kCountPerPixel * c.width};
  F(&a);
}

// Two rows on one chroma row (in[0] and in[3] the luma rows, out[0] and out[1] theirs).
template <void (*F)(const ColconvRowPairArgs*)>
void pairRow(const RowCall& c) {
  const ColconvRowPairArgs a{{c.in[0], c.in[3]}, c.in[1], c.in[2], {c.out[0], c.out[1]}, c.width};
  F(&a);
}

// Its reference: the row twice.
template <void (*F)(const ColconvRowArgs*)>
void rowTwice(const RowCall& c) {
  for (int i = 0; i < 2; ++i) {
    const ColconvRowArgs a{c.in[i == 0 ? 0 : 3], c.in[1], c.in[2], c.out[i], c.width};
    F(&a);
  }
}

template <void (*F)(const ColconvLineArgs*)>
void lineRow(const RowCall& c) {
  const ColconvLineArgs a{c.in[0], c.in[1], c.out[0], c.count()};
  F(&a);
}

template <void (*F)(const ColconvTapArgs*)>
void tapRow(const RowCall& c) {
  const ColconvTapArgs a{{c.in[0], c.in[1], c.in[2], c.in[3]}, c.out[0], c.count()};
  F(&a);
}

template <void (*F)(const ColconvLine3Args*)>
void line3Row(const RowCall& c) {
  const ColconvLine3Args a{c.in[0], c.in[1],  c.in[2],  c.in[3],  c.in[4],
                           c.in[5], c.out[0], c.out[1], c.out[2], c.width};
  F(&a);
}

template <void (*F)(const ColconvTap3Args*)>
void tap3Row(const RowCall& c) {
  const ColconvTap3Args a{{c.in[0], c.in[1], c.in[2], c.in[3]},
                          {c.in[4], c.in[5], c.in[6], c.in[7]},
                          {c.in[8], c.in[9], c.in[10], c.in[11]},
                          c.out[0],
                          c.out[1],
                          c.out[2],
                          c.width};
  F(&a);
}

template <void (*F)(const ColconvUpsampleArgs*)>
void upsampleRow(const RowCall& c) {
  ColconvUpsampleArgs a{};
  for (int k = 0; k < 6; ++k) a.first[k] = c.in[k], a.second[k] = c.in[6 + k];
  a.weights = &colconv_upsample_weights;
  a.dstFirst = c.out[0];
  a.dstSecond = c.out[1];
  a.width = c.width;
  F(&a);
}

template <void (*F)(const ColconvPlaneRowArgs*)>
void copyRow(const RowCall& c) {
  const ColconvPlaneRowArgs a{c.in[0], c.out[0], 3 * c.width};
  F(&a);
}

template <void (*F)(const ColconvPlaneRowArgs*, int32_t)>
void reduceRow(const RowCall& c) {
  const ColconvPlaneRowArgs a{c.in[0], c.out[0], c.count()};
  F(&a, c.params.depth);
}

template <void (*F)(uint16_t*, const uint8_t*, int32_t)>
void widenRow(const RowCall& c) {
  F(words(c.out[0]), c.in[0], c.count());
}

template <void (*F)(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t)>
void alignRow(const RowCall& c) {
  F(words(c.out[0]), words(c.in[0]), 2 * c.width, c.params.from, c.params.to);
}

// Interleaving of two chroma rows of width / 2 samples.
template <void (*F)(uint16_t*, const uint8_t*, const uint8_t*, int32_t)>
void interleave8Row(const RowCall& c) {
  F(words(c.out[0]), c.in[0], c.in[1], c.width / 2);
}

template <void (*F)(uint16_t*, const uint16_t*, const uint16_t*, int32_t, int32_t, int32_t)>
void interleave16Row(const RowCall& c) {
  F(words(c.out[0]), words(c.in[0]), words(c.in[1]), c.width, c.params.from, c.params.to);
}

// v210 from low-aligned rows of params.from bits in one pass.
template <void (*F)(const ColconvRowArgs*, int32_t)>
void alignV210Row(const RowCall& c) {
  const ColconvRowArgs a{c.in[0], c.in[1], c.in[2], c.out[0], c.width};
  F(&a, c.params.from);
}

// Its reference: the samples aligned as the plain level aligns them, then the plain v210 row.
void alignV210Formula(const RowCall& c) {
  std::vector<uint16_t> rows[3];
  for (int k = 0; k < 3; ++k) {
    const int count = k == 0 ? c.width : c.width / 2;
    for (int i = 0; i < count; ++i)
      rows[k].push_back(colconv_rows::alignSample(words(c.in[k])[i], c.params.from, 10));
  }
  const ColconvRowArgs a{reinterpret_cast<const uint8_t*>(rows[0].data()),
                         reinterpret_cast<const uint8_t*>(rows[1].data()),
                         reinterpret_cast<const uint8_t*>(rows[2].data()), c.out[0], c.width};
  colconv_row_to_v210_c(&a);
}

// The rows without a plain member are checked against the formulas directly.
void widenFormula(const RowCall& c) {
  for (int i = 0; i < c.count(); ++i) words(c.out[0])[i] = uint16_t(c.in[0][i] << 8);
}

void alignFormula(const RowCall& c) {
  for (int i = 0; i < c.width; ++i)
    words(c.out[0])[i] = colconv_rows::alignSample(words(c.in[0])[i], c.params.from, c.params.to);
}

void interleave8Formula(const RowCall& c) {
  for (int i = 0; i < c.width / 2; ++i) {
    words(c.out[0])[2 * i] = uint16_t(c.in[0][i] << 8);
    words(c.out[0])[2 * i + 1] = uint16_t(c.in[1][i] << 8);
  }
}

void interleave16Formula(const RowCall& c) {
  for (int i = 0; i < c.width / 2; ++i) {
    words(c.out[0])[2 * i] =
        colconv_rows::alignSample(words(c.in[0])[i], c.params.from, c.params.to);
    words(c.out[0])[2 * i + 1] =
        colconv_rows::alignSample(words(c.in[1])[i], c.params.from, c.params.to);
  }
}

// ---- the rows of a call --------------------------------------------------------------------

using Shape = Rows (*)(int width, const RowParams& params);

Rows pixelInputs(int w, const RowParams&) { return {size_t(w), size_t(w / 2), size_t(w / 2)}; }
Rows packedOutput(int w, const RowParams& p) { return {size_t(w * p.bytesPerPixel)}; }
Rows pairInputs(int w, const RowParams&) {
  return {size_t(w), size_t(w / 2), size_t(w / 2), size_t(w)};
}
Rows pairOutputs(int w, const RowParams& p) { return Rows(2, size_t(w * p.bytesPerPixel)); }
Rows wordInputs(int w, const RowParams&) { return {size_t(2 * w), size_t(w), size_t(w)}; }
Rows y2xxOutput(int w, const RowParams&) { return {size_t(4 * w)}; }
Rows v210Output(int w, const RowParams&) { return {size_t(16 * ((w + 5) / 6))}; }
Rows twoPlaneRows(int w, const RowParams& p) { return Rows(2, size_t(p.chroma ? w / 2 : w)); }
Rows fourPlaneRows(int w, const RowParams& p) { return Rows(4, size_t(p.chroma ? w / 2 : w)); }
Rows onePlaneRow(int w, const RowParams& p) { return {size_t(p.chroma ? w / 2 : w)}; }
Rows twoLumaFourChroma(int w, const RowParams&) {
  return {size_t(w), size_t(w), size_t(w / 2), size_t(w / 2), size_t(w / 2), size_t(w / 2)};
}
Rows threePlaneRow(int w, const RowParams&) { return {size_t(w), size_t(w / 2), size_t(w / 2)}; }
Rows fourLumaEightChroma(int w, const RowParams&) {
  Rows r(4, size_t(w));
  r.resize(12, size_t(w / 2));
  return r;
}
Rows twelveChroma(int w, const RowParams&) { return Rows(12, size_t(w / 2)); }
Rows twoChroma(int w, const RowParams&) { return Rows(2, size_t(w / 2)); }
Rows threeBytesPerPixel(int w, const RowParams&) { return {size_t(3 * w)}; }
Rows sampleWords(int w, const RowParams& p) { return {size_t(2 * (p.chroma ? w / 2 : w))}; }
Rows wordsOfWidth(int w, const RowParams&) { return {size_t(2 * w)}; }
Rows halfWidthPair(int w, const RowParams&) { return {size_t(w / 2), size_t(w / 2)}; }
Rows widthPair(int w, const RowParams&) { return {size_t(w), size_t(w)}; }

// One operation: its rows, and its members by level (level 0 the reference the others must
// match; a level may have none). The SSE2 RGB rows are checked in their two forms: the SSE2
// form at level 3, the AVX2 form as a fifth member where the processor has AVX2.
struct RowFamily {
  std::string name;
  Shape inputs, outputs;
  RowParams params;
  std::array<RowFn, 5> member;
};

std::vector<RowFamily> allFamilies() {
  auto packed = [](const char* name, int bytesPerPixel, std::array<RowFn, 5> member) {
    RowParams p;
    p.bytesPerPixel = bytesPerPixel;
    return RowFamily{name, pixelInputs, packedOutput, p, member};
  };
  std::vector<RowFamily> f = {
      packed("bgr4", 4,
             {pixelRow<colconv_row_to_bgr4_c>, pixelRow<colconv_row_to_bgr4_mmx>,
              pixelRow<colconv_row_to_bgr4_mmxext>, pixelRow<colconv_row_to_bgr4_sse2_xmm>,
              pixelRow<colconv_row_to_bgr4_sse2_avx2>}),
      packed("argb", 4,
             {pixelRow<colconv_row_to_argb_c>, pixelRow<colconv_row_to_argb_mmx>,
              pixelRow<colconv_row_to_argb_mmxext>, pixelRow<colconv_row_to_argb_sse2_xmm>,
              pixelRow<colconv_row_to_argb_sse2_avx2>}),
      packed("bgr3", 3,
             {pixelRow<colconv_row_to_bgr3_c>, pixelRow<colconv_row_to_bgr3_mmx>,
              pixelRow<colconv_row_to_bgr3_mmxext>, pixelRow<colconv_row_to_bgr3_sse2_xmm>,
              pixelRow<colconv_row_to_bgr3_sse2_avx2>}),
      packed("r565", 2,
             {pixelRow<colconv_row_to_r565_c>, pixelRow<colconv_row_to_r565_mmx>,
              pixelRow<colconv_row_to_r565_mmxext>, pixelRow<colconv_row_to_r565_sse2_xmm>,
              pixelRow<colconv_row_to_r565_sse2_avx2>}),
      packed("r555", 2,
             {pixelRow<colconv_row_to_r555_c>, pixelRow<colconv_row_to_r555_mmx>,
              pixelRow<colconv_row_to_r555_mmxext>, pixelRow<colconv_row_to_r555_sse2_xmm>,
              pixelRow<colconv_row_to_r555_sse2_avx2>}),
      // The second coefficient set differs from the plain row at six chroma pairs, so its SIMD
      // members are held to the MMX one here; all of them meet the formulas in RgbRowsTest.
      packed("r32c", 4,
             {pixelRow<colconv_row_to_r32c_mmx>, nullptr, pixelRow<colconv_row_to_r32c_mmxext>,
              pixelRow<colconv_row_to_r32c_sse2_xmm>, pixelRow<colconv_row_to_r32c_sse2_avx2>}),
      packed("r24c", 3,
             {pixelRow<colconv_row_to_r24c_mmx>, nullptr, pixelRow<colconv_row_to_r24c_mmxext>,
              pixelRow<colconv_row_to_r24c_sse2_xmm>, pixelRow<colconv_row_to_r24c_sse2_avx2>}),
      packed("yuy2", 2,
             {pixelRow<colconv_row_to_yuy2_c>, pixelRow<colconv_row_to_yuy2_mmx>,
              pixelRow<colconv_row_to_yuy2_mmxext>, pixelRow<colconv_row_to_yuy2_sse2>}),
      packed("uyvy", 2,
             {pixelRow<colconv_row_to_uyvy_c>, pixelRow<colconv_row_to_uyvy_mmx>,
              pixelRow<colconv_row_to_uyvy_mmxext>, pixelRow<colconv_row_to_uyvy_sse2>}),
      packed("YuYv", 2,
             {pixelRow<colconv_row_to_YuYv_c>, pixelRow<colconv_row_to_YuYv_mmx>,
              pixelRow<colconv_row_to_YuYv_mmxext>, pixelRow<colconv_row_to_YuYv_sse2>}),
      packed("UyVy", 2,
             {pixelRow<colconv_row_to_UyVy_c>, pixelRow<colconv_row_to_UyVy_mmx>,
              pixelRow<colconv_row_to_UyVy_mmxext>, pixelRow<colconv_row_to_UyVy_sse2>}),
      packed("ayuv", 4,
             {pixelRow<colconv_row_to_ayuv_c>, pixelRow<colconv_row_to_ayuv_mmx>,
              pixelRow<colconv_row_to_ayuv_mmxext>, pixelRow<colconv_row_to_ayuv_sse2>}),
      packed("vuya", 4,
             {pixelRow<colconv_row_to_vuya_c>, pixelRow<colconv_row_to_vuya_mmx>,
              pixelRow<colconv_row_to_vuya_mmxext>, pixelRow<colconv_row_to_vuya_sse2>}),
      {"y210",
       wordInputs,
       y2xxOutput,
       {},
       {pixelRow<colconv_row_to_y210_c, 2>, pixelRow<colconv_row_to_y210_mmx, 2>,
        pixelRow<colconv_row_to_y210_mmxext, 2>, pixelRow<colconv_row_to_y210_sse2, 2>}},
      {"y216",
       wordInputs,
       y2xxOutput,
       {},
       {pixelRow<colconv_row_to_y216_c, 2>, pixelRow<colconv_row_to_y216_mmx, 2>,
        pixelRow<colconv_row_to_y216_mmxext, 2>, pixelRow<colconv_row_to_y216_sse2, 2>}},
      {"v210",
       wordInputs,
       v210Output,
       {},
       {pixelRow<colconv_row_to_v210_c>, pixelRow<colconv_row_to_v210_simd>,
        pixelRow<colconv_row_to_v210_simd>, pixelRow<colconv_row_to_v210_simd>}},
      {"average3",
       twoLumaFourChroma,
       threePlaneRow,
       {},
       {line3Row<colconv_row_average3_c>, line3Row<colconv_row_average3_mmx>,
        line3Row<colconv_row_average3_mmxext>, line3Row<colconv_row_average3_sse2>}},
      {"interpolate3",
       fourLumaEightChroma,
       threePlaneRow,
       {},
       {tap3Row<colconv_row_interpolate3_c>, tap3Row<colconv_row_interpolate3_mmx>,
        tap3Row<colconv_row_interpolate3_mmxext>, tap3Row<colconv_row_interpolate3_sse2>}},
      {"upsample_chroma",
       twelveChroma,
       twoChroma,
       {},
       {upsampleRow<colconv_row_upsample_chroma_c>, upsampleRow<colconv_row_upsample_chroma_mmx>,
        upsampleRow<colconv_row_upsample_chroma_mmx>,
        upsampleRow<colconv_row_upsample_chroma_sse2>}},
      {"copy",
       threeBytesPerPixel,
       threeBytesPerPixel,
       {},
       {copyRow<colconv_row_copy_c>, copyRow<colconv_row_copy_mmx>, copyRow<colconv_row_copy_mmx>,
        copyRow<colconv_row_copy_sse2>}},
      {"interleave_uv8",
       halfWidthPair,
       wordsOfWidth,
       {},
       {interleave8Formula, interleave8Row<colconv_row_interleave_uv8_mmx>,
        interleave8Row<colconv_row_interleave_uv8_mmxext>,
        interleave8Row<colconv_row_interleave_uv8_sse2>}},
  };
  // The SSE2 row pairs (two rows on one chroma row) against the row twice: at level 3 their SSE2
  // form (the check runs with AVX2 masked), as a fifth member their AVX2 form.
  auto pair = [](const char* name, int bytesPerPixel, RowFn twice, RowFn sse2, RowFn avx2) {
    RowParams p;
    p.bytesPerPixel = bytesPerPixel;
    return RowFamily{name, pairInputs, pairOutputs, p, {twice, nullptr, nullptr, sse2, avx2}};
  };
  f.push_back(pair("pair bgr4", 4, rowTwice<colconv_row_to_bgr4_c>,
                   pairRow<colconv_row_pair_to_bgr4_sse2>,
                   pairRow<colconv_row_pair_to_bgr4_sse2_avx2>));
  f.push_back(pair("pair argb", 4, rowTwice<colconv_row_to_argb_c>,
                   pairRow<colconv_row_pair_to_argb_sse2>,
                   pairRow<colconv_row_pair_to_argb_sse2_avx2>));
  f.push_back(pair("pair bgr3", 3, rowTwice<colconv_row_to_bgr3_c>,
                   pairRow<colconv_row_pair_to_bgr3_sse2>,
                   pairRow<colconv_row_pair_to_bgr3_sse2_avx2>));
  f.push_back(pair("pair r565", 2, rowTwice<colconv_row_to_r565_c>,
                   pairRow<colconv_row_pair_to_r565_sse2>,
                   pairRow<colconv_row_pair_to_r565_sse2_avx2>));
  f.push_back(pair("pair r555", 2, rowTwice<colconv_row_to_r555_c>,
                   pairRow<colconv_row_pair_to_r555_sse2>,
                   pairRow<colconv_row_pair_to_r555_sse2_avx2>));
  f.push_back(pair("pair r32c", 4, rowTwice<colconv_row_to_r32c_mmx>,
                   pairRow<colconv_row_pair_to_r32c_sse2>,
                   pairRow<colconv_row_pair_to_r32c_sse2_avx2>));
  f.push_back(pair("pair r24c", 3, rowTwice<colconv_row_to_r24c_mmx>,
                   pairRow<colconv_row_pair_to_r24c_sse2>,
                   pairRow<colconv_row_pair_to_r24c_sse2_avx2>));
  for (bool chroma : {false, true}) {
    RowParams p;
    p.chroma = chroma;
    const std::string count = chroma ? " (chroma count)" : " (luma count)";
    f.push_back({"average" + count,
                 twoPlaneRows,
                 onePlaneRow,
                 p,
                 {lineRow<colconv_row_average_c>, lineRow<colconv_row_average_mmx>,
                  lineRow<colconv_row_average_mmxext>, lineRow<colconv_row_average_sse2>}});
    f.push_back(
        {"downsample_chroma" + count,
         twoPlaneRows,
         onePlaneRow,
         p,
         {lineRow<colconv_row_downsample_chroma_c>, lineRow<colconv_row_downsample_chroma_mmx>,
          lineRow<colconv_row_downsample_chroma_mmxext>,
          lineRow<colconv_row_downsample_chroma_sse2>}});
    f.push_back({"interpolate" + count,
                 fourPlaneRows,
                 onePlaneRow,
                 p,
                 {tapRow<colconv_row_interpolate_c>, tapRow<colconv_row_interpolate_mmx>,
                  tapRow<colconv_row_interpolate_mmxext>, tapRow<colconv_row_interpolate_sse2>}});
    f.push_back({std::string("widen8") + (chroma ? " (chroma count)" : ""),
                 onePlaneRow,
                 sampleWords,
                 p,
                 {widenFormula, widenRow<colconv_row_widen8_mmx>,
                  widenRow<colconv_row_widen8_mmxext>, widenRow<colconv_row_widen8_sse2>}});
    for (int depth = 9; depth <= 16; ++depth) {
      RowParams d = p;
      d.depth = depth;
      f.push_back(
          {"reduce_depth " + std::to_string(depth) + (chroma ? " (chroma count)" : ""),
           sampleWords,
           onePlaneRow,
           d,
           {reduceRow<colconv_row_reduce_depth_c>, reduceRow<colconv_row_reduce_depth_mmx>,
            reduceRow<colconv_row_reduce_depth_mmxext>, reduceRow<colconv_row_reduce_depth_sse2>}});
    }
  }
  for (int from : {9, 10, 12, 16}) {
    RowParams p;
    p.from = from;
    f.push_back({"align_to_v210 " + std::to_string(from),
                 wordInputs,
                 v210Output,
                 p,
                 {alignV210Formula, alignV210Row<colconv_row_align_to_v210_simd>,
                  alignV210Row<colconv_row_align_to_v210_simd>,
                  alignV210Row<colconv_row_align_to_v210_simd>,
                  alignV210Row<colconv_row_align_to_v210_sse2_avx2>}});
  }
  for (int from = 9; from <= 16; ++from) {
    for (int to : {10, 16}) {
      RowParams p;
      p.from = from;
      p.to = to;
      const std::string depths = std::to_string(from) + " to " + std::to_string(to);
      f.push_back({"align16 " + depths,
                   wordsOfWidth,
                   wordsOfWidth,
                   p,
                   {alignFormula, alignRow<colconv_row_align16_mmx>,
                    alignRow<colconv_row_align16_mmxext>, alignRow<colconv_row_align16_sse2>}});
      f.push_back({"interleave_uv16 " + depths,
                   widthPair,
                   wordsOfWidth,
                   p,
                   {interleave16Formula, interleave16Row<colconv_row_interleave_uv16_mmx>,
                    interleave16Row<colconv_row_interleave_uv16_mmxext>,
                    interleave16Row<colconv_row_interleave_uv16_sse2>}});
    }
  }
  return f;
}

// ---- the check -----------------------------------------------------------------------------

constexpr int kFills = static_cast<int>(std::size(kernelcheck::kEveryFill));

// The trials of one level walk every one of the level's widths with every fill of the inputs.
// The rows start on a 16-byte boundary at the SSE2 level and on an 8-byte one that is not a
// 16-byte one below it (the most the MMX levels are promised). Inputs must stay as they are;
// every byte of the output rows, which start with random bytes, is compared.
Exerciser<RowSig> rowTrials(const RowFamily& family, int level) {
  return {3 * kFills, [&family, level](kernelcheck::Arena& arena) -> Exerciser<RowSig>::Call {
            const int width = kLevelWidths[level][arena.trial() % 3];
            const kernelcheck::Fill fill = kernelcheck::kEveryFill[arena.trial() / 3 % kFills];
            arena.note("width", width);
            arena.note("fill", kernelcheck::fillName(fill));
            const kernelcheck::Placement placement{16, level < 3 ? 8 : 0};
            std::vector<const uint8_t*> in;
            std::vector<uint8_t*> out;
            const Rows inputs = family.inputs(width, family.params);
            const Rows outputs = family.outputs(width, family.params);
            for (std::size_t k = 0; k < inputs.size(); ++k) {
              kernelcheck::Area& row = arena.buffer("in[" + std::to_string(k) + "]",
                                                    static_cast<int>(inputs[k]), placement);
              row.fill(fill, arena.rng());
              in.push_back(row.origin());
            }
            for (std::size_t k = 0; k < outputs.size(); ++k) {
              kernelcheck::Area& row = arena.buffer("out[" + std::to_string(k) + "]",
                                                    static_cast<int>(outputs[k]), placement);
              row.fill(kernelcheck::Fill::Random, arena.rng());
              row.compare(1, static_cast<int>(outputs[k]));
              out.push_back(row.origin());
            }
            return [in, out, width, &family](const std::function<RowSig>& member) {
              member(RowCall{in.data(), out.data(), width, family.params});
            };
          }};
}

// The SIMD members run only on a processor with SSE2 (every level is built on XMM registers).
bool simdRuns() { return __builtin_cpu_supports("sse2"); }
bool avx2Runs() { return __builtin_cpu_supports("avx2"); }

TEST(RowLevels, EverySimdMemberWritesThePlainBytesAndStaysInItsRows) {
  const int levels = simdRuns() ? (avx2Runs() ? 5 : 4) : 1;
  // The SSE2 members that choose their form from the processor word take their SSE2 form here;
  // the AVX2 forms are members of their own.
  colconv_set_cpu_feature_mask(~uint32_t(kColconvCpuAvx2));
  Outcome all;
  int simdMembers = 0;
  for (const RowFamily& family : allFamilies()) {
    std::vector<std::function<RowSig>> byLevel(family.member.begin(),
                                               family.member.begin() + levels);
    int members = 0;
    for (int level = 1; level < levels; ++level)
      if (family.member[level] && family.member[level] != family.member[0]) ++members;
    const Outcome one = kernelcheck::checkFamily<RowSig>(
        family.name, byLevel, [&family](int level) { return rowTrials(family, level); });
    EXPECT_EQ(one.comparisons, members) << family.name;
    simdMembers += members;
    all.add(one);
  }
  colconv_set_cpu_feature_mask(0xFFFFFFFFu);
  std::cout << "[ kernelcheck ] converter rows: " << all.summary() << '\n';
  RecordProperty("comparisons", all.comparisons);
  RecordProperty("skipped", all.skipped);
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, simdMembers);
  // On a processor with SSE2 every family has SIMD members; a run that compares none checks
  // nothing.
  if (simdRuns()) {
    EXPECT_GT(all.comparisons, 0);
    EXPECT_GT(all.trials, 1000);
  }
}

}  // namespace
}  // namespace colconv_test
