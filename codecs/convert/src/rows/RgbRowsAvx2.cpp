// The YUV to RGB rows of the SSE2 level in their AVX2 form: the arithmetic of RgbChannels.h and
// the layouts of RgbPackers.h on 256-bit registers, two 16-pixel steps at once (one per 128-bit
// lane, so every lane computes what the SSE2 step computes and the bytes are the SSE2 rows'),
// 32 pixels a loop iteration; the rest of a row is left to the SSE2 row. The SSE2 rows call
// these where the processor word has kColconvCpuAvx2 (RgbRowsSimd.cpp).
//
// This file is built with AVX2 code generation. Everything it instantiates takes the vector type
// `Ymm` (VecOpsAvx2.h), which lies in an unnamed namespace, so no function built here with AVX2
// instructions is shared with (or can stand in for) a function of the other files; it calls no
// inline function of theirs.
#include <immintrin.h>

#include <cstddef>

#include "rows/RgbPackers.h"
#include "rows/VecOpsAvx2.h"
#include "rows/RowPrimitives.h"

namespace {

using colconv_rows::Ymm;

// Three bytes a pixel with byte shuffles (which AVX2 has): each of the three output vectors of a
// lane is one shuffle of each channel, ORed. In a channel's vector (per lane) pixel p of the 16 is
// byte p / 2 for even p and 8 + p / 2 for odd p (RgbChannels.h); output byte o is channel o % 3
// (B, G, R) of pixel o / 3.
struct alignas(32) ShuffleMask {
  int8_t byte[32];
};

// The shuffle of channel c for output vector j, the same in both lanes: the source byte, or 0x80
// (a zero byte) where the output byte is another channel's.
constexpr ShuffleMask pack3Mask(int j, int c) {
  ShuffleMask m{};
  for (int t = 0; t < 16; ++t) {
    const int o = 16 * j + t, p = o / 3;
    m.byte[t] = m.byte[16 + t] = static_cast<int8_t>(o % 3 == c ? (p >> 1) + 8 * (p & 1) : -128);
  }
  return m;
}
constexpr ShuffleMask kPack3Masks[3][3] = {{pack3Mask(0, 0), pack3Mask(0, 1), pack3Mask(0, 2)},
                                           {pack3Mask(1, 0), pack3Mask(1, 1), pack3Mask(1, 2)},
                                           {pack3Mask(2, 0), pack3Mask(2, 1), pack3Mask(2, 2)}};

struct Pack3Shuffle {
  static constexpr int kBytes = 3;
  static __m256i shuffle(__m256i channel, int j, int c) {
    return _mm256_shuffle_epi8(
        channel, _mm256_load_si256(reinterpret_cast<const __m256i*>(&kPack3Masks[j][c])));
  }
  template <class V>
  static void pack(const colconv_rows::PairBytesOf<V>& p, __m256i* out) {
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j)
      out[j] = _mm256_or_si256(_mm256_or_si256(shuffle(p.b, j, 0), shuffle(p.g, j, 1)),
                               shuffle(p.r, j, 2));
  }
};

// Hides v from the compiler's shuffle combining, which would otherwise rewrite the one lane-crossing
// dword permute as two shuffles and an unpack with a constant as two shuffles.
inline void opaque(__m256i& v) {
#if defined(__GNUC__)
  asm("" : "+x"(v));
#endif
}

// p, through a pointer the compiler cannot follow. A constant a step uses twice, kept twice in
// memory and read so, is a memory operand of each use; one shared copy would be loaded into a
// register in every step, as a step has more constants than AVX2's 16 registers hold.
template <class T>
inline const T* unseen(const T* p) {
#if defined(__GNUC__)
  asm("" : "+r"(p));
#endif
  return p;
}

