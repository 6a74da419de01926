// Eight floats at a time with AVX2: the third vector type of the kernels (AacVector.h), lane for
// lane the operations of PlainVec on eight lanes (a lane's arithmetic is the same at every
// width; no fused multiply-add). Only AacKernelsAvx2.cpp includes this file, inside its AVX2
// region.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "AacVector.h"

namespace sentrava::aac {

struct Avx2Vec {
  static constexpr int kLanes = 8;
  using F = __m256;
  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F a) { _mm256_storeu_ps(p, a); }
  static F set1(float x) { return _mm256_set1_ps(x); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static F andBits(F a, F mask) { return _mm256_and_ps(a, mask); }
  // (a7, ..., a0)
  static F reverse(F a) {
    return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
  // (a0, a2, a4, a6, b0, b2, b4, b6) and (a1, a3, ..., b7): in-lane picks, then the 64-bit
  // pairs into order.
  static F evens(F a, F b) {
    const __m256 t = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(t), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  static F odds(F a, F b) {
    const __m256 t = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(t), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  // (a0, b0, a1, b1, a2, b2, a3, b3) and (a4, b4, ..., a7, b7)
  static F interleaveLow(F a, F b) {
    return _mm256_permute2f128_ps(_mm256_unpacklo_ps(a, b), _mm256_unpackhi_ps(a, b), 0x20);
  }
  static F interleaveHigh(F a, F b) {
    return _mm256_permute2f128_ps(_mm256_unpacklo_ps(a, b), _mm256_unpackhi_ps(a, b), 0x31);
  }
  // Lane p of a, b, c, d are the four values of group p: afterwards a, b, c, d stored one after
  // the other hold the groups in order (a0 b0 c0 d0 a1 b1 c1 d1 ...), as the 4 x 4 transpose
  // does for four lanes.
  static void transpose(F& a, F& b, F& c, F& d) {
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
    const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
    const __m256 g0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));  // groups 0 and 4
    const __m256 g1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));  // 1 and 5
    const __m256 g2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));  // 2 and 6
    const __m256 g3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));  // 3 and 7
    a = _mm256_permute2f128_ps(g0, g1, 0x20);
    b = _mm256_permute2f128_ps(g2, g3, 0x20);
    c = _mm256_permute2f128_ps(g0, g1, 0x31);
    d = _mm256_permute2f128_ps(g2, g3, 0x31);
  }
  // Lanes 0-3 at lo, 4-7 at hi.
  static void storeHalves(float* lo, float* hi, F a) {
    _mm_storeu_ps(lo, _mm256_castps256_ps128(a));
    _mm_storeu_ps(hi, _mm256_extractf128_ps(a, 1));
  }

  // PCM as Sse2Vec does it (the same results as PlainVec's rule), eight lanes at a time.
  static __m256i roundClamp16(F x) {
    const __m256 sign = _mm256_and_ps(x, _mm256_set1_ps(-0.0f));
    const __m256 y = _mm256_add_ps(x, _mm256_or_ps(sign, _mm256_set1_ps(0.499999f)));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(32767.0f), y));
  }
  // a0..a7 b0..b7 (the pack works within 128-bit lanes; the 64-bit quarters then go in order).
  static void storeS16(std::int16_t* out, F a, F b) {
    const __m256i packed = _mm256_packs_epi32(roundClamp16(a), roundClamp16(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  // a0 b0 a1 b1 ... a7 b7.
  static __m256i pairs16(F a, F b) {
    const __m256i ia = roundClamp16(a), ib = roundClamp16(b);
    return _mm256_unpacklo_epi16(_mm256_packs_epi32(ia, ia), _mm256_packs_epi32(ib, ib));
  }
  static void storeS16Pairs(std::int16_t* out, F a, F b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pairs16(a, b));
  }
  // The rest by halves, through Sse2Vec.
  static void storeS16PairsStrided(std::int16_t* out, int stride, F a, F b) {
    Sse2Vec::storeS16PairsStrided(out, stride, low(a), low(b));
    Sse2Vec::storeS16PairsStrided(out + 4 * stride, stride, high(a), high(b));
  }
  static void storeS16Strided(std::int16_t* out, int stride, F a) {
    Sse2Vec::storeS16Strided(out, stride, low(a));
    Sse2Vec::storeS16Strided(out + 4 * stride, stride, high(a));
  }
  // Eight samples of six channels: Sse2Vec's arrangement in each 128-bit lane (samples 0-3
  // in the low lanes, 4-7 in the high ones), then the six 128-bit halves in order.
  static void storeS16Six(std::int16_t* out, const F* c) {
    const __m256 a = _mm256_castsi256_ps(pairs16(c[0], c[1]));
    const __m256 b = _mm256_castsi256_ps(pairs16(c[2], c[3]));
    const __m256 d = _mm256_castsi256_ps(pairs16(c[4], c[5]));
    const __m256 abLow = _mm256_unpacklo_ps(a, b), abHigh = _mm256_unpackhi_ps(a, b);
    const __m256 bdLow = _mm256_unpacklo_ps(b, d), bdHigh = _mm256_unpackhi_ps(b, d);
    const __m256 daLow = _mm256_unpacklo_ps(d, a), daHigh = _mm256_unpackhi_ps(d, a);
    const __m256 v0 = _mm256_shuffle_ps(abLow, daLow, _MM_SHUFFLE(3, 0, 1, 0));
    const __m256 v1 = _mm256_shuffle_ps(bdLow, abHigh, _MM_SHUFFLE(1, 0, 3, 2));
    const __m256 v2 = _mm256_shuffle_ps(daHigh, bdHigh, _MM_SHUFFLE(3, 2, 3, 0));
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_castps_si256(_mm256_permute2f128_ps(v0, v1, 0x20)));
    _mm256_storeu_si256(o + 1, _mm256_castps_si256(_mm256_permute2f128_ps(v2, v0, 0x30)));
    _mm256_storeu_si256(o + 2, _mm256_castps_si256(_mm256_permute2f128_ps(v1, v2, 0x31)));
  }
  static __m128 low(F a) { return _mm256_castps256_ps128(a); }
  static __m128 high(F a) { return _mm256_extractf128_ps(a, 1); }
};

}  // namespace sentrava::aac
