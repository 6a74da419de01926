// The arithmetic of the SIMD YUV to RGB rows: 16 pixels of one luma row and 8 samples of each
// chroma row to their unclamped red, green and blue, exact for every input.
//
// Pair lanes. Lane k of every 16-bit vector here belongs to pixel pair k, which shares chroma
// sample k: `even` vectors hold pixel 2k, `odd` vectors pixel 2k + 1. The chroma samples then
// line up with both luma vectors as they are, and no sample is duplicated.
//
// Each channel is floor(N / 2^14) of an integer sum N = a * Y + C(U, V) (set 1) or Y plus such
// a quotient of chroma alone (set 2), with up to 23 significant bits, so it does not fit 16-bit
// lanes. Every product is split at 2^14 instead, P = 2^14 * hi + lo with 0 <= lo < 2^14: hi is
// the high word and 4 * lo the low word of the product of 4 * x and the coefficient (pmulhuw or
// pmulhw and pmullw). floor((P + Q) / 2^14) is then hi(P) + hi(Q) plus the carry
// lo(P) + lo(Q) >= 2^14. Where a luma product meets a chroma term, the carry is one signed
// comparison: the luma's low word biased by 2^15 against the threshold 0x7FFC - 4 * lo(C) the
// chroma term sets once for both pixels of a pair. Where two chroma products meet, the low
// words (multiples of 4) carry exactly when their average (pavgw, exact in 17 bits) reaches
// 2^15.
//
// A sum's constant (the rounding term and the offsets of 16 and 128) joins the chroma product
// whose coefficient is odd (or twice an odd number) as an offset d added to the sample: c * d is
// the constant modulo 2^14, and the rest, a multiple of 2^14, is added to the high word.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "rows/PixelFormulas.h"

namespace colconv_rows {

// The channels of 16 pixels as clamped bytes: in each vector the 8 even pixels, then the 8 odd
// ones (packus of the two pair-lane vectors).
struct PairBytes {
  __m128i b, g, r;
};

namespace rgb_terms {

// A product split at 2^14.
struct Split {
  __m128i hi;  // floor(P / 2^14)
  __m128i lo;  // 4 * (P mod 2^14)
};

// A + B as a split value.
inline Split sum(const Split& a, const Split& b) {
  const __m128i carry = _mm_cmplt_epi16(_mm_avg_epu16(a.lo, b.lo), _mm_setzero_si128());
  return {_mm_sub_epi16(_mm_add_epi16(a.hi, b.hi), carry), _mm_add_epi16(a.lo, b.lo)};
}

// A luma product with its low word biased by 2^15, so that signed order is the order of the
// low parts.
struct BiasedLuma {
  __m128i hi, lo;
};

// A chroma term: its high word and the threshold 0x7FFC - 4 * lo its low part sets for the
// biased low word of a luma product (their low parts carry exactly when the biased word is
// greater).
struct ChromaTerm {
  __m128i hi, threshold;
};

inline ChromaTerm chromaTerm(const Split& c) {
  return {c.hi, _mm_sub_epi16(_mm_set1_epi16(0x7FFC), c.lo)};
}

// floor((L + C) / 2^14).
inline __m128i quotient(const BiasedLuma& l, const ChromaTerm& c) {
  return _mm_sub_epi16(_mm_add_epi16(l.hi, c.hi), _mm_cmpgt_epi16(l.lo, c.threshold));
}

constexpr int32_t kShift = 14;
constexpr int32_t kUnit = 1 << kShift;

constexpr int32_t floorDiv(int64_t n, int64_t d) {
  return static_cast<int32_t>(n >= 0 ? n / d : -((-n + d - 1) / d));
}

// The product of a chroma sample x (0 to 255) with Coefficient, plus Constant: the offset d
// that carries the constant into the product (so the low part needs no carry of its own) and
// the multiple of 2^14 left over. A positive coefficient takes the unsigned high multiply, a
// negative one the signed one; the offset keeps 4 * (x + d) in that multiply's range.
template <int32_t Coefficient, int32_t Constant>
struct ChromaProduct {
  static constexpr bool kUnsigned = Coefficient > 0;
  static constexpr int32_t kLowest = kUnsigned ? 0 : -8192, kHighest = kUnsigned ? 16128 : 7936;

  static constexpr bool carries(int32_t d) {
    return d >= kLowest && d <= kHighest &&
           (int64_t(Constant) - int64_t(Coefficient) * d) % kUnit == 0;
  }
  // The offset nearest zero.
  static constexpr int32_t offset() {
    for (int32_t n = 0; n <= kUnit; ++n) {
      if (carries(n)) return n;
      if (carries(-n)) return -n;
    }
    return kHighest + 1;
  }
  static constexpr int32_t kOffset = offset();
  static_assert(kOffset <= kHighest, "no offset carries this constant");
  static constexpr int32_t kHigh =
      floorDiv(int64_t(Constant) - int64_t(Coefficient) * kOffset, kUnit);