// The constants of a row's steps, made once before its loop (hidden from the shuffle combining
// there, so not made again in every step): the luma permute's order and the alpha bytes.
struct StepConstants {
  __m256i order, ff;
  static StepConstants make() {
    StepConstants k{_mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7), _mm256_set1_epi8(-1)};
    opaque(k.order);
    opaque(k.ff);
    return k;
  }
};

// Where the 32 pixels of a step lie in the two 128-bit lanes. A packer turns the pixel pairs of
// a lane, in the lane's order, into 16-byte vectors of consecutive pixels, G pixels each. Lane 0
// then holds the groups 0, 2, 4, ... of G pixels of the step and lane 1 the groups 1, 3, 5, ...,
// so that every output register is 32 consecutive bytes (lane 0's G pixels and the next G in
// lane 1), stored whole. With G = 16 each lane holds 16 consecutive pixels and the lanes'
// vectors are stored apart.
template <int G>
struct LaneGroups {
  static_assert(G == 4 || G == 8 || G == 16, "a lane holds whole groups");
  static constexpr int kPairs = G / 2;  // pixel pairs of a group

  // The pair of the step that lane `lane` holds at position k (0 to 7).
  static constexpr int pairAt(int lane, int k) {
    return (2 * (k / kPairs) + lane) * kPairs + k % kPairs;
  }
  // The byte shuffle taking 16 chroma samples (in both lanes) to the lanes' pairs, widened to 16
  // bits.
  static constexpr ShuffleMask chromaMask() {
    ShuffleMask m{};
    for (int lane = 0; lane < 2; ++lane)
      for (int k = 0; k < 8; ++k) {
        m.byte[16 * lane + 2 * k] = static_cast<int8_t>(pairAt(lane, k));
        m.byte[16 * lane + 2 * k + 1] = -128;
      }
    return m;
  }
  static constexpr ShuffleMask kChromaMasks[2] = {chromaMask(), chromaMask()};  // for U, V

  // 32 luma bytes in the lanes' order: a group's bytes are a 4-byte (G = 4) or 8-byte (G = 8)
  // word of the row.
  static __m256i luma(const uint8_t* p, const StepConstants& k) {
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (G == 4)
      return _mm256_permutevar8x32_epi32(y, k.order);
    else if constexpr (G == 8)
      return _mm256_permute4x64_epi64(y, 0xD8);
    else
      return y;
  }
  // 16 chroma samples widened to 16 bits at the lanes' pairs (`copy` 0 for U, 1 for V).
  static __m256i chroma(const uint8_t* p, int copy) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (G == 16)
      return _mm256_cvtepu8_epi16(c);  // pairs 0-7 | 8-15
    else
      return _mm256_shuffle_epi8(
          _mm256_broadcastsi128_si256(c),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(&unseen(kChromaMasks)[copy])));
  }
};

// In each lane, the 16 bytes [even pixels | odd pixels] in pixel order.
constexpr ShuffleMask evenOddToPixels() {
  ShuffleMask m{};
  for (int t = 0; t < 32; ++t)
    m.byte[t] = static_cast<int8_t>((t & 1) ? 8 + (t & 15) / 2 : (t & 15) / 2);
  return m;
}
constexpr ShuffleMask kEvenOddToPixels = evenOddToPixels();

