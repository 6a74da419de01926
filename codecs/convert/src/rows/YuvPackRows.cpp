// Packed 4:2:2 and 4:4:4 YUV rows at every level.
#include <array>
#include <type_traits>

#include "rows/PixelRowEngine.h"
#include "rows/RowPrimitives.h"

namespace colconv_rows {
namespace {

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
    if (Limited) y = Legal::luma(y), u = Legal::chroma(u), v = Legal::chroma(v);
    const __m128i uv = _mm_unpacklo_epi8(u, v);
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

constexpr std::array<uint8_t, 256> legalTable(uint8_t (*limit)(uint8_t)) {
  std::array<uint8_t, 256> t{};
  for (int x = 0; x < 256; ++x) t[x] = limit(static_cast<uint8_t>(x));
  return t;
}

// The plain range-limited rows look the limits up in the two tables.
template <class Pair>
struct PairTableLegal {
  static constexpr int kBytes = Pair::kBytes;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    Pair::put(p, colconv_luma_legal_table[y0], colconv_luma_legal_table[y1],
              colconv_chroma_legal_table[u], colconv_chroma_legal_table[v]);
  }
};

}  // namespace
}  // namespace colconv_rows

using namespace colconv_rows;

constinit const std::array<uint8_t, 256> colconv_luma_legal_table = legalTable(legalLuma);
constinit const std::array<uint8_t, 256> colconv_chroma_legal_table = legalTable(legalChroma);

void colconv_row_to_yuy2_c(const ColconvRowArgs* a) { packPixelRowPlain<PairYuy2>(a); }
void colconv_row_to_uyvy_c(const ColconvRowArgs* a) { packPixelRowPlain<PairUyvy>(a); }
void colconv_row_to_YuYv_c(const ColconvRowArgs* a) {
  packPixelRowPlain<PairTableLegal<PairYuy2>>(a);
}
void colconv_row_to_UyVy_c(const ColconvRowArgs* a) {
  packPixelRowPlain<PairTableLegal<PairUyvy>>(a);
}
void colconv_row_to_ayuv_c(const ColconvRowArgs* a) { packPixelRowPlain<PairAyuv>(a); }
void colconv_row_to_vuya_c(const ColconvRowArgs* a) { packPixelRowPlain<PairVuya>(a); }

#define COLCONV_YUV_ROWS(name, Format)                                                          \
  void colconv_row_to_##name##_mmx(const ColconvRowArgs* a) { packPixelRow<IoMmx, Format>(a); } \
  void colconv_row_to_##name##_mmxext(const ColconvRowArgs* a) {                                \
    packPixelRow<IoMmxExt, Format>(a);                                                          \
  }                                                                                             \
  void colconv_row_to_##name##_sse2(const ColconvRowArgs* a) { packPixelRow<IoSse2, Format>(a); }

COLCONV_YUV_ROWS(yuy2, Yuy2)
COLCONV_YUV_ROWS(uyvy, Uyvy)
COLCONV_YUV_ROWS(YuYv, YuYvLegal)
COLCONV_YUV_ROWS(UyVy, UyVyLegal)
COLCONV_YUV_ROWS(ayuv, Ayuv)
COLCONV_YUV_ROWS(vuya, Vuya)
