// The SSE2 level's v210 row from low-aligned 9- to 16-bit rows in its AVX2 form: one group of six
// pixels a 128-bit lane, built by byte shuffles (which AVX2 has) and one multiply-add, with the
// bytes of colconv_row_align_to_v210_simd (which packs the rest of the row). Built for AVX2;
// everything here has internal linkage (see RgbRowsAvx2.cpp).
#include <immintrin.h>

#include "rows/RowPrimitives.h"

namespace {

// Eight samples at `lo` in lane 0 and eight at `hi` in lane 1.
__m256i load2(const uint16_t* lo, const uint16_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Four Cb samples and then four Cr samples at chroma index c in lane 0, at index d in lane 1.
__m256i loadChroma(const uint16_t* u, const uint16_t* v, int32_t c, int32_t d) {
  auto half = [u, v](int32_t i) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i))),
                     reinterpret_cast<const double*>(v + i)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(half(c)), half(d), 1);
}

struct alignas(32) ByteShuffle {
  int8_t byte[32];
};

// The same shuffle in both lanes; -1 (a zero byte) where the source gives nothing.
constexpr ByteShuffle bothLanes(const int8_t (&lane)[16]) {
  ByteShuffle m{};
  for (int i = 0; i < 16; ++i) m.byte[i] = m.byte[16 + i] = lane[i];
  return m;
}

// One group a lane, from the group's luma samples Y0..Y5 (words 0 to 5 of `luma`) and its chroma
// Cb0..Cb2 (words 0 to 2 of `chroma`) and Cr0..Cr2 (words 4 to 6). Its words are
//   Cb0 | Y0 << 10 | Cr0 << 20,  Y1 | Cb1 << 10 | Y2 << 20,
//   Cr1 | Y3 << 10 | Cb2 << 20,  Y4 | Cr2 << 10 | Y5 << 20:
// the first and second samples of each as the 16-bit halves of a dword joined by one
// multiply-add, the third samples picked into the low halves and shifted, each by one byte
// shuffle of the luma and one of the chroma.
constexpr int8_t z = -1;
constexpr ByteShuffle kFirstSecondLuma =
    bothLanes({z, z, 0, 1, 2, 3, z, z, z, z, 6, 7, 8, 9, z, z});
constexpr ByteShuffle kFirstSecondChroma =
    bothLanes({0, 1, z, z, z, z, 2, 3, 10, 11, z, z, z, z, 12, 13});
constexpr ByteShuffle kThirdLuma = bothLanes({z, z, z, z, 4, 5, z, z, z, z, z, z, 10, 11, z, z});
constexpr ByteShuffle kThirdChroma = bothLanes({8, 9, z, z, z, z, z, z, 4, 5, z, z, z, z, z, z});

__m256i shuffle(__m256i v, const ByteShuffle& m) {
  return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(&m)));
}

__m256i shuffleGroup(__m256i luma, __m256i chroma) {
  const __m256i firstSecond = _mm256_madd_epi16(
      _mm256_or_si256(shuffle(luma, kFirstSecondLuma), shuffle(chroma, kFirstSecondChroma)),
      _mm256_set1_epi32(1024 << 16 | 1));
  const __m256i third = _mm256_or_si256(shuffle(luma, kThirdLuma), shuffle(chroma, kThirdChroma));
  return _mm256_or_si256(firstSecond, _mm256_slli_epi32(third, 20));
}

// Four groups, 24 pixels, a step: lanes hold groups 0 and 1, then 2 and 3, so each result is
// 32 bytes of the row in order. `prep` takes the loaded samples to their 10 bits.
template <class Prep>
int32_t packGroups(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint32_t* out,
                   int32_t width, Prep prep) {
  int32_t x = 0;
  // The last loads reach luma x + 25 and chroma x / 2 + 12.
  for (; x + 26 <= width; x += 24, out += 16) {
    const int32_t c = x / 2;
    const __m256i first =
        shuffleGroup(prep(load2(y + x, y + x + 6)), prep(loadChroma(u, v, c, c + 3)));
    const __m256i second =
        shuffleGroup(prep(load2(y + x + 12, y + x + 18)), prep(loadChroma(u, v, c + 6, c + 9)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), second);
  }
  return x;
}

}  // namespace

// The samples taken to 10 bits as the plain level aligns them: for a 10-bit source the low ten
// bits, for any other depth shifted to the top of 16 bits and down to 10.
void colconv_row_align_to_v210_sse2_avx2(const ColconvRowArgs* args, int32_t srcDepth) {
  const auto* y = reinterpret_cast<const uint16_t*>(args->luma);
  const auto* u = reinterpret_cast<const uint16_t*>(args->u);
  const auto* v = reinterpret_cast<const uint16_t*>(args->v);
  auto* out = reinterpret_cast<uint32_t*>(args->dst);
  const int32_t width = args->count;
  int32_t x;
  if (srcDepth == 10) {
    const __m256i low10 = _mm256_set1_epi16(0x03FF);
    x = packGroups(y, u, v, out, width, [low10](__m256i w) { return _mm256_and_si256(w, low10); });
  } else {
    const __m128i shift = _mm_cvtsi32_si128(16 - srcDepth);
    x = packGroups(y, u, v, out, width,
                   [shift](__m256i w) { return _mm256_srli_epi16(_mm256_sll_epi16(w, shift), 6); });
  }
  if (x == width) return;
  const ColconvRowArgs rest{reinterpret_cast<const uint8_t*>(y + x),
                            reinterpret_cast<const uint8_t*>(u + x / 2),
                            reinterpret_cast<const uint8_t*>(v + x / 2),
                            reinterpret_cast<uint8_t*>(out + x / 6 * 4), width - x};
  colconv_row_align_to_v210_simd(&rest, srcDepth);
}