// Four bytes a pixel from the unclamped channels (BGRx, or xRGB with AlphaFirst). The two
// channels that share a 16-bit half of the pixel (B and G, or G and B) are clamped together,
// the even pixels' in one pack and the odd pixels' in another, so that one unpack of the two
// packs puts each in pixel order; the third, R, is clamped as [even | odd] and put in pixel order
// by one byte shuffle. Then the halves and the pixels are interleaved: 14 operations a lane where
// clamping each channel as [even | odd] and interleaving by unpacks takes 16.
template <bool AlphaFirst>
struct Pack4Words {
  static constexpr int kBytes = 4;
  static constexpr int kGroup = 4;
  template <class Channels, class Chroma>
  static void pack(__m256i y, const Chroma& chroma, const StepConstants& k, __m256i* out) {
    const colconv_rows::PairWordsOf<Ymm> w = Channels::template words<Ymm>(y, chroma);
    // x and z: the channels of the half without alpha, in memory order.
    const __m256i x0 = AlphaFirst ? w.gEven : w.bEven, x1 = AlphaFirst ? w.gOdd : w.bOdd;
    const __m256i z0 = AlphaFirst ? w.bEven : w.gEven, z1 = AlphaFirst ? w.bOdd : w.gOdd;
    const __m256i evens = _mm256_packus_epi16(x0, z0), odds = _mm256_packus_epi16(x1, z1);
    const __m256i x = _mm256_unpacklo_epi8(evens, odds), z = _mm256_unpackhi_epi8(evens, odds);
    __m256i r = _mm256_shuffle_epi8(
        _mm256_packus_epi16(w.rEven, w.rOdd),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&kEvenOddToPixels)));
    opaque(r);
    const __m256i ff = k.ff;
    const __m256i xz0 = _mm256_unpacklo_epi8(x, z), xz1 = _mm256_unpackhi_epi8(x, z);
    const __m256i ra0 = AlphaFirst ? _mm256_unpacklo_epi8(ff, r) : _mm256_unpacklo_epi8(r, ff);
    const __m256i ra1 = AlphaFirst ? _mm256_unpackhi_epi8(ff, r) : _mm256_unpackhi_epi8(r, ff);
    const __m256i lo0 = AlphaFirst ? ra0 : xz0, hi0 = AlphaFirst ? xz0 : ra0;
    const __m256i lo1 = AlphaFirst ? ra1 : xz1, hi1 = AlphaFirst ? xz1 : ra1;
    out[0] = _mm256_unpacklo_epi16(lo0, hi0);
    out[1] = _mm256_unpackhi_epi16(lo0, hi0);
    out[2] = _mm256_unpacklo_epi16(lo1, hi1);
    out[3] = _mm256_unpackhi_epi16(lo1, hi1);
  }
};

// A packer of the clamped bytes (RgbPackers.h, or the shuffles above) and the pixels its output
// vectors hold.
template <class Packer, int Group>
struct OnBytes {
  static constexpr int kBytes = Packer::kBytes;
  static constexpr int kGroup = Group;
  template <class Channels, class Chroma>
  static void pack(__m256i y, const Chroma& chroma, const StepConstants&, __m256i* out) {
    Packer::template pack<Ymm>(Channels::template pixels<Ymm>(y, chroma), out);
  }
};

// Sixteen equal words, aligned for a whole-vector load.
struct alignas(32) Words {
  int16_t w[16];
};
constexpr Words splat16(int32_t x) {
  Words v{};
  for (int16_t& w : v.w) w = static_cast<int16_t>(x);
  return v;
}
inline __m256i load(const Words& v) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(&v));
}

// The luma factors of set 1, each twice (unseen above): a step multiplies the even and the odd
// pixels by each factor.
struct LumaFactors {
  Words a[2], twiceA[2], b[2], twiceB[2];  // a and 2 a for red and green, b = a + 1 for blue
};
constexpr int32_t kLumaA = 19077;
constexpr LumaFactors kLumaFactors{{splat16(kLumaA), splat16(kLumaA)},
                                   {splat16(2 * kLumaA), splat16(2 * kLumaA)},
                                   {splat16(kLumaA + 1), splat16(kLumaA + 1)},
                                   {splat16(2 * (kLumaA + 1)), splat16(2 * (kLumaA + 1))}};

// In each lane, the low words of the four dwords, then their high words.
constexpr ShuffleMask lowThenHighWords() {
  ShuffleMask m{};
  for (int t = 0; t < 32; ++t) {
    const int k = t & 15;
    m.byte[t] = static_cast<int8_t>(4 * ((k & 7) >> 1) + (k & 1) + (k >= 8 ? 2 : 0));
  }
  return m;
}
constexpr ShuffleMask kLowThenHighWords[2] = {lowThenHighWords(), lowThenHighWords()};
inline __m256i load(const ShuffleMask& m) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(&m));
}

