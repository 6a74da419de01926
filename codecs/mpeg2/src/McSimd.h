// The SIMD rows of `mpv_mc_table` (levels 1 to 4) and the diagonal approximations, as templates
// over a lane (how a row of samples is loaded and stored) and an averager (how two or four
// samples are averaged). Included by the table only.
//
// Lanes: 8 bytes in the low half of an SSE2 register (the levels built for 8-byte MMX
// registers), or 16 bytes (unaligned source loads; aligned destination loads and stores, the
// luma destination being 16-byte aligned in every call). Nothing here uses the MMX register
// file.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace mpv::simd {

struct Lane8 {
  static constexpr int kBytes = 8;
  static __m128i load(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i loadDestination(const uint8_t* p) { return load(p); }
  static void store(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
};

struct Lane16 {
  static constexpr int kBytes = 16;
  static __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i loadDestination(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
};

// Averages without a byte-average instruction (the MMX level): P(u, w) = (u >> 1) + (w >> 1) +
// ((u | w) & 1); the diagonal as the sum of the four values shifted right by 2 plus the rounded
// sum of their low two bits. The saturating adds never saturate for these ranges.
struct BitSlicedAverage {
  static __m128i average(__m128i u, __m128i w) {
    const __m128i low7 = _mm_set1_epi8(0x7F), one = _mm_set1_epi8(1);
    const __m128i hu = _mm_and_si128(_mm_srli_epi16(u, 1), low7);
    const __m128i hw = _mm_and_si128(_mm_srli_epi16(w, 1), low7);
    return _mm_adds_epu8(_mm_adds_epu8(hu, hw), _mm_and_si128(_mm_or_si128(u, w), one));
  }
  static __m128i diagonal(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i low6 = _mm_set1_epi8(0x3F), three = _mm_set1_epi8(3), two = _mm_set1_epi8(2);
    const auto quarter = [&](__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 2), low6); };
    const __m128i high =
        _mm_adds_epu8(_mm_adds_epu8(quarter(a), quarter(b)), _mm_adds_epu8(quarter(c), quarter(d)));
    __m128i low = _mm_adds_epu8(_mm_adds_epu8(_mm_and_si128(a, three), _mm_and_si128(b, three)),
                                _mm_adds_epu8(_mm_and_si128(c, three), _mm_and_si128(d, three)));
    low = _mm_and_si128(_mm_srli_epi16(_mm_adds_epu8(low, two), 2), three);
    return _mm_adds_epu8(high, low);
  }
};

// Averages with the byte average; the diagonal exact by correction (form E): with
// h1 = P(A, B) and h2 = P(C, D), P(h1, h2) - (((A ^ B) | (C ^ D)) & (h1 ^ h2) & 1).
struct ByteAverage {
  static __m128i average(__m128i u, __m128i w) { return _mm_avg_epu8(u, w); }
  static __m128i diagonal(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i h1 = _mm_avg_epu8(a, b), h2 = _mm_avg_epu8(c, d);
    const __m128i odd =
        _mm_and_si128(_mm_and_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)),
                                    _mm_xor_si128(h1, h2)),
                      _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(h1, h2), odd);
  }
};

// One prediction block: Width samples per row, at the half-sample position (H, V); Average
// rounds the prediction into the destination (ISO/IEC 13818-2 7.6.7).
template <class Lane, class Averager, int Width, int H, int V, bool Average>
void mc(int32_t rows, uint8_t* dst, const uint8_t* src, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int c = 0; c < Width; c += Lane::kBytes) {
      const uint8_t* s = src + c;
      __m128i p = Lane::load(s);
      if (H && V) {
        p = Averager::diagonal(p, Lane::load(s + 1), Lane::load(s + stride),
                               Lane::load(s + stride + 1));
      } else if (H) {
        p = Averager::average(p, Lane::load(s + 1));
      } else if (V) {
        p = Averager::average(p, Lane::load(s + stride));
      }
      if (Average) p = Averager::average(p, Lane::loadDestination(dst + c));
      Lane::store(dst + c, p);
    }
    src += stride;
    dst += stride;
  }
}

// Chroma copy with non-temporal 8-byte stores (the MMX-ext levels), fenced before returning.
inline void copy8Streaming(int32_t rows, uint8_t* dst, const uint8_t* src, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    _mm_stream_si64(reinterpret_cast<long long*>(dst), _mm_cvtsi128_si64(Lane8::load(src)));
    src += stride;
    dst += stride;
  }
  _mm_sfence();
}

// Chroma copy four rows per step (the SSE2 level; rows a multiple of 4).
inline void copy8FourRows(int32_t rows, uint8_t* dst, const uint8_t* src, int32_t stride) {
  const ptrdiff_t s = stride;
  for (int32_t r = 0; r < rows; r += 4) {
    const __m128i a = Lane8::load(src), b = Lane8::load(src + s), c = Lane8::load(src + 2 * s),
                  d = Lane8::load(src + 3 * s);
    Lane8::store(dst, a);
    Lane8::store(dst + s, b);
    Lane8::store(dst + 2 * s, c);
    Lane8::store(dst + 3 * s, d);
    src += 4 * s;
    dst += 4 * s;
  }
}

// The diagonal approximations (comparison only, see Mpeg2Kernels.h).
inline __m128i decrement(__m128i v) { return _mm_subs_epu8(v, _mm_set1_epi8(1)); }

template <int Width, bool Average>
void diagonalFormC(int32_t rows, uint8_t* dst, const uint8_t* src, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int c = 0; c < Width; c += 8) {
      const uint8_t* s = src + c;
      const __m128i v0 = _mm_avg_epu8(Lane8::load(s), Lane8::load(s + stride));
      const __m128i v1 = _mm_avg_epu8(Lane8::load(s + 1), Lane8::load(s + stride + 1));
      __m128i p = _mm_avg_epu8(v0, decrement(v1));
      if (Average) p = _mm_avg_epu8(p, Lane8::load(dst + c));
      Lane8::store(dst + c, p);
    }
    src += stride;
    dst += stride;
  }
}

template <int Width, bool Average>
void diagonalFormR(int32_t rows, uint8_t* dst, const uint8_t* src, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int c = 0; c < Width; c += 8) {
      const uint8_t* s = src + c;
      const __m128i h0 = _mm_avg_epu8(Lane8::load(s), Lane8::load(s + 1));
      const __m128i h1 = _mm_avg_epu8(Lane8::load(s + stride), Lane8::load(s + stride + 1));
      __m128i p = (r & 1) == 0 ? _mm_avg_epu8(h0, decrement(h1)) : _mm_avg_epu8(decrement(h0), h1);
      if (Average) p = _mm_avg_epu8(p, Lane8::load(dst + c));
      Lane8::store(dst + c, p);
    }
    src += stride;
    dst += stride;
  }
}

}  // namespace mpv::simd
