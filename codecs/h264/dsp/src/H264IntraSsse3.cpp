// Intra prediction kernels of level 3 (SSSE3), 8-bit samples.
//
// 8x8: the filtered reference samples p' (clause 8.3.2.2.1) of the upper row (16 samples) and
// the left column (8) in byte lanes, each by the three-tap filter in bytes:
// (a + 2b + c + 2) >> 2 equals avg(b, (a + c) >> 1) where avg rounds up, and (a + c) >> 1 is
// avg(a, c) less the low bit of a ^ c. The missing ends are the plain kernels' substitutes (the
// sample itself for a missing corner or far end, p[7, -1] for a missing upper right). Rows of
// the directional modes are 8-byte windows of one line of 16 or 32 bytes.
// 16x16 and 4:2:0 chroma: DC sums by sum-of-absolute-differences against zero (the chroma DC of
// both neighbours by multiply-adds, four halves a plane); the plane gradients H and V by byte
// multiply-adds with signed weights, and the plane in 16-bit lanes, whose sums stay within
// ±20000 for 8-bit samples, so they equal the plain 32-bit ones; the byte pack is Clip1.
//
// The upper row is read as 16 bytes from p[0, -1] (the work area's rows hold them), each left
// sample p[-1, y] as a 32-bit load with the three block samples after it, the corner as a byte;
// each kernel reads its neighbours before it writes and writes exactly its block. Built with
// -mssse3; the tables reach these only where the processor word reports SSSE3.

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "SimdOps.h"
#include "h264dsp/H264Intra.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;

// ---- bytes ---------------------------------------------------------------------------------

SENTRAVA_SIMD_INLINE __m128i threeTap(__m128i a, __m128i b, __m128i c) {
  const __m128i floorAc =
      _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(floorAc, b);
}

SENTRAVA_SIMD_INLINE __m128i byteAt15(int v) { return _mm_slli_si128(_mm_cvtsi32_si128(v), 15); }

// The N samples p[-1, 0 .. N-1] in the low bytes (N = 8: bytes 8 .. 15 are left undefined).
// Each comes with the three samples after it (p[0 .. 2, y], inside the block), as one 32-bit
// load; the unpacks keep its first byte.
template <int N>
SENTRAVA_SIMD_INLINE __m128i leftColumn(const uint8_t* block) {
  auto eight = [](const uint8_t* column) {
    auto at = [column](int y) { return loadBytes<4>(column + y * kStride); };
    const __m128i q0 =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(at(0), at(1)), _mm_unpacklo_epi8(at(2), at(3)));
    const __m128i q1 =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(at(4), at(5)), _mm_unpacklo_epi8(at(6), at(7)));
    return _mm_unpacklo_epi32(q0, q1);
  };
  if constexpr (N == 8) {
    return eight(block - 1);
  } else {
    return _mm_unpacklo_epi64(eight(block - 1), eight(block + 8 * kStride - 1));
  }
}

template <int N>
SENTRAVA_SIMD_INLINE void fillRows(uint8_t* block, __m128i row) {
  for (int y = 0; y < N; ++y) storeBytes<N>(block + y * kStride, row);
}

SENTRAVA_SIMD_INLINE __m128i splatByte(int v) { return _mm_set1_epi8(static_cast<char>(v)); }

// The sum of the low 8 bytes (Low8) or of all 16.
template <bool Low8>
SENTRAVA_SIMD_INLINE int byteSum(__m128i v) {
  if constexpr (Low8) v = _mm_unpacklo_epi64(v, _mm_setzero_si128());
  const __m128i sad = _mm_sad_epu8(v, _mm_setzero_si128());
  return _mm_cvtsi128_si32(_mm_add_epi64(sad, _mm_srli_si128(sad, 8)));
}

// ---- 8x8 filtered reference samples ----------------------------------------------------------

