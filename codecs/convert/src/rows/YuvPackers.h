// The layouts of the SIMD packed-YUV rows (for PixelRowEngine.h): 4:2:2 (YUY2, UYVY and their
// range-limited twins) and 4:4:4 with opaque alpha (AYUV, VUYA).
#pragma once

#include <emmintrin.h>

#include <type_traits>

#include "rows/PixelFormulas.h"

namespace colconv_rows {

// Limits every luma byte to 16..235 and every chroma byte to 16..240.
struct Legal {
  static __m128i luma(__m128i y) {
    return _mm_min_epu8(_mm_max_epu8(y, _mm_set1_epi8(16)), _mm_set1_epi8(static_cast<char>(235)));
  }
  static __m128i chroma(__m128i c) {
    return _mm_min_epu8(_mm_max_epu8(c, _mm_set1_epi8(16)), _mm_set1_epi8(static_cast<char>(240)));
  }
};

template <bool LumaFirst, bool Limited>
struct Packed422 {
  static constexpr int kBytesPerPixel = 2;
  using Pair =
      std::conditional_t<Limited, PairLegal<std::conditional_t<LumaFirst, PairYuy2, PairUyvy>>,
                         std::conditional_t<LumaFirst, PairYuy2, PairUyvy>>;
  static void pack(__m128i y, __m128i u, __m128i v, __m128i* out) {
    __m128i uv = _mm_unpacklo_epi8(u, v);
    if (Limited) y = Legal::luma(y), uv = Legal::chroma(uv);  // both chroma rows at once
    out[0] = LumaFirst ? _mm_unpacklo_epi8(y, uv) : _mm_unpacklo_epi8(uv, y);
    out[1] = LumaFirst ? _mm_unpackhi_epi8(y, uv) : _mm_unpackhi_epi8(uv, y);
  }
};

// 4:4:4 with alpha: AYUV (255, Y, U, V) or VUYA (V, U, Y, 255); both pixels of a pair repeat
// the pair's chroma.
template <bool AlphaFirst>
struct Packed444 {
  static constexpr int kBytesPerPixel = 4;
  using Pair = std::conditional_t<AlphaFirst, PairAyuv, PairVuya>;
  static void pack(__m128i y, __m128i u, __m128i v, __m128i* out) {
    const __m128i ff = _mm_set1_epi8(-1);
    const __m128i chroma = AlphaFirst ? _mm_unpacklo_epi8(u, v) : _mm_unpacklo_epi8(v, u);
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      const __m128i ya = AlphaFirst ? (half ? _mm_unpackhi_epi8(ff, y) : _mm_unpacklo_epi8(ff, y))
                                    : (half ? _mm_unpackhi_epi8(y, ff) : _mm_unpacklo_epi8(y, ff));
      const __m128i c2 =
          half ? _mm_unpackhi_epi16(chroma, chroma) : _mm_unpacklo_epi16(chroma, chroma);
      out[2 * half] = AlphaFirst ? _mm_unpacklo_epi16(ya, c2) : _mm_unpacklo_epi16(c2, ya);
      out[2 * half + 1] = AlphaFirst ? _mm_unpackhi_epi16(ya, c2) : _mm_unpackhi_epi16(c2, ya);
    }
  }
};

using Yuy2 = Packed422<true, false>;
using Uyvy = Packed422<false, false>;
using YuYvLegal = Packed422<true, true>;
using UyVyLegal = Packed422<false, true>;
using Ayuv = Packed444<true>;
using Vuya = Packed444<false>;

}  // namespace colconv_rows
