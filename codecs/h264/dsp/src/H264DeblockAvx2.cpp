// Deblocking members of level 4 (AVX2): the 16-line luma edges, their arithmetic on one register
// of sixteen 16-bit lanes where level 2 takes two halves of eight (for bS < 4 the line
// conditions, the rows of a horizontal edge and the transposes of a vertical one are level 2's,
// DeblockLuma16.h; for bS = 4 the vertical edges transpose in registers, not through a block in
// memory), and the chroma edges of both planes, Cb's 8 lines in the low lanes and Cr's
// in the high ones, where level 2 filters a plane a register. The other deblocking slots of level
// 4 hold level 2's members. Built with -mavx2; the table reaches these only where the processor
// word reports AVX2.

#include <immintrin.h>

#include <cstring>

#include "DeblockLuma16.h"
#include "SimdOps.h"
#include "h264dsp/H264Deblock.h"

namespace {

using namespace h264dsp::simd;

SENTRAVA_SIMD_INLINE __m256i clamp(__m256i v, __m256i limit) {
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_sub_epi16(_mm256_setzero_si256(), limit)),
                          limit);
}

// Clip1 of sixteen 16-bit lanes as sixteen bytes.
SENTRAVA_SIMD_INLINE __m128i narrow(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The words of 16 lines of a luma edge, bS < 4: the equations of level 2's halves on all 16
// lanes at once (control bytes and masks sign-extended, samples zero-extended).
struct LumaWordsAvx2 {
  SENTRAVA_SIMD_INLINE void operator()(__m128i p2, __m128i p1, __m128i p0, __m128i q0, __m128i q1,
                                       __m128i q2, __m128i control, __m128i active, __m128i smoothP,
                                       __m128i smoothQ, __m128i out[4]) const {
    const __m256i wp2 = _mm256_cvtepu8_epi16(p2), wp1 = _mm256_cvtepu8_epi16(p1);
    const __m256i wp0 = _mm256_cvtepu8_epi16(p0), wq0 = _mm256_cvtepu8_epi16(q0);
    const __m256i wq1 = _mm256_cvtepu8_epi16(q1), wq2 = _mm256_cvtepu8_epi16(q2);
    const __m256i t0 = _mm256_cvtepi8_epi16(control);
    const __m256i on = _mm256_cvtepi8_epi16(active);
    const __m256i onP = _mm256_cvtepi8_epi16(smoothP), onQ = _mm256_cvtepi8_epi16(smoothQ);
    const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(t0, onP), onQ);  // masks are -1
    // Δ = Clip3(-tc, tc, ((q0 - p0)·4 + (p1 - q1) + 4) >> 3) on the active lines.
    const __m256i d = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(wq0, wp0), 2),
                                       _mm256_sub_epi16(wp1, wq1));
    const __m256i delta = _mm256_and_si256(
        clamp(_mm256_srai_epi16(_mm256_add_epi16(d, _mm256_set1_epi16(4)), 3), tc), on);
    const __m256i mid =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(wp0, wq0), _mm256_set1_epi16(1)), 1);
    const __m256i dp1 =
        clamp(_mm256_srai_epi16(
                  _mm256_sub_epi16(_mm256_add_epi16(wp2, mid), _mm256_slli_epi16(wp1, 1)), 1),
              t0);
    const __m256i dq1 =
        clamp(_mm256_srai_epi16(
                  _mm256_sub_epi16(_mm256_add_epi16(wq2, mid), _mm256_slli_epi16(wq1, 1)), 1),
              t0);
    out[0] = narrow(_mm256_add_epi16(wp1, _mm256_and_si256(dp1, _mm256_and_si256(on, onP))));
    out[1] = narrow(_mm256_add_epi16(wp0, delta));
    out[2] = narrow(_mm256_sub_epi16(wq0, delta));
    out[3] = narrow(_mm256_add_epi16(wq1, _mm256_and_si256(dq1, _mm256_and_si256(on, onQ))));
  }
};