// p'[0 .. 15, -1]; without the upper right, p[8 .. 15, -1] are taken as p[7, -1].
SENTRAVA_SIMD_INLINE __m128i filteredTop(const uint8_t* block, bool topLeft, bool topRight) {
  const uint8_t* row = block - kStride;
  __m128i p = loadBytes<16>(row);
  if (!topRight)
    p = _mm_shuffle_epi8(p, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7));
  const __m128i before =
      topLeft
          ? _mm_alignr_epi8(p, byteAt15(row[-1]), 15)
          : _mm_shuffle_epi8(p, _mm_setr_epi8(0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14));
  const __m128i after =
      _mm_shuffle_epi8(p, _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15));
  return threeTap(before, p, after);
}

// p'[-1, 0 .. 7] in the low 8 bytes.
SENTRAVA_SIMD_INLINE __m128i filteredLeft(const uint8_t* block, bool topLeft) {
  const __m128i l = leftColumn<8>(block);
  const __m128i before =
      topLeft ? _mm_or_si128(_mm_slli_si128(l, 1), _mm_cvtsi32_si128(block[-kStride - 1]))
              : _mm_shuffle_epi8(
                    l, _mm_setr_epi8(0, 0, 1, 2, 3, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i after =
      _mm_shuffle_epi8(l, _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1));
  return threeTap(before, l, after);
}

// p'[-1, -1], used only with all three neighbours.
inline int filteredCorner(const uint8_t* block) {
  return (block[-kStride] + 2 * block[-kStride - 1] + block[-1] + 2) >> 2;
}

// Rows RowStep·k of an 8x8 block (k = 0, 1, ...): the 8 bytes from First + Step·k of the
// 32-byte line `low`, `high`.
template <int First, int Step, int RowStep, std::size_t... K>
SENTRAVA_SIMD_INLINE void windowRows(uint8_t* block, __m128i low, __m128i high,
                                     std::index_sequence<K...>) {
  (storeBytes<8>(block + RowStep * int(K) * kStride,
                 _mm_alignr_epi8(high, low, First + Step * int(K))),
   ...);
}
template <int First, int Step, int RowStep = 1>
SENTRAVA_SIMD_INLINE void windows(uint8_t* block, __m128i low, __m128i high = _mm_setzero_si128()) {
  windowRows<First, Step, RowStep>(block, low, high, std::make_index_sequence<8 / RowStep>());
}

// ---- 16x16 and chroma --------------------------------------------------------------------

// Σ w[j]·row[j] over 16 bytes with signed byte weights.
SENTRAVA_SIMD_INLINE int weightedSum(__m128i row, __m128i weights) {
  __m128i s = _mm_madd_epi16(_mm_maddubs_epi16(row, weights), _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return _mm_cvtsi128_si32(s);
}

// The plane of an N×N block (16: luma, 8: 4:2:0 chroma) from its neighbours.
template <int N>
SENTRAVA_SIMD_INLINE void plane(uint8_t* block) {
  const uint8_t* row = block - kStride;
  const int corner = row[-1];
  int h, v;
  if constexpr (N == 16) {
    // H: weights -7 .. 8 on p[0 .. 15, -1] (0 on p[7, -1]) and -8 on the corner.
    const __m128i w = _mm_setr_epi8(-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8);
    h = weightedSum(loadBytes<16>(row), w) - 8 * corner;
    v = weightedSum(leftColumn<16>(block), w) - 8 * corner;
  } else {
    const __m128i w = _mm_setr_epi8(-3, -2, -1, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    h = weightedSum(loadBytes<8>(row), w) - 4 * corner;
    v = weightedSum(leftColumn<8>(block), w) - 4 * corner;
  }
  constexpr int kScale = N == 16 ? 5 : 34;
  constexpr int kHalf = N / 2;
  const int a = 16 * (block[(N - 1) * kStride - 1] + row[N - 1]);
  const int b = (kScale * h + 32) >> 6;
  const int c = (kScale * v + 32) >> 6;
  const int start = a + 16 - (kHalf - 1) * (b + c);
  const __m128i steps = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i bb = _mm_set1_epi16(static_cast<int16_t>(b));
  __m128i low =
      _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(start)), _mm_mullo_epi16(steps, bb));
  __m128i high = _mm_add_epi16(low, _mm_slli_epi16(bb, 3));
  const __m128i cc = _mm_set1_epi16(static_cast<int16_t>(c));
  for (int y = 0; y < N; ++y, block += kStride) {
    if constexpr (N == 16) {
      storeBytes<16>(block, _mm_packus_epi16(_mm_srai_epi16(low, 5), _mm_srai_epi16(high, 5)));
      high = _mm_add_epi16(high, cc);
    } else {
      const __m128i shifted = _mm_srai_epi16(low, 5);
      storeBytes<8>(block, _mm_packus_epi16(shifted, shifted));
    }
    low = _mm_add_epi16(low, cc);
  }
}

// The four DCs of a 4:2:0 chroma block with one neighbour (clause 8.3.4.1-3) from the sums of
// its halves; Top or Left says which neighbour it is.
template <bool Top, bool Left>
SENTRAVA_SIMD_INLINE void chromaDc(uint8_t* block) {
  int t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  if constexpr (Top) {
    // p[0 .. 3, -1] in bytes 0 .. 3, p[4 .. 7, -1] in bytes 8 .. 11: one sum in each half.
    const __m128i row = _mm_unpacklo_epi32(loadBytes<8>(block - kStride), _mm_setzero_si128());
    const __m128i sad = _mm_sad_epu8(row, _mm_setzero_si128());
    t0 = _mm_cvtsi128_si32(sad);
    t1 = _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
  }
  if constexpr (Left) {
    const __m128i col = _mm_unpacklo_epi32(leftColumn<8>(block), _mm_setzero_si128());
    const __m128i sad = _mm_sad_epu8(col, _mm_setzero_si128());
    l0 = _mm_cvtsi128_si32(sad);
    l1 = _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
  }
  int dc[4];
  static_assert(Top != Left);
  if constexpr (Left) {
    dc[0] = dc[1] = (l0 + 2) >> 2;
    dc[2] = dc[3] = (l1 + 2) >> 2;
  } else {
    dc[0] = dc[2] = (t0 + 2) >> 2;
    dc[1] = dc[3] = (t1 + 2) >> 2;
  }
  // Bytes 0 .. 3 the left quarter's DC, 4 .. 7 the right one's.
  const __m128i upper = _mm_unpacklo_epi32(splatByte(dc[0]), splatByte(dc[1]));
  const __m128i lower = _mm_unpacklo_epi32(splatByte(dc[2]), splatByte(dc[3]));
  for (int y = 0; y < 4; ++y) storeBytes<8>(block + y * kStride, upper);
  for (int y = 4; y < 8; ++y) storeBytes<8>(block + y * kStride, lower);
}

// The chroma DC with both neighbours, Cb and Cr together: each plane's upper row and left
// column as one register, the sums of its four halves (T0, T1, L0, L1) by multiply-adds, then
// (T0 + L0, T1 + T1, L1 + L1, T1 + L1) + 4 >> 3 for the four quarters in one go.
SENTRAVA_SIMD_INLINE void chromaDcBoth(uint8_t* cb, uint8_t* cr) {
  const __m128i ones = _mm_set1_epi8(1);
  auto halves = [&](const uint8_t* block) {
    const __m128i edge = _mm_unpacklo_epi64(loadBytes<8>(block - kStride), leftColumn<8>(block));
    return _mm_madd_epi16(_mm_maddubs_epi16(edge, ones), _mm_set1_epi16(1));
  };
  // Words T0, T1, L0, L1 of Cb, then of Cr.
  const __m128i sums = _mm_packs_epi32(halves(cb), halves(cr));
  const __m128i first =
      _mm_shuffle_epi8(sums, _mm_setr_epi8(0, 1, 2, 3, 6, 7, 2, 3, 8, 9, 10, 11, 14, 15, 10, 11));
  const __m128i second =
      _mm_shuffle_epi8(sums, _mm_setr_epi8(4, 5, 2, 3, 6, 7, 6, 7, 12, 13, 10, 11, 14, 15, 14, 15));
  const __m128i dc =
      _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(first, second), _mm_set1_epi16(4)), 3);
  const __m128i bytes = _mm_packus_epi16(dc, dc);  // Cb's four quarters, then Cr's
  // The upper rows in the low 8 bytes (quarters 0 and 1), the lower ones above (2 and 3).
  auto fill = [](uint8_t* block, __m128i rows) {
    const __m128i lower = _mm_unpackhi_epi64(rows, rows);
    for (int y = 0; y < 4; ++y) storeBytes<8>(block + y * kStride, rows);
    for (int y = 4; y < 8; ++y) storeBytes<8>(block + y * kStride, lower);
  };
  fill(cb, _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)));
  fill(cr, _mm_shuffle_epi8(bytes, _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7)));
}