  // x4: four times the samples, 16-bit.
  static Split of(__m128i x4) {
    const __m128i x = _mm_add_epi16(x4, _mm_set1_epi16(static_cast<int16_t>(4 * kOffset)));
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>(Coefficient));
    const __m128i hi = kUnsigned ? _mm_mulhi_epu16(x, c) : _mm_mulhi_epi16(x, c);
    return {_mm_add_epi16(hi, _mm_set1_epi16(static_cast<int16_t>(kHigh))), _mm_mullo_epi16(x, c)};
  }
};

// A luma product of four times the samples, y4.
template <int32_t Coefficient>
BiasedLuma luma(__m128i y4) {
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>(Coefficient));
  return {_mm_mulhi_epu16(y4, c),
          _mm_xor_si128(_mm_mullo_epi16(y4, c), _mm_set1_epi16(static_cast<int16_t>(0x8000)))};
}

// The product with Coefficient + 1 from the one with Coefficient: the same low word plus 4 * Y
// (modulo 2^16, as the multiply's), a high word of its own.
template <int32_t Coefficient>
BiasedLuma lumaPlusOne(const BiasedLuma& l, __m128i y4) {
  return {_mm_mulhi_epu16(y4, _mm_set1_epi16(static_cast<int16_t>(Coefficient + 1))),
          _mm_add_epi16(l.lo, y4)};
}

// Four times the samples of the even and odd pixels of 16 luma bytes, and four times the first
// 8 samples of a chroma row.
inline __m128i lumaEven4(__m128i y) {
  return _mm_and_si128(_mm_slli_epi16(y, 2), _mm_set1_epi16(0x03FC));
}
inline __m128i lumaOdd4(__m128i y) {
  return _mm_and_si128(_mm_srli_epi16(y, 6), _mm_set1_epi16(0x03FC));
}
inline __m128i chroma4(__m128i c) {
  return _mm_slli_epi16(_mm_unpacklo_epi8(c, _mm_setzero_si128()), 2);
}

// Clamped bytes of a channel of 16 pixels: the even pixels in the low half, the odd ones in the
// high half.
inline __m128i pairBytes(__m128i even, __m128i odd) { return _mm_packus_epi16(even, odd); }

}  // namespace rgb_terms

// Coefficient set 1 (see PixelFormulas.h): a * (Y - 16) + C(U - 128, V - 128) + 2^13, the
// luma coefficient 19077 for red and green and 19078 for blue (twice 9539, the blue sum being
// taken at 2^13). The channels are computed one after the other, so few values are live at
// once.
struct Set1Channels {
  using Scalar = Set1;
  static PairBytes of(__m128i y, __m128i u8, __m128i v8) {
    using namespace rgb_terms;
    using Red = ChromaProduct<26149, 8192 - 16 * 19077 - 128 * 26149>;
    using Blue = ChromaProduct<33050, 8192 - 16 * 19078 - 128 * 33050>;
    using GreenU = ChromaProduct<-6419, 8192 - 16 * 19077 + 128 * 6419 + 128 * 13320>;
    using GreenV = ChromaProduct<-13320, 0>;
    const __m128i u4 = chroma4(u8), v4 = chroma4(v8);
    const __m128i even4 = lumaEven4(y), odd4 = lumaOdd4(y);
    PairBytes out;
    const BiasedLuma even = luma<19077>(even4), odd = luma<19077>(odd4);
    const ChromaTerm r = chromaTerm(Red::of(v4));
    out.r = pairBytes(quotient(even, r), quotient(odd, r));
    const ChromaTerm g = chromaTerm(sum(GreenU::of(u4), GreenV::of(v4)));
    out.g = pairBytes(quotient(even, g), quotient(odd, g));
    const ChromaTerm b = chromaTerm(Blue::of(u4));
    out.b = pairBytes(quotient(lumaPlusOne<19077>(even, even4), b),
                      quotient(lumaPlusOne<19077>(odd, odd4), b));
    return out;
  }
};

// Coefficient set 2, the luma kept: Y + floor(T(U - 128, V - 128) / 2^14) with the rounding
// term in T for red and blue and the negated green term of the SIMD levels (PixelFormulas.h).
struct Set2Channels {
  using Scalar = Set2Simd;
  static PairBytes of(__m128i y, __m128i u8, __m128i v8) {
    using namespace rgb_terms;
    using Red = ChromaProduct<22463, 8192 - 128 * 22463>;
    using Blue = ChromaProduct<28378, 8192 - 128 * 28378>;
    using GreenV = ChromaProduct<-11437, 8192 + 128 * 11437 + 128 * 5506>;
    using GreenU = ChromaProduct<-5506, 0>;
    const __m128i u4 = chroma4(u8), v4 = chroma4(v8);
    const __m128i even = _mm_and_si128(y, _mm_set1_epi16(0x00FF)), odd = _mm_srli_epi16(y, 8);
    auto bytes = [&](__m128i term) {
      return pairBytes(_mm_add_epi16(even, term), _mm_add_epi16(odd, term));
    };
    PairBytes out;
    out.r = bytes(Red::of(v4).hi);
    out.g = bytes(sum(GreenV::of(v4), GreenU::of(u4)).hi);
    out.b = bytes(Blue::of(u4).hi);
    return out;
  }
};

}  // namespace colconv_rows