SENTRAVA_SIMD_INLINE __m256i absDiff(__m256i a, __m256i b) {
  return _mm256_max_epi16(_mm256_sub_epi16(a, b), _mm256_sub_epi16(b, a));
}

// 16 lines of a luma edge, bS = 4: the rows p3 .. q3 (16 bytes each, a byte a line) in, the new
// rows p2 .. q2 out (p3 and q3 stay).
SENTRAVA_SIMD_INLINE void lumaStrong16(const __m128i rows[8], int32_t alpha, int32_t beta,
                                       const int8_t* tc0, __m128i out[6]) {
  __m256i w[8];
  for (int i = 0; i < 8; ++i) w[i] = _mm256_cvtepu8_epi16(rows[i]);
  const __m256i p3 = w[0], p2 = w[1], p1 = w[2], p0 = w[3];
  const __m256i q0 = w[4], q1 = w[5], q2 = w[6], q3 = w[7];
  const __m256i a = _mm256_set1_epi16(static_cast<int16_t>(alpha));
  const __m256i b = _mm256_set1_epi16(static_cast<int16_t>(beta));
  const __m256i control =
      _mm256_cvtepi8_epi16(loadBytes<16>(reinterpret_cast<const uint8_t*>(tc0)));
  const __m256i pq = absDiff(p0, q0);
  __m256i active = _mm256_cmpgt_epi16(control, _mm256_set1_epi16(-1));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi16(a, pq));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi16(b, absDiff(p1, p0)));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi16(b, absDiff(q1, q0)));
  const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
  const __m256i smallStep = _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_srai_epi16(a, 2), two), pq);
  const __m256i near = _mm256_and_si256(active, smallStep);
  const __m256i fullP = _mm256_and_si256(near, _mm256_cmpgt_epi16(b, absDiff(p2, p0)));
  const __m256i fullQ = _mm256_and_si256(near, _mm256_cmpgt_epi16(b, absDiff(q2, q0)));
  // One side: own o0 .. o3 from the edge outwards, x0 x1 across it; its new o0, o1, o2.
  auto side = [&](__m256i o0, __m256i o1, __m256i o2, __m256i o3, __m256i x0, __m256i x1,
                  __m256i full, __m128i* r0, __m128i* r1, __m128i* r2) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(o1, o0), x0);  // o1 + o0 + x0
    const __m256i full0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(o2, _mm256_slli_epi16(sum, 1)), x1),
                         four),
        3);
    const __m256i full1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(o2, sum), two), 2);
    const __m256i full2 = _mm256_srai_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(o3, 1),
                                              _mm256_add_epi16(_mm256_slli_epi16(o2, 1), o2)),
                             sum),
            four),
        3);
    const __m256i weak0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(o1, 1), o0), _mm256_add_epi16(x1, two)),
        2);
    *r0 = narrow(_mm256_blendv_epi8(o0, _mm256_blendv_epi8(weak0, full0, full), active));
    *r1 = narrow(_mm256_blendv_epi8(o1, full1, full));
    *r2 = narrow(_mm256_blendv_epi8(o2, full2, full));
  };
  // out: p2, p1, p0, q0, q1, q2.
  side(p0, p1, p2, p3, q0, q1, fullP, &out[2], &out[1], &out[0]);
  side(q0, q1, q2, q3, p0, p1, fullQ, &out[3], &out[4], &out[5]);
}

// The control bytes of the 8 chroma lines (bytes 0, 2, 4, ... of the per-edge array),
// sign-extended, for the lines of both planes.
SENTRAVA_SIMD_INLINE __m256i chromaControl(const int8_t* tc0) {
  const __m128i b = loadBytes<16>(reinterpret_cast<const uint8_t*>(tc0));
  return _mm256_broadcastsi128_si256(_mm_srai_epi16(_mm_slli_epi16(b, 8), 8));
}