template <int N>
SENTRAVA_SIMD_INLINE void horizontal(uint8_t* block) {
  for (int y = 0; y < N; ++y) storeBytes<N>(block + y * kStride, splatByte(block[y * kStride - 1]));
}

}  // namespace

// ---- 8x8 -----------------------------------------------------------------------------------

void h264_intra8x8_vertical_ssse3(uint8_t* block, int32_t tl, int32_t tr) {
  fillRows<8>(block, filteredTop(block, tl != 0, tr != 0));
}

void h264_intra8x8_horizontal_ssse3(uint8_t* block, int32_t tl, int32_t) {
  const __m128i l = filteredLeft(block, tl != 0);
  // Bytes of l repeated eight times each: rows 0 .. 1 in the low unpack, 2 .. 3 above, ...
  const __m128i pairs = _mm_unpacklo_epi8(l, l);
  const __m128i quads = _mm_unpacklo_epi16(pairs, pairs);
  const __m128i quadsHigh = _mm_unpackhi_epi16(pairs, pairs);
  const __m128i rows[4] = {_mm_unpacklo_epi32(quads, quads), _mm_unpackhi_epi32(quads, quads),
                           _mm_unpacklo_epi32(quadsHigh, quadsHigh),
                           _mm_unpackhi_epi32(quadsHigh, quadsHigh)};
  for (int k = 0; k < 4; ++k) {
    storeBytes<8>(block + (2 * k) * kStride, rows[k]);
    storeBytes<8>(block + (2 * k + 1) * kStride, _mm_srli_si128(rows[k], 8));
  }
}

