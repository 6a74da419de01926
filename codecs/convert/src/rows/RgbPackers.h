// The pixel layouts of the SIMD YUV to RGB rows: the clamped channels of 16 pixels, each as
// [even pixels | odd pixels] (RgbChannels.h), to the destination's bytes in memory order. The
// packers put the two halves back in pixel order as they interleave the channels. Written over
// a vector type V (VecOps.h); a 256-bit V packs two steps of 16 pixels, one per 128-bit lane.
#pragma once

#include <emmintrin.h>

#include "rows/PixelFormulas.h"
#include "rows/RgbChannels.h"
#include "rows/VecOps.h"

namespace colconv_rows {

// Four bytes a pixel: BGRx (B, G, R, 255) or xRGB (255, R, G, B).
template <class Layout, bool AlphaFirst>
struct Pack4 {
  using PixelLayout = Layout;
  static constexpr int kBytes = 4;
  template <class V>
  static void pack(const PairBytesOf<V>& p, typename V::T* out) {
    const auto ff = V::set8(-1);
    // Byte pairs of the even (low) and odd (high) pixels.
    const auto first = AlphaFirst ? ff : p.b, second = AlphaFirst ? p.r : p.g;
    const auto third = AlphaFirst ? p.g : p.r, fourth = AlphaFirst ? p.b : ff;
    const auto loEven = V::unpacklo8(first, second), loOdd = V::unpackhi8(first, second);
    const auto hiEven = V::unpacklo8(third, fourth), hiOdd = V::unpackhi8(third, fourth);
    // Pixels 0, 2, 4, 6 / 8, 10, 12, 14 and 1, 3, 5, 7 / 9, 11, 13, 15.
    const auto even0 = V::unpacklo16(loEven, hiEven), even1 = V::unpackhi16(loEven, hiEven);
    const auto odd0 = V::unpacklo16(loOdd, hiOdd), odd1 = V::unpackhi16(loOdd, hiOdd);
    out[0] = V::unpacklo32(even0, odd0);
    out[1] = V::unpackhi32(even0, odd0);
    out[2] = V::unpacklo32(even1, odd1);
    out[3] = V::unpackhi32(even1, odd1);
  }
};

// Three bytes a pixel, B, G, R. A pixel pair is three words: B0 G0, R0 B1, G1 R1. Each pair's
// six bytes go to the low bytes of a 64-bit lane, and the lanes are shifted together into the
// 48 bytes of the 16 pixels.
struct Pack3 {
  using PixelLayout = LayoutBgr;
  static constexpr int kBytes = 3;
  template <class V>
  static void pack(const PairBytesOf<V>& p, typename V::T* out) {
    const auto zero = V::zero();
    const auto w0 = V::unpacklo8(p.b, p.g);                            // B0 G0 of each pair
    const auto w1 = V::unpacklo8(p.r, V::template srliBytes<8>(p.b));  // R0 B1
    const auto w2 = V::unpackhi8(p.g, p.r);                            // G1 R1
    const auto w01lo = V::unpacklo16(w0, w1), w01hi = V::unpackhi16(w0, w1);
    const auto w2lo = V::unpacklo16(w2, zero), w2hi = V::unpackhi16(w2, zero);
    // Pairs 0, 1 / 2, 3 / 4, 5 / 6, 7 as six bytes in each 64-bit lane.
    const auto p01 = V::unpacklo32(w01lo, w2lo), p23 = V::unpackhi32(w01lo, w2lo);
    const auto p45 = V::unpacklo32(w01hi, w2hi), p67 = V::unpackhi32(w01hi, w2hi);
    // Pairs (0, 4), (1, 5), (2, 6), (3, 7): each 64-bit lane of the output holds a part of two
    // of them, the low lane for pairs 0 to 3 and the high lane for pairs 4 to 7.
    const auto x = V::unpacklo64(p01, p45), y = V::unpackhi64(p01, p45);
    const auto z = V::unpacklo64(p23, p67), t = V::unpackhi64(p23, p67);
    const auto q0 = V::or_(x, V::template slli64<48>(y));  // bytes 0-7 | 24-31
    const auto q1 = V::or_(V::template srli64<16>(y), V::template slli64<32>(z));  // 8-15 | 32-39
    const auto q2 = V::or_(V::template srli64<32>(z), V::template slli64<16>(t));  // 16-23 | 40-47
    out[0] = V::unpacklo64(q0, q1);
    out[1] = V::lowOf(q0, q2);
    out[2] = V::unpackhi64(q1, q2);
  }
};

// One little-endian word a pixel, R565 or R555, built a byte at a time: 16-bit shifts move the
// bytes' bits and masks drop what crossed from a neighbouring byte.
template <class Layout, bool Green6>
struct Pack2 {
  using PixelLayout = Layout;
  static constexpr int kBytes = 2;
  template <class V>
  static void pack(const PairBytesOf<V>& p, typename V::T* out) {
    auto bits = [](int m) { return V::set8(static_cast<int8_t>(m)); };
    const auto blue5 = V::and_(V::template srli16<3>(p.b), bits(0x1F));
    typename V::T lo, hi;
    if (Green6) {
      lo = V::or_(blue5, V::and_(V::template slli16<3>(p.g), bits(0xE0)));
      hi = V::or_(V::and_(p.r, bits(0xF8)), V::and_(V::template srli16<5>(p.g), bits(0x07)));
    } else {
      lo = V::or_(blue5, V::and_(V::template slli16<2>(p.g), bits(0xE0)));
      hi = V::or_(V::and_(V::template srli16<1>(p.r), bits(0x7C)),
                  V::and_(V::template srli16<6>(p.g), bits(0x03)));
    }
    const auto even = V::unpacklo8(lo, hi), odd = V::unpackhi8(lo, hi);
    out[0] = V::unpacklo16(even, odd);
    out[1] = V::unpackhi16(even, odd);
  }
};

// A destination of the pixel walk (PixelRowEngine.h) at 128 bits: y holds 16 luma bytes, u and
// v 8 chroma bytes each in their low halves.
template <class Channels, class Packer>
struct RgbFormat {
  using ChannelSet = Channels;
  using PixelPacker = Packer;
  static constexpr int kBytesPerPixel = Packer::kBytes;
  using Pair = RgbPair<typename Channels::Scalar, typename Packer::PixelLayout>;
  static void pack(__m128i y, __m128i u, __m128i v, __m128i* out) {
    const __m128i zero = _mm_setzero_si128();
    Packer::template pack<Xmm>(
        Channels::template of<Xmm>(y, _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero)), out);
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
