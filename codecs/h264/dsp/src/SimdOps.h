// Loads and stores of the SIMD kernels (x86-64 SSE2), sized by the number of samples N they
// move, so that one template serves both SIMD levels: N = 16 and 8 at level 2, N = 8 and 4 at
// level 1 (64-bit lanes). Each touches exactly the bytes it names; none needs alignment.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#define SENTRAVA_SIMD_INLINE inline __attribute__((always_inline))

namespace h264dsp::simd {

// N bytes into the low bytes of a register (N = 2, 4, 8 or 16).
template <int N>
SENTRAVA_SIMD_INLINE __m128i loadBytes(const uint8_t* p) {
  static_assert(N == 2 || N == 4 || N == 8 || N == 16);
  if constexpr (N == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (N == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (N == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
  }
}

// The low N bytes of a register.
template <int N>
SENTRAVA_SIMD_INLINE void storeBytes(uint8_t* p, __m128i v) {
  static_assert(N == 2 || N == 4 || N == 8 || N == 16);
  if constexpr (N == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (N == 4) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
  } else {
    const uint16_t w = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &w, 2);
  }
}

// N bytes widened to 16-bit lanes (N = 2, 4 or 8).
template <int N>
SENTRAVA_SIMD_INLINE __m128i loadWords(const uint8_t* p) {
  static_assert(N == 2 || N == 4 || N == 8);
  return _mm_unpacklo_epi8(loadBytes<N>(p), _mm_setzero_si128());
}

// N signed 16-bit values (N = 4 or 8).
template <int N>
SENTRAVA_SIMD_INLINE __m128i loadWords(const int16_t* p) {
  static_assert(N == 4 || N == 8);
  return loadBytes<2 * N>(reinterpret_cast<const uint8_t*>(p));
}

template <int N>
SENTRAVA_SIMD_INLINE void storeWords(int16_t* p, __m128i v) {
  static_assert(N == 4 || N == 8);
  storeBytes<2 * N>(reinterpret_cast<uint8_t*>(p), v);
}

}  // namespace h264dsp::simd