void h264_intra8x8_dc_ssse3(uint8_t* block, int32_t tl, int32_t tr) {
  const int sum = byteSum<false>(
      _mm_unpacklo_epi64(filteredTop(block, tl != 0, tr != 0), filteredLeft(block, tl != 0)));
  fillRows<8>(block, splatByte((sum + 8) >> 4));
}

void h264_intra8x8_dc_left_ssse3(uint8_t* block, int32_t tl, int32_t) {
  fillRows<8>(block, splatByte((byteSum<true>(filteredLeft(block, tl != 0)) + 4) >> 3));
}

void h264_intra8x8_dc_top_ssse3(uint8_t* block, int32_t tl, int32_t tr) {
  fillRows<8>(block, splatByte((byteSum<true>(filteredTop(block, tl != 0, tr != 0)) + 4) >> 3));
}

void h264_intra8x8_dc_128_ssse3(uint8_t* block, int32_t, int32_t) {
  fillRows<8>(block, splatByte(128));
}

void h264_intra8x8_diag_down_left_ssse3(uint8_t* block, int32_t tl, int32_t tr) {
  // line[k] = p'[k] + 2p'[k+1] + p'[k+2] (k = 0 .. 13); line[14] takes p'[15] as p'[16].
  const __m128i t = filteredTop(block, tl != 0, tr != 0);
  const __m128i next =
      _mm_shuffle_epi8(t, _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15));
  const __m128i second =
      _mm_shuffle_epi8(t, _mm_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15));
  windows<0, 1>(block, threeTap(t, next, second));
}

