// Vertical line filters: two-row averages, the four-tap interpolation, chroma downsampling and
// the six-tap filtered chroma upsampling, at every level.
#include "rows/PixelFormulas.h"
#include "rows/RowPrimitives.h"
#include "rows/SimdIo.h"

namespace colconv_rows {
namespace {

// Runs a bytewise operation of K rows over `count` samples: 16 a step, then 8, then 4, then
// one at a time, so every count is handled exactly.
template <class Io, int K, class Op>
void mapRows(const uint8_t* const* rows, uint8_t* dst, int32_t count, const Op& op) {
  __m128i in[K];
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int k = 0; k < K; ++k) in[k] = Io::load(rows[k] + i);
    Io::store(dst + i, op.vector(in));
  }
  if (i + 8 <= count) {
    for (int k = 0; k < K; ++k) in[k] = load8(rows[k] + i);
    Io::part8(dst + i, op.vector(in));
    i += 8;
  }
  if (i + 4 <= count) {
    for (int k = 0; k < K; ++k) in[k] = load4(rows[k] + i);
    Io::part4(dst + i, op.vector(in));
    i += 4;
  }
  for (; i < count; ++i) dst[i] = op.scalar(rows, i);
}

struct Average {
  static __m128i vector(const __m128i* in) { return _mm_avg_epu8(in[0], in[1]); }
  static uint8_t scalar(const uint8_t* const* r, int32_t i) { return average2(r[0][i], r[1][i]); }
};

// 5 * (r1 + r2) + 4 in 16-bit lanes, minus (r0 + r3) saturating at 0, shifted by 3 and packed
// with saturation at 255: the plain clip for every input.
struct Interpolate {
  static __m128i half(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    const __m128i inner = _mm_add_epi16(r1, r2);
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(inner, 2), inner), _mm_set1_epi16(4));
    return _mm_srli_epi16(_mm_subs_epu16(sum, _mm_add_epi16(r0, r3)), 3);
  }
  static __m128i vector(const __m128i* in) {
    const __m128i z = _mm_setzero_si128();
    return _mm_packus_epi16(half(_mm_unpacklo_epi8(in[0], z), _mm_unpacklo_epi8(in[1], z),
                                 _mm_unpacklo_epi8(in[2], z), _mm_unpacklo_epi8(in[3], z)),
                            half(_mm_unpackhi_epi8(in[0], z), _mm_unpackhi_epi8(in[1], z),
                                 _mm_unpackhi_epi8(in[2], z), _mm_unpackhi_epi8(in[3], z)));
  }
  static uint8_t scalar(const uint8_t* const* r, int32_t i) {
    return interpolate4(r[0][i], r[1][i], r[2][i], r[3][i]);
  }
};

// The six-tap upsampler with the weights of one level: `lanes` of each weight slot are used
// (1 plain, 4 MMX, 8 SSE2), repeated over the vector.
struct Upsample {
  __m128i weight[6];
  uint16_t first[6];

  Upsample(const ColconvUpsampleWeights* w, int lanes) {
    for (int k = 0; k < 6; ++k) {
      const __m128i slot = _mm_load_si128(reinterpret_cast<const __m128i*>(w->slot[k]));
      weight[k] = lanes == 8 ? slot : _mm_unpacklo_epi64(slot, slot);
      first[k] = w->slot[k][0];
    }
  }
  __m128i half(const __m128i* r) const {
    __m128i p[6];
    for (int k = 0; k < 6; ++k) p[k] = _mm_mullo_epi16(r[k], weight[k]);
    const __m128i a = _mm_subs_epu16(_mm_adds_epu16(p[0], p[2]), p[1]);
    const __m128i b = _mm_subs_epu16(_mm_adds_epu16(p[3], p[5]), p[4]);
    return _mm_srli_epi16(_mm_adds_epu16(_mm_adds_epu16(a, b), _mm_set1_epi16(128)), 8);
  }
  __m128i vector(const __m128i* in) const {
    const __m128i z = _mm_setzero_si128();
    __m128i lo[6], hi[6];
    for (int k = 0; k < 6; ++k)
      lo[k] = _mm_unpacklo_epi8(in[k], z), hi[k] = _mm_unpackhi_epi8(in[k], z);
    return _mm_packus_epi16(half(lo), half(hi));
  }
  uint8_t scalar(const uint8_t* const* r, int32_t i) const {
    const uint8_t s[6] = {r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i]};
    return upsample6(s, first);
  }
};

template <class Io>
void averageRow(const ColconvLineArgs* a) {
  const uint8_t* rows[2] = {a->a, a->b};
  mapRows<Io, 2>(rows, a->dst, a->count, Average{});
}

template <class Io>
void average3Row(const ColconvLine3Args* a) {
  const int32_t chroma = a->width / 2;
  const uint8_t* luma[2] = {a->lumaA, a->lumaB};
  const uint8_t* first[2] = {a->firstA, a->firstB};
  const uint8_t* second[2] = {a->secondA, a->secondB};
  mapRows<Io, 2>(luma, a->dstLuma, 2 * chroma, Average{});
  mapRows<Io, 2>(first, a->dstFirst, chroma, Average{});
  mapRows<Io, 2>(second, a->dstSecond, chroma, Average{});
}

template <class Io>
void interpolateRow(const ColconvTapArgs* a) {
  mapRows<Io, 4>(a->row, a->dst, a->count, Interpolate{});
}

template <class Io>
void interpolate3Row(const ColconvTap3Args* a) {
  const int32_t chroma = a->width / 2;
  mapRows<Io, 4>(a->luma, a->dstLuma, 2 * chroma, Interpolate{});
  mapRows<Io, 4>(a->first, a->dstFirst, chroma, Interpolate{});
  mapRows<Io, 4>(a->second, a->dstSecond, chroma, Interpolate{});
}

