// The pixel layouts of the SIMD YUV to RGB rows: the clamped channels of 16 pixels, each as
// [even pixels | odd pixels] (RgbChannels.h), to the destination's bytes in memory order. The
// packers put the two halves back in pixel order as they interleave the channels.
#pragma once

#include <emmintrin.h>

#include "rows/PixelFormulas.h"
#include "rows/RgbChannels.h"

namespace colconv_rows {

// Four bytes a pixel: BGRx (B, G, R, 255) or xRGB (255, R, G, B).
template <class Layout, bool AlphaFirst>
struct Pack4 {
  using PixelLayout = Layout;
  static constexpr int kBytes = 4;
  static void pack(const PairBytes& p, __m128i* out) {
    const __m128i ff = _mm_set1_epi8(-1);
    // Byte pairs of the even (low) and odd (high) pixels.
    const __m128i first = AlphaFirst ? ff : p.b, second = AlphaFirst ? p.r : p.g;
    const __m128i third = AlphaFirst ? p.g : p.r, fourth = AlphaFirst ? p.b : ff;
    const __m128i loEven = _mm_unpacklo_epi8(first, second),
                  loOdd = _mm_unpackhi_epi8(first, second);
    const __m128i hiEven = _mm_unpacklo_epi8(third, fourth),
                  hiOdd = _mm_unpackhi_epi8(third, fourth);
    // Pixels 0, 2, 4, 6 / 8, 10, 12, 14 and 1, 3, 5, 7 / 9, 11, 13, 15.
    const __m128i even0 = _mm_unpacklo_epi16(loEven, hiEven),
                  even1 = _mm_unpackhi_epi16(loEven, hiEven);
    const __m128i odd0 = _mm_unpacklo_epi16(loOdd, hiOdd), odd1 = _mm_unpackhi_epi16(loOdd, hiOdd);
    out[0] = _mm_unpacklo_epi32(even0, odd0);
    out[1] = _mm_unpackhi_epi32(even0, odd0);
    out[2] = _mm_unpacklo_epi32(even1, odd1);
    out[3] = _mm_unpackhi_epi32(even1, odd1);
  }
};

// Three bytes a pixel, B, G, R. A pixel pair is three words: B0 G0, R0 B1, G1 R1. Each pair's
// six bytes go to the low bytes of a 64-bit lane, and the lanes are shifted together into the
// 48 bytes of the 16 pixels.
struct Pack3 {
  using PixelLayout = LayoutBgr;
  static constexpr int kBytes = 3;
  static void pack(const PairBytes& p, __m128i* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_unpacklo_epi8(p.b, p.g);                     // B0 G0 of each pair
    const __m128i w1 = _mm_unpacklo_epi8(p.r, _mm_srli_si128(p.b, 8));  // R0 B1
    const __m128i w2 = _mm_unpackhi_epi8(p.g, p.r);                     // G1 R1
    const __m128i w01lo = _mm_unpacklo_epi16(w0, w1), w01hi = _mm_unpackhi_epi16(w0, w1);
    const __m128i w2lo = _mm_unpacklo_epi16(w2, zero), w2hi = _mm_unpackhi_epi16(w2, zero);
    // Pairs 0, 1 / 2, 3 / 4, 5 / 6, 7 as six bytes in each 64-bit lane.
    const __m128i p01 = _mm_unpacklo_epi32(w01lo, w2lo), p23 = _mm_unpackhi_epi32(w01lo, w2lo);
    const __m128i p45 = _mm_unpacklo_epi32(w01hi, w2hi), p67 = _mm_unpackhi_epi32(w01hi, w2hi);
    // Pairs (0, 4), (1, 5), (2, 6), (3, 7): each 64-bit lane of the output holds a part of two
    // of them, the low lane for pairs 0 to 3 and the high lane for pairs 4 to 7.
    const __m128i x = _mm_unpacklo_epi64(p01, p45), y = _mm_unpackhi_epi64(p01, p45);
    const __m128i z = _mm_unpacklo_epi64(p23, p67), t = _mm_unpackhi_epi64(p23, p67);
    const __m128i q0 = _mm_or_si128(x, _mm_slli_epi64(y, 48));  // bytes 0-7 | 24-31
    const __m128i q1 = _mm_or_si128(_mm_srli_epi64(y, 16), _mm_slli_epi64(z, 32));  // 8-15 | 32-39
    const __m128i q2 = _mm_or_si128(_mm_srli_epi64(z, 32), _mm_slli_epi64(t, 16));  // 16-23 | 40-47
    out[0] = _mm_unpacklo_epi64(q0, q1);
    out[1] = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(q0), _mm_castsi128_pd(q2)));
    out[2] = _mm_unpackhi_epi64(q1, q2);
  }
};

// One little-endian word a pixel, R565 or R555, built a byte at a time: 16-bit shifts move the
// bytes' bits and masks drop what crossed from a neighbouring byte.
template <class Layout, bool Green6>
struct Pack2 {
  using PixelLayout = Layout;
  static constexpr int kBytes = 2;
  static void pack(const PairBytes& p, __m128i* out) {
    auto bits = [](int m) { return _mm_set1_epi8(static_cast<char>(m)); };
    const __m128i blue5 = _mm_and_si128(_mm_srli_epi16(p.b, 3), bits(0x1F));
    __m128i lo, hi;
    if (Green6) {
      lo = _mm_or_si128(blue5, _mm_and_si128(_mm_slli_epi16(p.g, 3), bits(0xE0)));
      hi = _mm_or_si128(_mm_and_si128(p.r, bits(0xF8)),
                        _mm_and_si128(_mm_srli_epi16(p.g, 5), bits(0x07)));
    } else {
      lo = _mm_or_si128(blue5, _mm_and_si128(_mm_slli_epi16(p.g, 2), bits(0xE0)));
      hi = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p.r, 1), bits(0x7C)),
                        _mm_and_si128(_mm_srli_epi16(p.g, 6), bits(0x03)));
    }
    const __m128i even = _mm_unpacklo_epi8(lo, hi), odd = _mm_unpackhi_epi8(lo, hi);
    out[0] = _mm_unpacklo_epi16(even, odd);
    out[1] = _mm_unpackhi_epi16(even, odd);
  }
};

template <class Channels, class Packer>
struct RgbFormat {
  static constexpr int kBytesPerPixel = Packer::kBytes;
  using Pair = RgbPair<typename Channels::Scalar, typename Packer::PixelLayout>;
  static void pack(__m128i y, __m128i u, __m128i v, __m128i* out) {
    Packer::pack(Channels::of(y, u, v), out);
  }
};

using Bgr4 = RgbFormat<Set1Channels, Pack4<LayoutBgrx, false>>;
using Argb = RgbFormat<Set1Channels, Pack4<LayoutXrgb, true>>;
using Bgr3 = RgbFormat<Set1Channels, Pack3>;
using R565 = RgbFormat<Set1Channels, Pack2<Layout565, true>>;
using R555 = RgbFormat<Set1Channels, Pack2<Layout555, false>>;
using R32c = RgbFormat<Set2Channels, Pack4<LayoutBgrx, false>>;
using R24c = RgbFormat<Set2Channels, Pack3>;

}  // namespace colconv_rows