using colconv_rows::Set1Channels;
using colconv_rows::Set2Channels;

// Coefficient set 1 on 256-bit registers, the same quotients as RgbChannels.h's Set1Channels in
// fewer operations, with two instructions SSE2 has not (pmulhrsw, pmaddubsw) and one it has
// (pmaddwd) used where the SSE2 form splits products.
//
// Each channel is floor((a Y + C) / 2^14), a = 19077 (19078 for blue), C the chroma term with its
// constants; times four, floor((4 a Y + 4 C) / 2^16). Both parts are split at 2^16 by rounding,
// P = 2^16 h + l with -2^15 <= l < 2^15: then h is the high word and l the low word (read as
// signed) of the product, with no bias on either. The quotient is h(Y) + h(C) - [l(Y) + l(C) < 0]
// (the low parts sum to -2^16 .. 2^16 - 4), one signed comparison of l(Y) with -l(C), or, where
// -l(C) could be 2^15, with -l(C) - 4 and h(C) - 1 (the low parts being multiples of 4).
// - Luma: pmaddubsw gives 2Y; pmulhrsw(2Y, a) = floor((4aY + 2^15) / 2^16) is h, pmullw(2Y, 2a)
//   is l. 14 operations for the three channels of 16 pixel lanes, where the SSE2 form biases its
//   unsigned low words first and takes 15.
// - Red and blue chroma: one pmulhrsw and one pmullw of the sample plus the offset of
//   RgbChannels.h (the multiple of 2^14 left over is added to the high word), twice the sample
//   for red, four times for blue with half its even coefficient; the negated low part comes from
//   the negated doubled coefficient, and -l(C) never reaches 2^15 for either (RgbRowsTest checks
//   every sample). The SSE2 form's threshold subtraction is not needed.
// - Green chroma: -6419 U - 13320 V plus its constant needs 23 bits; pmaddwd of the (blue input,
//   red input) word pairs with the negated coefficients gives minus four times it exactly, and
//   with 2^16 + 2^15 - 4 added to that its high word is 1 - h and its low word 2^15 - 4 - l
//   (which lies in 0 .. 2^16 - 4 as l is a multiple of 4 below 2^15), whose top bit flipped is
//   the threshold -l - 4; the channel is then h(Y) - (1 - h) + [l(Y) > -l - 4]. Two byte shuffles
//   and two unpacks take the words to the pairs' order; the flip takes its constant from memory
//   where a subtraction from a constant needs it in a register (11 operations; the two split
//   products with the carry between them take 12).
// The exhaustive check of every row over all 2^24 triples (RgbRowsTest) holds these to the plain
// bytes.
struct Set1Avx2 {
  using Base = Set1Channels;
  using Red = Base::Red;
  using Blue = Base::Blue;
  using GreenU = Base::GreenU;
  using GreenV = Base::GreenV;
  static_assert(Blue::kCoefficient % 2 == 0, "blue's multiply takes half its coefficient");
  static_assert(2 * (255 + Red::kOffset) <= 32767 && 4 * (255 + Blue::kOffset) <= 32767 &&
                    Red::kOffset >= 0 && Blue::kOffset >= 0,
                "the multiplies read their inputs as signed words");
  static_assert(-GreenU::kCoefficient <= 32767 && -2 * GreenV::kCoefficient <= 32767 &&
                    GreenU::kCoefficient < 0 && GreenV::kCoefficient < 0,
                "the negated green coefficients are signed words");