// The new p0 and q0 of 16 chroma lines (the old ones where a line is not filtered).
template <bool Strong>
SENTRAVA_SIMD_INLINE void chromaFilter(__m256i p1, __m256i p0, __m256i q0, __m256i q1,
                                       int32_t alpha, int32_t beta, __m256i t0, __m256i* newP0,
                                       __m256i* newQ0) {
  const __m256i a = _mm256_set1_epi16(static_cast<int16_t>(alpha));
  const __m256i b = _mm256_set1_epi16(static_cast<int16_t>(beta));
  __m256i active = _mm256_cmpgt_epi16(t0, _mm256_set1_epi16(-1));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi16(a, absDiff(p0, q0)));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi16(b, absDiff(p1, p0)));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi16(b, absDiff(q1, q0)));
  __m256i p, q;
  if constexpr (Strong) {
    const __m256i two = _mm256_set1_epi16(2);
    p = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)),
        2);
    q = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)),
        2);
  } else {
    const __m256i d =
        _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
    const __m256i delta = clamp(_mm256_srai_epi16(_mm256_add_epi16(d, _mm256_set1_epi16(4)), 3),
                                _mm256_add_epi16(t0, _mm256_set1_epi16(1)));
    p = _mm256_add_epi16(p0, delta);
    q = _mm256_sub_epi16(q0, delta);
  }
  *newP0 = _mm256_blendv_epi8(p0, p, active);
  *newQ0 = _mm256_blendv_epi8(q0, q, active);
}

// A horizontal chroma edge of both planes: each row of Cb and Cr one register.
template <bool Strong>
SENTRAVA_SIMD_INLINE void chromaPairHorizontal(uint8_t* cb, uint8_t* cr, ptrdiff_t stride,
                                               int32_t alpha, int32_t beta, const int8_t* tc0) {
  auto row = [&](ptrdiff_t offset) {
    return _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(loadBytes<8>(cb + offset), loadBytes<8>(cr + offset)));
  };
  __m256i newP0, newQ0;
  chromaFilter<Strong>(row(-2 * stride), row(-stride), row(0), row(stride), alpha, beta,
                       chromaControl(tc0), &newP0, &newQ0);
  const __m128i p = narrow(newP0), q = narrow(newQ0);
  storeBytes<8>(cb - stride, p);
  storeBytes<8>(cr - stride, _mm_srli_si128(p, 8));
  storeBytes<8>(cb, q);
  storeBytes<8>(cr, _mm_srli_si128(q, 8));
}

// The samples p1 p0 (c[0]) and q0 q1 (c[1]) of 8 rows of a vertical chroma edge, a column a
// half: bytes 0 .. 7 the first column of rows 0 .. 7, bytes 8 .. 15 the second.
SENTRAVA_SIMD_INLINE void chromaColumns(const uint8_t* pix, ptrdiff_t stride, __m128i c[2]) {
  const uint8_t* src = pix - 2;
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = loadBytes<4>(src + i * stride);
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpacklo_epi16(a2, a3);
  c[0] = _mm_unpacklo_epi32(b0, b1);
  c[1] = _mm_unpackhi_epi32(b0, b1);
}

// p0 q0 of 8 rows (bytes 2r and 2r + 1), each written back as one 16-bit store.
SENTRAVA_SIMD_INLINE void storeChromaPairs(uint8_t* pix, ptrdiff_t stride, __m128i pairs) {
  uint8_t* dst = pix - 1;
  auto store = [&](int row, int value) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(dst + row * stride, &v, 2);
  };
  store(0, _mm_extract_epi16(pairs, 0));
  store(1, _mm_extract_epi16(pairs, 1));
  store(2, _mm_extract_epi16(pairs, 2));
  store(3, _mm_extract_epi16(pairs, 3));
  store(4, _mm_extract_epi16(pairs, 4));
  store(5, _mm_extract_epi16(pairs, 5));
  store(6, _mm_extract_epi16(pairs, 6));
  store(7, _mm_extract_epi16(pairs, 7));
}

