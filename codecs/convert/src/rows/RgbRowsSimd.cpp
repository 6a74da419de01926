// YUV to RGB rows of the MMX, MMX-ext and SSE2 levels.
//
// Both coefficient sets are computed exactly in 32-bit lanes with multiply-adds of 16-bit
// pairs, as the plain rows compute them, so set 1 writes the plain bytes for every input. Set 2
// adds the rounded negated green term (see RowPrimitives.h for the six pairs where that differs
// from the plain row).
#include "rows/PixelRowEngine.h"
#include "rows/RowPrimitives.h"

namespace colconv_rows {
namespace {

inline __m128i pairs(int16_t a, int16_t b) {
  return _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(a)) |
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// Rounded fixed-point result of four 32-bit sums.
template <int Shift>
inline __m128i round(__m128i sum) {
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (Shift - 1))), Shift);
}

struct Channels {
  __m128i b, g, r;  // 16 clamped bytes each
};

struct Set1Vector {
  using Scalar = Set1;

  // Red, green and blue of 8 pixels from their 16-bit luma (offset) and duplicated chroma.
  static void eight(__m128i y, __m128i u, __m128i v, __m128i* r, __m128i* g, __m128i* b) {
    const __m128i kRed = pairs(26149, 19077), kBlue = pairs(16525, 9539);
    const __m128i kGreen = pairs(-6419, 19077), kGreenV = pairs(13320, 0);
    __m128i rgb[3][2];
    for (int half = 0; half < 2; ++half) {
      const __m128i vy = half ? _mm_unpackhi_epi16(v, y) : _mm_unpacklo_epi16(v, y);
      const __m128i uy = half ? _mm_unpackhi_epi16(u, y) : _mm_unpacklo_epi16(u, y);
      rgb[0][half] = round<14>(_mm_madd_epi16(vy, kRed));
      rgb[1][half] =
          round<14>(_mm_sub_epi32(_mm_madd_epi16(uy, kGreen), _mm_madd_epi16(vy, kGreenV)));
      rgb[2][half] = round<13>(_mm_madd_epi16(uy, kBlue));
    }
    *r = _mm_packs_epi32(rgb[0][0], rgb[0][1]);
    *g = _mm_packs_epi32(rgb[1][0], rgb[1][1]);
    *b = _mm_packs_epi32(rgb[2][0], rgb[2][1]);
  }

  static Channels channels(__m128i y8, __m128i u8, __m128i v8) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    const __m128i u = _mm_subs_epi16(_mm_unpacklo_epi8(u8, zero), k128);
    const __m128i v = _mm_subs_epi16(_mm_unpacklo_epi8(v8, zero), k128);
    const __m128i y0 = _mm_subs_epi16(_mm_unpacklo_epi8(y8, zero), k16);
    const __m128i y1 = _mm_subs_epi16(_mm_unpackhi_epi8(y8, zero), k16);
    __m128i r0, g0, b0, r1, g1, b1;
    eight(y0, _mm_unpacklo_epi16(u, u), _mm_unpacklo_epi16(v, v), &r0, &g0, &b0);
    eight(y1, _mm_unpackhi_epi16(u, u), _mm_unpackhi_epi16(v, v), &r1, &g1, &b1);
    return Channels{_mm_packus_epi16(b0, b1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1)};
  }
};

struct Set2Vector {
  using Scalar = Set2Simd;

  // One rounded chroma term per chroma sample (8 of them) from 16-bit pairs.
  static __m128i term(__m128i lo, __m128i hi, __m128i k) {
    return _mm_packs_epi32(round<14>(_mm_madd_epi16(lo, k)), round<14>(_mm_madd_epi16(hi, k)));
  }

  static Channels channels(__m128i y8, __m128i u8, __m128i v8) {
    const __m128i zero = _mm_setzero_si128(), k128 = _mm_set1_epi16(128);
    const __m128i u = _mm_subs_epi16(_mm_unpacklo_epi8(u8, zero), k128);
    const __m128i v = _mm_subs_epi16(_mm_unpacklo_epi8(v8, zero), k128);
    const __m128i red =
        term(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero), pairs(22463, 0));
    const __m128i blue =
        term(_mm_unpacklo_epi16(u, zero), _mm_unpackhi_epi16(u, zero), pairs(28378, 0));
    const __m128i green =
        term(_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v), pairs(-5506, -11437));
    const __m128i y0 = _mm_unpacklo_epi8(y8, zero), y1 = _mm_unpackhi_epi8(y8, zero);
    auto add = [&](__m128i t) {
      return _mm_packus_epi16(_mm_add_epi16(y0, _mm_unpacklo_epi16(t, t)),
                              _mm_add_epi16(y1, _mm_unpackhi_epi16(t, t)));
    };
    return Channels{add(blue), add(green), add(red)};
  }
};

// Four bytes a pixel: `first` and `second` give the byte pairs of each pixel.
template <class Layout, bool Argb>
struct Pack4 {
  using PixelLayout = Layout;
  static constexpr int kBytes = 4;
  static void pack(const Channels& c, __m128i* out) {
    const __m128i ff = _mm_set1_epi8(-1);
    for (int half = 0; half < 2; ++half) {
      auto unpack8 = [half](__m128i a, __m128i b) {
        return half ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b);
      };
      const __m128i lo = Argb ? unpack8(ff, c.r) : unpack8(c.b, c.g);
      const __m128i hi = Argb ? unpack8(c.g, c.b) : unpack8(c.r, ff);
      out[2 * half] = _mm_unpacklo_epi16(lo, hi);
      out[2 * half + 1] = _mm_unpackhi_epi16(lo, hi);
    }
  }
};