  // pmaddwd of (4 (U + blue offset), 2 (V + red offset)) with (-GreenU, -2 GreenV) gives minus
  // four times the green term plus the share of its constant below; this constant adds the rest
  // and 2^16 + 2^15 - 4, which leaves 1 - h in the high word.
  static constexpr int64_t kGreenConstant = -4 * (int64_t(GreenU::kConstant) + GreenV::kConstant) +
                                            4 * (int64_t(GreenU::kCoefficient) * Blue::kOffset +
                                                 int64_t(GreenV::kCoefficient) * Red::kOffset) +
                                            (1 << 16) + (1 << 15) - 4;
  static_assert(kGreenConstant >= -(int64_t(1) << 31) && kGreenConstant < (int64_t(1) << 31),
                "a 32-bit constant");

  template <class V>
  struct Chroma {
    __m256i rHigh, rBelow;   // h(C), -l(C)
    __m256i gLess, gAbove;   // 1 - h(C), -l(C) - 4
    __m256i bHigh, bBelow;   // h(C), -l(C)
  };

  static __m256i set16(int32_t x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }

  template <class V>
  static Chroma<Ymm> chroma(__m256i u16, __m256i v16) {
    const __m256i xr = _mm256_add_epi16(_mm256_slli_epi16(v16, 1), set16(2 * Red::kOffset));
    const __m256i xb = _mm256_add_epi16(_mm256_slli_epi16(u16, 2), set16(4 * Blue::kOffset));
    Chroma<Ymm> c;
    c.rHigh = _mm256_add_epi16(_mm256_mulhrs_epi16(xr, set16(Red::kCoefficient)), set16(Red::kHigh));
    c.rBelow = _mm256_mullo_epi16(xr, set16(-2 * Red::kCoefficient));
    c.bHigh = _mm256_add_epi16(_mm256_mulhrs_epi16(xb, set16(Blue::kCoefficient / 2)),
                               set16(Blue::kHigh));
    c.bBelow = _mm256_mullo_epi16(xb, set16(-Blue::kCoefficient));
    const __m256i coefficients =
        _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-GreenU::kCoefficient)) |
                                  (uint32_t(uint16_t(-2 * GreenV::kCoefficient)) << 16)));
    const __m256i constant = _mm256_set1_epi32(static_cast<int32_t>(kGreenConstant));
    // Pairs 0-3 and 4-7 of each lane.
    const __m256i t0 = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_unpacklo_epi16(xb, xr), coefficients), constant);
    const __m256i t1 = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_unpackhi_epi16(xb, xr), coefficients), constant);
    // Low words, then high words, of each.
    const ShuffleMask* const words = unseen(kLowThenHighWords);
    const __m256i w0 = _mm256_shuffle_epi8(t0, load(words[0]));
    const __m256i w1 = _mm256_shuffle_epi8(t1, load(words[1]));
    c.gLess = _mm256_unpackhi_epi64(w0, w1);
    c.gAbove = _mm256_xor_si256(_mm256_unpacklo_epi64(w0, w1), set16(-0x8000));
    return c;
  }

  template <class V>
  static colconv_rows::PairWordsOf<Ymm> words(__m256i y, const Chroma<Ymm>& c) {
    // Twice the even and the odd pixels' luma.
    const __m256i even = _mm256_maddubs_epi16(y, set16(0x0002));
    const __m256i odd = _mm256_maddubs_epi16(y, set16(0x0200));
    const LumaFactors* const f = unseen(&kLumaFactors);
    const __m256i hEven = _mm256_mulhrs_epi16(even, load(f->a[0]));
    const __m256i hOdd = _mm256_mulhrs_epi16(odd, load(f->a[1]));
    const __m256i lEven = _mm256_mullo_epi16(even, load(f->twiceA[0]));
    const __m256i lOdd = _mm256_mullo_epi16(odd, load(f->twiceA[1]));
    auto below = [](__m256i h, __m256i l, __m256i hc, __m256i nc) {  // h + h(C) - [l < -l(C)]
      return _mm256_add_epi16(_mm256_add_epi16(h, hc), _mm256_cmpgt_epi16(nc, l));
    };
    auto above = [](__m256i h, __m256i l, __m256i lc, __m256i tc) {  // h - (1 - h(C)) + [l > tc]
      return _mm256_sub_epi16(_mm256_sub_epi16(h, lc), _mm256_cmpgt_epi16(l, tc));
    };
    colconv_rows::PairWordsOf<Ymm> w;
    w.rEven = below(hEven, lEven, c.rHigh, c.rBelow);
    w.rOdd = below(hOdd, lOdd, c.rHigh, c.rBelow);
    w.gEven = above(hEven, lEven, c.gLess, c.gAbove);
    w.gOdd = above(hOdd, lOdd, c.gLess, c.gAbove);
    w.bEven = below(_mm256_mulhrs_epi16(even, load(f->b[0])),
                    _mm256_mullo_epi16(even, load(f->twiceB[0])), c.bHigh, c.bBelow);
    w.bOdd = below(_mm256_mulhrs_epi16(odd, load(f->b[1])),
                   _mm256_mullo_epi16(odd, load(f->twiceB[1])), c.bHigh, c.bBelow);
    return w;
  }
  template <class V>
  static colconv_rows::PairBytesOf<Ymm> pixels(__m256i y, const Chroma<Ymm>& c) {
    return colconv_rows::rgb_terms::pairBytesOf<Ymm>(words<Ymm>(y, c));
  }
};

