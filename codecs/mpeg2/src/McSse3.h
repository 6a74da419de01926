// The luma members of level 5 of `mpv_mc_table`: level 4's arithmetic with source rows loaded by
// the SSE3 unaligned load. The table includes this header inside a region that gives every
// function the SSE3 target, so the rest of the library stays baseline x86-64.
#pragma once

#include <pmmintrin.h>

#include "McSimd.h"

namespace mpv::sse3 {

struct Lane16 {
  static constexpr int kBytes = 16;
  static __m128i load(const uint8_t* p) {
    return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i loadDestination(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
};

template <int H, int V, bool Average>
void mcLuma(int32_t rows, uint8_t* dst, const uint8_t* src, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    __m128i p = Lane16::load(src);
    if (H && V) {
      p = simd::ByteAverage::diagonal(p, Lane16::load(src + 1), Lane16::load(src + stride),
                                      Lane16::load(src + stride + 1));
    } else if (H) {
      p = _mm_avg_epu8(p, Lane16::load(src + 1));
    } else if (V) {
      p = _mm_avg_epu8(p, Lane16::load(src + stride));
    }
    if (Average) p = _mm_avg_epu8(p, Lane16::loadDestination(dst));
    Lane16::store(dst, p);
    src += stride;
    dst += stride;
  }
}

}  // namespace mpv::sse3
