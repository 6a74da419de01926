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
//
// The arithmetic is written once over a vector type V (VecOps.h): `Xmm` holds the 16 pixels of
// one step in a 128-bit register; a 256-bit type holds two such steps, one per 128-bit lane
// (every operation used here works within lanes), so its lanes are the SSE2 step's lanes.

#pragma once

#include <cstdint>

#include "rows/PixelFormulas.h"
#include "rows/VecOps.h"

namespace colconv_rows {

// The channels of 16 pixels (per 128-bit lane) as clamped bytes: in each vector the 8 even
// pixels, then the 8 odd ones (packus of the two pair-lane vectors).
template <class V>
struct PairBytesOf {
  typename V::T b, g, r;
};
using PairBytes = PairBytesOf<Xmm>;

// The same channels before the clamp: the 16-bit results of the even and the odd pixels.
template <class V>
struct PairWordsOf {
  typename V::T bEven, bOdd, gEven, gOdd, rEven, rOdd;
};

namespace rgb_terms {

// A product split at 2^14.
template <class V>
struct Split {
  typename V::T hi;  // floor(P / 2^14)
  typename V::T lo;  // 4 * (P mod 2^14)
};

// A + B as a split value.
template <class V>
inline Split<V> sum(const Split<V>& a, const Split<V>& b) {
  const auto carry = V::cmpgt16(V::zero(), V::avgu16(a.lo, b.lo));
  return {V::sub16(V::add16(a.hi, b.hi), carry), V::add16(a.lo, b.lo)};
}

// A luma product with its low word biased by 2^15, so that signed order is the order of the
// low parts.
template <class V>
struct BiasedLuma {
  typename V::T hi, lo;
};

// A chroma term: its high word and the threshold 0x7FFC - 4 * lo its low part sets for the
// biased low word of a luma product (their low parts carry exactly when the biased word is
// greater).
template <class V>
struct ChromaTerm {
  typename V::T hi, threshold;
};

template <class V>
inline ChromaTerm<V> chromaTerm(const Split<V>& c) {
  return {c.hi, V::sub16(V::set16(0x7FFC), c.lo)};
}

// floor((L + C) / 2^14).
template <class V>
inline typename V::T quotient(const BiasedLuma<V>& l, const ChromaTerm<V>& c) {
  return V::sub16(V::add16(l.hi, c.hi), V::cmpgt16(l.lo, c.threshold));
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
  static constexpr int32_t kCoefficient = Coefficient, kConstant = Constant;

  // The multiplies' input: x4 (four times the samples, 16-bit) plus four times the offset.
  template <class V>
  static typename V::T input(typename V::T x4) {
    return V::add16(x4, V::set16(static_cast<int16_t>(4 * kOffset)));
  }
  template <class V>
  static Split<V> of(typename V::T x4) {
    return ofInput<V>(input<V>(x4));
  }
  template <class V>
  static Split<V> ofInput(typename V::T x) {
    const auto c = V::set16(static_cast<int16_t>(Coefficient));
    const auto hi = kUnsigned ? V::mulhiu16(x, c) : V::mulhi16(x, c);
    return {V::add16(hi, V::set16(static_cast<int16_t>(kHigh))), V::mullo16(x, c)};
  }
};

// A luma product of four times the samples, y4.
template <int32_t Coefficient, class V>
BiasedLuma<V> luma(typename V::T y4) {
  const auto c = V::set16(static_cast<int16_t>(Coefficient));
  return {V::mulhiu16(y4, c), V::xor_(V::mullo16(y4, c), V::set16(static_cast<int16_t>(0x8000)))};
}

// The product with Coefficient + 1 from the one with Coefficient: the same low word plus 4 * Y
// (modulo 2^16, as the multiply's), a high word of its own.
template <int32_t Coefficient, class V>
BiasedLuma<V> lumaPlusOne(const BiasedLuma<V>& l, typename V::T y4) {
  return {V::mulhiu16(y4, V::set16(static_cast<int16_t>(Coefficient + 1))), V::add16(l.lo, y4)};
}

// Four times the samples of the even and odd pixels of 16 luma bytes (per lane), and four times
// chroma samples already widened to 16 bits.
template <class V>
inline typename V::T lumaEven4(typename V::T y) {
  return V::template pairByteTimes4<0>(y);
}
template <class V>
inline typename V::T lumaOdd4(typename V::T y) {
  return V::template pairByteTimes4<1>(y);
}
template <class V>
inline typename V::T chroma4(typename V::T c16) {
  return V::template slli16<2>(c16);
}

// Clamped bytes of a channel of 16 pixels: the even pixels in the low half, the odd ones in the
// high half.
template <class V>
inline typename V::T pairBytes(typename V::T even, typename V::T odd) {
  return V::packus16(even, odd);
}

template <class V>
inline PairBytesOf<V> pairBytesOf(const PairWordsOf<V>& w) {
  return {pairBytes<V>(w.bEven, w.bOdd), pairBytes<V>(w.gEven, w.gOdd),
          pairBytes<V>(w.rEven, w.rOdd)};
}

}  // namespace rgb_terms

// Coefficient set 1 (see PixelFormulas.h): a * (Y - 16) + C(U - 128, V - 128) + 2^13, the
// luma coefficient 19077 for red and green and 19078 for blue (twice 9539, the blue sum being
// taken at 2^13). The chroma terms of a step (`chroma`, from the samples of the pairs widened to
// 16 bits) serve every luma row that shares them (`pixels` to clamped bytes, `words` before the
// clamp, for packers that clamp two channels together).
struct Set1Channels {
  using Scalar = Set1;
  template <class V>
  struct Chroma {
    rgb_terms::ChromaTerm<V> r, g, b;
  };
  using Red = rgb_terms::ChromaProduct<26149, 8192 - 16 * 19077 - 128 * 26149>;
  using Blue = rgb_terms::ChromaProduct<33050, 8192 - 16 * 19078 - 128 * 33050>;
  using GreenU = rgb_terms::ChromaProduct<-6419, 8192 - 16 * 19077 + 128 * 6419 + 128 * 13320>;
  using GreenV = rgb_terms::ChromaProduct<-13320, 0>;
  template <class V>
  static Chroma<V> chroma(typename V::T u16, typename V::T v16) {
    using namespace rgb_terms;
    const auto u4 = chroma4<V>(u16), v4 = chroma4<V>(v16);
    return {chromaTerm<V>(Red::template of<V>(v4)),
            chromaTerm<V>(sum<V>(GreenU::template of<V>(u4), GreenV::template of<V>(v4))),
            chromaTerm<V>(Blue::template of<V>(u4))};
  }
  template <class V>
  static PairWordsOf<V> words(typename V::T y, const Chroma<V>& c) {
    using namespace rgb_terms;
    const auto even4 = lumaEven4<V>(y), odd4 = lumaOdd4<V>(y);
    const BiasedLuma<V> even = luma<19077, V>(even4), odd = luma<19077, V>(odd4);
    return {quotient<V>(lumaPlusOne<19077, V>(even, even4), c.b),
            quotient<V>(lumaPlusOne<19077, V>(odd, odd4), c.b),
            quotient<V>(even, c.g),
            quotient<V>(odd, c.g),
            quotient<V>(even, c.r),
            quotient<V>(odd, c.r)};
  }
  template <class V>
  static PairBytesOf<V> pixels(typename V::T y, const Chroma<V>& c) {
    return rgb_terms::pairBytesOf<V>(words<V>(y, c));
  }
  template <class V>
  static PairBytesOf<V> of(typename V::T y, typename V::T u16, typename V::T v16) {
    return pixels<V>(y, chroma<V>(u16, v16));
  }
};

// Coefficient set 2, the luma kept: Y + floor(T(U - 128, V - 128) / 2^14) with the rounding
// term in T for red and blue and the negated green term of the SIMD levels (PixelFormulas.h).
struct Set2Channels {
  using Scalar = Set2Simd;
  template <class V>
  struct Chroma {
    typename V::T r, g, b;
  };
  template <class V>
  static Chroma<V> chroma(typename V::T u16, typename V::T v16) {
    using namespace rgb_terms;
    using Red = ChromaProduct<22463, 8192 - 128 * 22463>;
    using Blue = ChromaProduct<28378, 8192 - 128 * 28378>;
    using GreenV = ChromaProduct<-11437, 8192 + 128 * 11437 + 128 * 5506>;
    using GreenU = ChromaProduct<-5506, 0>;
    const auto u4 = chroma4<V>(u16), v4 = chroma4<V>(v16);
    return {Red::template of<V>(v4).hi,
            sum<V>(GreenV::template of<V>(v4), GreenU::template of<V>(u4)).hi,
            Blue::template of<V>(u4).hi};
  }
  template <class V>
  static PairWordsOf<V> words(typename V::T y, const Chroma<V>& c) {
    const auto even = V::and_(y, V::set16(0x00FF)), odd = V::template srli16<8>(y);
    return {V::add16(even, c.b), V::add16(odd, c.b), V::add16(even, c.g),
            V::add16(odd, c.g),  V::add16(even, c.r), V::add16(odd, c.r)};
  }
  template <class V>
  static PairBytesOf<V> pixels(typename V::T y, const Chroma<V>& c) {
    return rgb_terms::pairBytesOf<V>(words<V>(y, c));
  }
  template <class V>
  static PairBytesOf<V> of(typename V::T y, typename V::T u16, typename V::T v16) {
    return pixels<V>(y, chroma<V>(u16, v16));
  }
};

}  // namespace colconv_rows