// The destinations: the channels of RgbChannels.h with their packers: four-byte pixels with the
// packer above, two-byte pixels with RgbPackers.h's (8 pixels a vector), BGR3 and R24C with the
// shuffles (48 bytes a lane).
template <class Channels, class Packer>
struct Format {
  using ChannelSet = Channels;
  using PixelPacker = Packer;
  using Lanes = LaneGroups<Packer::kGroup>;
  static constexpr int kBytesPerPixel = Packer::kBytes;
};
using Bgr4 = Format<Set1Avx2, Pack4Words<false>>;
using Argb = Format<Set1Avx2, Pack4Words<true>>;
using Bgr3 = Format<Set1Avx2, OnBytes<Pack3Shuffle, 16>>;
using R565 = Format<Set1Avx2, OnBytes<colconv_rows::Pack2<colconv_rows::Layout565, true>, 8>>;
using R555 = Format<Set1Avx2, OnBytes<colconv_rows::Pack2<colconv_rows::Layout555, false>, 8>>;
using R32c = Format<Set2Channels, Pack4Words<false>>;
using R24c = Format<Set2Channels, OnBytes<Pack3Shuffle, 16>>;

using Row = void (*)(const ColconvRowArgs*);

// The 32 pixels of one step (luma in the lanes' order, the chroma terms of its pairs) to their
// bytes at d.
template <class Format, class Chroma>
void putStep(__m256i y, const Chroma& chroma, const StepConstants& k, uint8_t* d) {
  constexpr int kBpp = Format::kBytesPerPixel;
  __m256i out[kBpp];
  Format::PixelPacker::template pack<typename Format::ChannelSet>(y, chroma, k, out);
  if constexpr (Format::PixelPacker::kGroup == 16) {
#pragma GCC unroll 4
    for (int i = 0; i < kBpp; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), _mm256_castsi256_si128(out[i]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * kBpp + 16 * i),
                       _mm256_extracti128_si256(out[i], 1));
    }
  } else {
#pragma GCC unroll 4
    for (int i = 0; i < kBpp; ++i)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * i), out[i]);
  }
}

// The pixel pairs of a row in whole steps of 32 pixels (16 pairs: luma 2k, chroma k).
constexpr std::ptrdiff_t wholeSteps(int32_t count) { return (count >> 1) & ~std::ptrdiff_t(15); }