// Three bytes a pixel, B, G, R: 4-byte pixels squeezed to 12 bytes, then four 12-byte pieces
// laid end to end in three vectors.
struct Pack3 {
  using PixelLayout = LayoutBgr;
  static constexpr int kBytes = 3;

  // B, G, R, 0 of four pixels to their 12 bytes in the low bytes, the rest zero.
  static __m128i squeeze(__m128i x) {
    const __m128i low3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i high3 = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                        static_cast<int>(0xFF000000));
    const __m128i six =
        _mm_or_si128(_mm_and_si128(x, low3), _mm_and_si128(_mm_srli_epi64(x, 8), high3));
    const __m128i laneLow = _mm_set_epi32(0, 0, -1, -1);
    return _mm_or_si128(_mm_and_si128(six, laneLow),
                        _mm_srli_si128(_mm_andnot_si128(laneLow, six), 2));
  }

  static void pack(const Channels& c, __m128i* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i piece[4];
    for (int half = 0; half < 2; ++half) {
      const __m128i bg = half ? _mm_unpackhi_epi8(c.b, c.g) : _mm_unpacklo_epi8(c.b, c.g);
      const __m128i r0 = half ? _mm_unpackhi_epi8(c.r, zero) : _mm_unpacklo_epi8(c.r, zero);
      piece[2 * half] = squeeze(_mm_unpacklo_epi16(bg, r0));
      piece[2 * half + 1] = squeeze(_mm_unpackhi_epi16(bg, r0));
    }
    out[0] = _mm_or_si128(piece[0], _mm_slli_si128(piece[1], 12));
    out[1] = _mm_or_si128(_mm_srli_si128(piece[1], 4), _mm_slli_si128(piece[2], 8));
    out[2] = _mm_or_si128(_mm_srli_si128(piece[2], 8), _mm_slli_si128(piece[3], 4));
  }
};

// One little-endian word a pixel: R565 or R555.
template <class Layout, bool Green6>
struct Pack2 {
  using PixelLayout = Layout;
  static constexpr int kBytes = 2;
  static void pack(const Channels& c, __m128i* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top5 = _mm_set1_epi16(0xF8), top6 = _mm_set1_epi16(0xFC);
    for (int half = 0; half < 2; ++half) {
      auto widen = [&](__m128i x) {
        return half ? _mm_unpackhi_epi8(x, zero) : _mm_unpacklo_epi8(x, zero);
      };
      const __m128i r = _mm_and_si128(widen(c.r), top5);
      const __m128i b = _mm_srli_epi16(widen(c.b), 3);
      const __m128i g = widen(c.g);
      out[half] = Green6 ? _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 8),
                                                     _mm_slli_epi16(_mm_and_si128(g, top6), 3)),
                                        b)
                         : _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 7),
                                                     _mm_slli_epi16(_mm_and_si128(g, top5), 2)),
                                        b);
    }
  }
};

template <class Set, class Packer>
struct RgbFormat {
  static constexpr int kBytesPerPixel = Packer::kBytes;
  using Pair = RgbPair<typename Set::Scalar, typename Packer::PixelLayout>;
  static void pack(__m128i y, __m128i u, __m128i v, __m128i* out) {
    Packer::pack(Set::channels(y, u, v), out);
  }
};

using Bgr4 = RgbFormat<Set1Vector, Pack4<LayoutBgrx, false>>;
using Argb = RgbFormat<Set1Vector, Pack4<LayoutXrgb, true>>;
using Bgr3 = RgbFormat<Set1Vector, Pack3>;
using R565 = RgbFormat<Set1Vector, Pack2<Layout565, true>>;
using R555 = RgbFormat<Set1Vector, Pack2<Layout555, false>>;
using R32c = RgbFormat<Set2Vector, Pack4<LayoutBgrx, false>>;
using R24c = RgbFormat<Set2Vector, Pack3>;

}  // namespace
}  // namespace colconv_rows

using colconv_rows::IoMmx;
using colconv_rows::IoMmxExt;
using colconv_rows::IoSse2;
using colconv_rows::packPixelRow;

#define COLCONV_RGB_ROWS(name, Format)                           \
  void colconv_row_to_##name##_mmx(const ColconvRowArgs* a) {    \
    packPixelRow<IoMmx, colconv_rows::Format>(a);                \
  }                                                              \
  void colconv_row_to_##name##_mmxext(const ColconvRowArgs* a) { \
    packPixelRow<IoMmxExt, colconv_rows::Format>(a);             \
  }                                                              \
  void colconv_row_to_##name##_sse2(const ColconvRowArgs* a) {   \
    packPixelRow<IoSse2, colconv_rows::Format>(a);               \
  }

COLCONV_RGB_ROWS(bgr4, Bgr4)
COLCONV_RGB_ROWS(argb, Argb)
COLCONV_RGB_ROWS(bgr3, Bgr3)
COLCONV_RGB_ROWS(r565, R565)
COLCONV_RGB_ROWS(r555, R555)
COLCONV_RGB_ROWS(r32c, R32c)
COLCONV_RGB_ROWS(r24c, R24c)