template <class Io>
void upsampleRow(const ColconvUpsampleArgs* a, int lanes) {
  const Upsample op(a->weights, lanes);
  const int32_t chroma = a->width / 2;
  mapRows<Io, 6>(a->first, a->dstFirst, chroma, op);
  mapRows<Io, 6>(a->second, a->dstSecond, chroma, op);
}

}  // namespace
}  // namespace colconv_rows

using namespace colconv_rows;

constinit const ColconvUpsampleWeights colconv_upsample_weights = {{
    {3, 3, 3, 3, 3, 3, 3, 3},
    {16, 16, 16, 16, 16, 16, 16, 16},
    {67, 67, 67, 67, 67, 67, 67, 67},
    {227, 227, 227, 227, 227, 227, 227, 227},
    {32, 32, 32, 32, 32, 32, 32, 32},
    {7, 7, 7, 7, 7, 7, 7, 7},
}};

void colconv_row_average_c(const ColconvLineArgs* a) {
  for (int32_t i = 0; i < a->count; ++i) a->dst[i] = average2(a->a[i], a->b[i]);
}
void colconv_row_average_mmx(const ColconvLineArgs* a) { averageRow<IoMmx>(a); }
void colconv_row_average_mmxext(const ColconvLineArgs* a) { averageRow<IoMmx>(a); }
void colconv_row_average_sse2(const ColconvLineArgs* a) { averageRow<IoSse2>(a); }

void colconv_row_downsample_chroma_c(const ColconvLineArgs* a) { colconv_row_average_c(a); }
void colconv_row_downsample_chroma_mmx(const ColconvLineArgs* a) { averageRow<IoMmx>(a); }
void colconv_row_downsample_chroma_mmxext(const ColconvLineArgs* a) { averageRow<IoMmx>(a); }
void colconv_row_downsample_chroma_sse2(const ColconvLineArgs* a) { averageRow<IoSse2>(a); }

void colconv_row_average3_c(const ColconvLine3Args* a) {
  for (int32_t k = a->width / 2 - 1; k >= 0; --k) {
    a->dstLuma[2 * k] = average2(a->lumaA[2 * k], a->lumaB[2 * k]);
    a->dstLuma[2 * k + 1] = average2(a->lumaA[2 * k + 1], a->lumaB[2 * k + 1]);
    a->dstFirst[k] = average2(a->firstA[k], a->firstB[k]);
    a->dstSecond[k] = average2(a->secondA[k], a->secondB[k]);
  }
}
void colconv_row_average3_mmx(const ColconvLine3Args* a) { average3Row<IoMmx>(a); }
void colconv_row_average3_mmxext(const ColconvLine3Args* a) { average3Row<IoMmx>(a); }
void colconv_row_average3_sse2(const ColconvLine3Args* a) { average3Row<IoSse2>(a); }

void colconv_row_interpolate_c(const ColconvTapArgs* a) {
  for (int32_t i = 0; i < a->count; ++i)
    a->dst[i] = interpolate4(a->row[0][i], a->row[1][i], a->row[2][i], a->row[3][i]);
}
void colconv_row_interpolate_mmx(const ColconvTapArgs* a) { interpolateRow<IoMmx>(a); }
void colconv_row_interpolate_mmxext(const ColconvTapArgs* a) { interpolateRow<IoMmx>(a); }
void colconv_row_interpolate_sse2(const ColconvTapArgs* a) { interpolateRow<IoSse2>(a); }

void colconv_row_interpolate3_c(const ColconvTap3Args* a) {
  auto tap = [](const uint8_t* const* r, int32_t i) {
    return interpolate4(r[0][i], r[1][i], r[2][i], r[3][i]);
  };
  for (int32_t k = a->width / 2 - 1; k >= 0; --k) {
    a->dstLuma[2 * k] = tap(a->luma, 2 * k);
    a->dstLuma[2 * k + 1] = tap(a->luma, 2 * k + 1);
    a->dstFirst[k] = tap(a->first, k);
    a->dstSecond[k] = tap(a->second, k);
  }
}
void colconv_row_interpolate3_mmx(const ColconvTap3Args* a) { interpolate3Row<IoMmx>(a); }
void colconv_row_interpolate3_mmxext(const ColconvTap3Args* a) { interpolate3Row<IoMmx>(a); }
void colconv_row_interpolate3_sse2(const ColconvTap3Args* a) { interpolate3Row<IoSse2>(a); }

void colconv_row_upsample_chroma_c(const ColconvUpsampleArgs* a) {
  uint16_t weights[6];
  for (int k = 0; k < 6; ++k) weights[k] = a->weights->slot[k][0];
  for (int32_t i = a->width / 2 - 1; i >= 0; --i) {
    const uint8_t f[6] = {a->first[0][i], a->first[1][i], a->first[2][i],
                          a->first[3][i], a->first[4][i], a->first[5][i]};
    const uint8_t s[6] = {a->second[0][i], a->second[1][i], a->second[2][i],
                          a->second[3][i], a->second[4][i], a->second[5][i]};
    a->dstFirst[i] = upsample6(f, weights);
    a->dstSecond[i] = upsample6(s, weights);
  }
}
void colconv_row_upsample_chroma_mmx(const ColconvUpsampleArgs* a) { upsampleRow<IoMmx>(a, 4); }
// Rows are read 8 bytes at a time without alignment; only the weights need 16-byte alignment.
void colconv_row_upsample_chroma_sse2(const ColconvUpsampleArgs* a) { upsampleRow<IoMmx>(a, 8); }