// The rest of a row from pair `whole` on, by the SSE2 row. The SSE2 level's rows start 16-byte
// aligned and its widths are multiples of 32, so the SSE2 row starts where it may load aligned;
// any other width ends there too.
template <class Format>
void restOfRow(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t count,
               std::ptrdiff_t whole, Row rest) {
  if (2 * whole >= count) return;
  const ColconvRowArgs tail{luma + 2 * whole, u + whole, v + whole,
                            dst + 2 * whole * Format::kBytesPerPixel,
                            static_cast<int32_t>(count - 2 * whole)};
  rest(&tail);
}

template <class Format>
void packRow(const ColconvRowArgs* args, Row rest) {
  using Channels = typename Format::ChannelSet;
  using Lanes = typename Format::Lanes;
  constexpr std::ptrdiff_t kBpp = Format::kBytesPerPixel;
  const uint8_t* const luma = args->luma;
  const uint8_t* const u = args->u;
  const uint8_t* const v = args->v;
  uint8_t* const dst = args->dst;
  const std::ptrdiff_t whole = wholeSteps(args->count);
  const StepConstants c = StepConstants::make();
  for (std::ptrdiff_t k = 0; k < whole; k += 16)
    putStep<Format>(
        Lanes::luma(luma + 2 * k, c),
        Channels::template chroma<Ymm>(Lanes::chroma(u + k, 0), Lanes::chroma(v + k, 1)), c,
        dst + 2 * k * kBpp);
  restOfRow<Format>(luma, u, v, dst, args->count, whole, rest);
}

// Two luma rows on one chroma row: the chroma terms of each step once, for both rows.
template <class Format>
void packRowPair(const ColconvRowPairArgs* args, Row rest) {
  using Channels = typename Format::ChannelSet;
  using Lanes = typename Format::Lanes;
  constexpr std::ptrdiff_t kBpp = Format::kBytesPerPixel;
  const uint8_t* const luma0 = args->luma[0];
  const uint8_t* const luma1 = args->luma[1];
  const uint8_t* const u = args->u;
  const uint8_t* const v = args->v;
  uint8_t* const dst0 = args->dst[0];
  uint8_t* const dst1 = args->dst[1];
  const std::ptrdiff_t whole = wholeSteps(args->count);
  const StepConstants c = StepConstants::make();
  for (std::ptrdiff_t k = 0; k < whole; k += 16) {
    const auto chroma =
        Channels::template chroma<Ymm>(Lanes::chroma(u + k, 0), Lanes::chroma(v + k, 1));
    putStep<Format>(Lanes::luma(luma0 + 2 * k, c), chroma, c, dst0 + 2 * k * kBpp);
    putStep<Format>(Lanes::luma(luma1 + 2 * k, c), chroma, c, dst1 + 2 * k * kBpp);
  }
  restOfRow<Format>(luma0, u, v, dst0, args->count, whole, rest);
  restOfRow<Format>(luma1, u, v, dst1, args->count, whole, rest);
}

}  // namespace

#define COLCONV_RGB_ROWS_AVX2(name, Format)                                  \
  void colconv_row_to_##name##_sse2_avx2(const ColconvRowArgs* a) {          \
    packRow<Format>(a, colconv_row_to_##name##_sse2_xmm);                    \
  }                                                                          \
  void colconv_row_pair_to_##name##_sse2_avx2(const ColconvRowPairArgs* a) { \
    packRowPair<Format>(a, colconv_row_to_##name##_sse2_xmm);                \
  }

COLCONV_RGB_ROWS_AVX2(bgr4, Bgr4)
COLCONV_RGB_ROWS_AVX2(argb, Argb)
COLCONV_RGB_ROWS_AVX2(bgr3, Bgr3)
COLCONV_RGB_ROWS_AVX2(r565, R565)
COLCONV_RGB_ROWS_AVX2(r555, R555)
COLCONV_RGB_ROWS_AVX2(r32c, R32c)
COLCONV_RGB_ROWS_AVX2(r24c, R24c)