void h264_intra8x8_diag_down_right_ssse3(uint8_t* block, int32_t tl, int32_t tr) {
  // The edge l'7 .. l'0, p'[-1, -1], p'[0 .. 7, -1] smoothed: m[j] from edge j .. j + 2; row y
  // is m[7 - y .. 14 - y].
  const __m128i t = filteredTop(block, tl != 0, tr != 0);
  const __m128i reversedLeft =
      _mm_shuffle_epi8(filteredLeft(block, tl != 0),
                       _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i cornerAndTop = _mm_alignr_epi8(t, byteAt15(filteredCorner(block)), 15);
  const __m128i edge = _mm_unpacklo_epi64(reversedLeft, cornerAndTop);
  const __m128i rest = _mm_srli_si128(t, 7);  // p'[7, -1], p'[8, -1], ...
  const __m128i line =
      threeTap(edge, _mm_alignr_epi8(rest, edge, 1), _mm_alignr_epi8(rest, edge, 2));
  windows<7, -1>(block, line);
}

// Vertical-right: row 0 the two-tap line A[x] = p'[x - 1, -1] + p'[x, -1], row 1 the three-tap
// line B[x] (from p'[x - 2, -1], with p'[-1, 0] before the corner); each pair of rows below
// starts one sample later, the samples before it from the three-tap line down the left column,
// every other one (even rows: z = -2, -4, -6; odd rows: -3, -5, -7).
void h264_intra8x8_vertical_right_ssse3(uint8_t* block, int32_t tl, int32_t tr) {
  const int corner = filteredCorner(block);
  const __m128i t = filteredTop(block, tl != 0, tr != 0);
  const __m128i l = filteredLeft(block, tl != 0);
  const __m128i withCorner = _mm_alignr_epi8(t, byteAt15(corner), 15);
  const __m128i withLeft = _mm_alignr_epi8(withCorner, byteAt15(_mm_cvtsi128_si32(l) & 0xff), 15);
  const __m128i a = _mm_avg_epu8(withCorner, t);
  const __m128i b = threeTap(withLeft, withCorner, t);
  const __m128i down = threeTap(_mm_or_si128(_mm_slli_si128(l, 1), _mm_cvtsi32_si128(corner)), l,
                                _mm_srli_si128(l, 1));
  const __m128i even = _mm_or_si128(
      _mm_shuffle_epi8(down,
                       _mm_setr_epi8(-1, -1, -1, -1, -1, 4, 2, 0, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_slli_si128(a, 8));
  const __m128i odd = _mm_or_si128(
      _mm_shuffle_epi8(down,
                       _mm_setr_epi8(-1, -1, -1, -1, -1, 5, 3, 1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_slli_si128(b, 8));
  windows<8, -1, 2>(block, even);
  windows<8, -1, 2>(block + kStride, odd);
}

// Horizontal-down: one line over z = 2y - x from z = 14 down: the two- and three-tap samples of
// the left column in turn (z = 14 .. -1), then the three-tap ones of the upper row (z = -2 ..
// -7); row y starts at z = 2y.
void h264_intra8x8_horizontal_down_ssse3(uint8_t* block, int32_t tl, int32_t) {
  const int corner = filteredCorner(block);
  const __m128i t = filteredTop(block, tl != 0, false);
  const __m128i l = filteredLeft(block, tl != 0);
  // l'[i - 1] and l'[i - 2] for i = 0 .. 7, with the corner as l'[-1] and p'[0, -1] as l'[-2].
  const __m128i before = _mm_or_si128(_mm_slli_si128(l, 1), _mm_cvtsi32_si128(corner));
  const __m128i second =
      _mm_or_si128(_mm_slli_si128(before, 1), _mm_cvtsi32_si128(_mm_cvtsi128_si32(t) & 0xff));
  const __m128i zigzag =
      _mm_shuffle_epi8(_mm_unpacklo_epi8(_mm_avg_epu8(before, l), threeTap(second, before, l)),
                       _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
  const __m128i top = threeTap(_mm_alignr_epi8(t, byteAt15(corner), 15), t, _mm_srli_si128(t, 1));
  windows<14, -2>(block, zigzag, top);
}

// Vertical-left: even rows from the two-tap line along the upper row, odd rows from the three-tap
// line, each pair of rows one sample further.
void h264_intra8x8_vertical_left_ssse3(uint8_t* block, int32_t tl, int32_t tr) {
  const __m128i t = filteredTop(block, tl != 0, tr != 0);
  const __m128i next = _mm_srli_si128(t, 1);
  windows<0, 1, 2>(block, _mm_avg_epu8(t, next));
  windows<0, 1, 2>(block + kStride, threeTap(t, next, _mm_srli_si128(t, 2)));
}

// Horizontal-up: one line over z = x + 2y, the two- and three-tap samples down the left column in
// turn, p'[-1, 7] repeated beyond it; row y starts at z = 2y.
void h264_intra8x8_horizontal_up_ssse3(uint8_t* block, int32_t tl, int32_t) {
  const __m128i l = filteredLeft(block, tl != 0);
  const __m128i next =
      _mm_shuffle_epi8(l, _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7));
  const __m128i second =
      _mm_shuffle_epi8(l, _mm_setr_epi8(2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7));
  const __m128i line = _mm_unpacklo_epi8(_mm_avg_epu8(l, next), threeTap(l, next, second));
  windows<0, 2>(block, line, _mm_shuffle_epi8(l, _mm_set1_epi8(7)));
}

// ---- 16x16 ---------------------------------------------------------------------------------

void h264_intra16x16_dc_ssse3(uint8_t* block) {
  const int sum =
      byteSum<false>(loadBytes<16>(block - kStride)) + byteSum<false>(leftColumn<16>(block));
  fillRows<16>(block, splatByte((sum + 16) >> 5));
}
void h264_intra16x16_horizontal_ssse3(uint8_t* block) { horizontal<16>(block); }
void h264_intra16x16_vertical_ssse3(uint8_t* block) {
  fillRows<16>(block, loadBytes<16>(block - kStride));
}
void h264_intra16x16_plane_ssse3(uint8_t* block) { plane<16>(block); }
void h264_intra16x16_dc_left_ssse3(uint8_t* block) {
  fillRows<16>(block, splatByte((byteSum<false>(leftColumn<16>(block)) + 8) >> 4));
}
void h264_intra16x16_dc_top_ssse3(uint8_t* block) {
  fillRows<16>(block, splatByte((byteSum<false>(loadBytes<16>(block - kStride)) + 8) >> 4));
}
void h264_intra16x16_dc_128_ssse3(uint8_t* block) { fillRows<16>(block, splatByte(128)); }

// ---- chroma --------------------------------------------------------------------------------

void h264_intra_chroma_dc_ssse3(uint8_t* cb, uint8_t* cr) { chromaDcBoth(cb, cr); }
void h264_intra_chroma_horizontal_ssse3(uint8_t* cb, uint8_t* cr) {
  horizontal<8>(cb);
  horizontal<8>(cr);
}
void h264_intra_chroma_vertical_ssse3(uint8_t* cb, uint8_t* cr) {
  fillRows<8>(cb, loadBytes<8>(cb - kStride));
  fillRows<8>(cr, loadBytes<8>(cr - kStride));
}
void h264_intra_chroma_plane_ssse3(uint8_t* cb, uint8_t* cr) {
  plane<8>(cb);
  plane<8>(cr);
}
void h264_intra_chroma_dc_left_ssse3(uint8_t* cb, uint8_t* cr) {
  chromaDc<false, true>(cb);
  chromaDc<false, true>(cr);
}
void h264_intra_chroma_dc_top_ssse3(uint8_t* cb, uint8_t* cr) {
  chromaDc<true, false>(cb);
  chromaDc<true, false>(cr);
}
void h264_intra_chroma_dc_128_ssse3(uint8_t* cb, uint8_t* cr) {
  fillRows<8>(cb, splatByte(128));
  fillRows<8>(cr, splatByte(128));
}