// A vertical chroma edge of both planes, 8 rows each, transposed in registers.
template <bool Strong>
SENTRAVA_SIMD_INLINE void chromaPairVertical(uint8_t* cb, uint8_t* cr, ptrdiff_t stride,
                                             int32_t alpha, int32_t beta, const int8_t* tc0) {
  __m128i b[2], r[2];
  chromaColumns(cb, stride, b);
  chromaColumns(cr, stride, r);
  __m256i newP0, newQ0;
  chromaFilter<Strong>(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b[0], r[0])),
                       _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(b[0], r[0])),
                       _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b[1], r[1])),
                       _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(b[1], r[1])), alpha, beta,
                       chromaControl(tc0), &newP0, &newQ0);
  const __m128i p = narrow(newP0), q = narrow(newQ0);
  storeChromaPairs(cb, stride, _mm_unpacklo_epi8(p, q));
  storeChromaPairs(cr, stride, _mm_unpackhi_epi8(p, q));
}

}  // namespace

void h264_deblock_chroma_pair_v_normal_avx2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha,
                                            int32_t beta, const int8_t* tc0) {
  chromaPairVertical<false>(cb, cr, stride, alpha, beta, tc0);
}
void h264_deblock_chroma_pair_v_strong_avx2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha,
                                            int32_t beta, const int8_t* tc0) {
  chromaPairVertical<true>(cb, cr, stride, alpha, beta, tc0);
}
void h264_deblock_chroma_pair_h_normal_avx2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha,
                                            int32_t beta, const int8_t* tc0) {
  chromaPairHorizontal<false>(cb, cr, stride, alpha, beta, tc0);
}
void h264_deblock_chroma_pair_h_strong_avx2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha,
                                            int32_t beta, const int8_t* tc0) {
  chromaPairHorizontal<true>(cb, cr, stride, alpha, beta, tc0);
}

void h264_deblock_luma_h_strong_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  const ptrdiff_t s = stride;
  __m128i rows[8], out[6];
  for (int i = 0; i < 8; ++i) rows[i] = loadBytes<16>(pix + (i - 4) * s);
  lumaStrong16(rows, alpha, beta, tc0, out);
  for (int i = 0; i < 6; ++i) storeBytes<16>(pix + (i - 3) * s, out[i]);
}

// The columns p3 .. q3 of 16 rows transposed into registers, filtered, and the rows written
// back eight bytes each (p3 and q3 unchanged).
void h264_deblock_luma_v_strong_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  const ptrdiff_t s = stride;
  __m128i column[8], out[6];
  lumaColumns16(pix, s, column);
  lumaStrong16(column, alpha, beta, tc0, out);
  const __m128i c[8] = {column[0], out[0], out[1], out[2], out[3], out[4], out[5], column[7]};
  uint8_t* dst = pix - 4;
  for (int h = 0; h < 2; ++h) {
    // Rows 8h .. 8h + 7: byte pairs of columns (2k, 2k + 1), then 4 columns, then 8.
    __m128i a[4];
    for (int k = 0; k < 4; ++k)
      a[k] = h == 0 ? _mm_unpacklo_epi8(c[2 * k], c[2 * k + 1])
                    : _mm_unpackhi_epi8(c[2 * k], c[2 * k + 1]);
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i d[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                          _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
    uint8_t* rows = dst + 8 * h * s;
    for (int k = 0; k < 4; ++k) {
      storeBytes<8>(rows + 2 * k * s, d[k]);
      storeBytes<8>(rows + (2 * k + 1) * s, _mm_srli_si128(d[k], 8));
    }
  }
}

void h264_deblock_luma_v_normal_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  lumaNormal16Vertical(pix, stride, alpha, beta, tc0, LumaWordsAvx2{});
}
void h264_deblock_luma_h_normal_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  lumaNormal16Horizontal(pix, stride, alpha, beta, tc0, LumaWordsAvx2{});
}
