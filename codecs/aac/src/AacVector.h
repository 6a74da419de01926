// Four floats at a time, two ways: PlainVec (an array, lane by lane, any processor) and
// Sse2Vec (SSE2, every x86-64 processor). The filter bank's and the PCM writer's kernels are
// templates over one of them; both instantiations do the same operations in the same order on
// every lane, so they give the same bits (tests/AacKernelLevelsTest.cpp compares them).
//
// Loads and stores are unaligned. Operand order is kept as written (a * b is mul(a, b)), and
// negation flips the sign bit, so NaN payloads and signed zeros agree too.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define SENTRAVA_AAC_SSE2 1
#else
#define SENTRAVA_AAC_SSE2 0
#endif

namespace sentrava::aac {

struct PlainVec {
  static constexpr int kLanes = 4;
  struct F {
    float v[4];
  };
  static F load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store(float* p, F a) {
    for (int i = 0; i < 4; ++i) p[i] = a.v[i];
  }
  static F set1(float x) { return {{x, x, x, x}}; }
  static F add(F a, F b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
  }
  static F sub(F a, F b) {
    return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
  }
  static F mul(F a, F b) {
    return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
  }
  static F neg(F a) { return {{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
  // a's bits and mask's bits, lane by lane.
  static F andBits(F a, F mask) {
    F r;
    for (int i = 0; i < 4; ++i) {
      std::uint32_t x, m;
      std::memcpy(&x, &a.v[i], sizeof(x));
      std::memcpy(&m, &mask.v[i], sizeof(m));
      x &= m;
      std::memcpy(&r.v[i], &x, sizeof(x));
    }
    return r;
  }
  // (a3, a2, a1, a0)
  static F reverse(F a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
  // (a0, a2, b0, b2) and (a1, a3, b1, b3)
  static F evens(F a, F b) { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
  static F odds(F a, F b) { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
  // (a0, b0, a1, b1) and (a2, b2, a3, b3)
  static F interleaveLow(F a, F b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
  static F interleaveHigh(F a, F b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
  // Rows become columns.
  static void transpose(F& a, F& b, F& c, F& d) {
    const F r0 = a, r1 = b, r2 = c, r3 = d;
    a = {{r0.v[0], r1.v[0], r2.v[0], r3.v[0]}};
    b = {{r0.v[1], r1.v[1], r2.v[1], r3.v[1]}};
    c = {{r0.v[2], r1.v[2], r2.v[2], r3.v[2]}};
    d = {{r0.v[3], r1.v[3], r2.v[3], r3.v[3]}};
  }

  // The four values of a codeword of codebooks 1 to 4 (bytes of `packed`, first lowest, each
  // from -2 to 2): into q, and dequantised into x as (v, with +-2 as +-two) times gain.
  static void dequantiseFour(std::uint32_t packed, float gain, float two, std::int32_t* q,
                             float* x) {
    for (int j = 0; j < 4; ++j) {
      const int v = static_cast<std::int8_t>(packed >> (8 * j));
      q[j] = v;
      x[j] = (v == 2 ? two : v == -2 ? -two : static_cast<float>(v)) * gain;
    }
  }

  // PCM: x + 0.499999 above zero, else x - 0.499999 (NaN takes the second), clamped to
  // [-32768, 32767] with max(y, lo) as y > lo ? y : lo and min(y, hi) as y < hi ? y : hi, then
  // truncated toward zero. Eight values (a then b) as signed 16-bit.
  static float roundClamp16(float x) {
    float y = x > 0.0f ? x + 0.499999f : x - 0.499999f;
    y = y > -32768.0f ? y : -32768.0f;
    y = y < 32767.0f ? y : 32767.0f;
    return y;
  }
  static void storeS16(std::int16_t* out, F a, F b) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::int16_t>(roundClamp16(a.v[i]));
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::int16_t>(roundClamp16(b.v[i]));
  }
  // The same, interleaved: a0 b0 a1 b1 ... a3 b3.
  static void storeS16Pairs(std::int16_t* out, F a, F b) {
    for (int i = 0; i < 4; ++i) {
      out[2 * i] = static_cast<std::int16_t>(roundClamp16(a.v[i]));
      out[2 * i + 1] = static_cast<std::int16_t>(roundClamp16(b.v[i]));
    }
  }
  // The pairs (a_k, b_k) at out + k * stride; and a_k alone at out + k * stride.
  static void storeS16PairsStrided(std::int16_t* out, int stride, F a, F b) {
    for (int i = 0; i < 4; ++i) {
      out[i * stride] = static_cast<std::int16_t>(roundClamp16(a.v[i]));
      out[i * stride + 1] = static_cast<std::int16_t>(roundClamp16(b.v[i]));
    }
  }
  static void storeS16Strided(std::int16_t* out, int stride, F a) {
    for (int i = 0; i < 4; ++i) out[i * stride] = static_cast<std::int16_t>(roundClamp16(a.v[i]));
  }
  // Four samples of six channels, interleaved: 24 values.
  static void storeS16Six(std::int16_t* out, const F* c) {
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 6; ++k)
        out[6 * i + k] = static_cast<std::int16_t>(roundClamp16(c[k].v[i]));
  }
};

#if SENTRAVA_AAC_SSE2
struct Sse2Vec {
  static constexpr int kLanes = 4;
  using F = __m128;
  static F load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, F a) { _mm_storeu_ps(p, a); }
  static F set1(float x) { return _mm_set1_ps(x); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F neg(F a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static F andBits(F a, F mask) { return _mm_and_ps(a, mask); }
  static F reverse(F a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static F evens(F a, F b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
  static F odds(F a, F b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
  static F interleaveLow(F a, F b) { return _mm_unpacklo_ps(a, b); }
  static F interleaveHigh(F a, F b) { return _mm_unpackhi_ps(a, b); }
  static void transpose(F& a, F& b, F& c, F& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

  static void dequantiseFour(std::uint32_t packed, float gain, float two, std::int32_t* q,
                             float* x) {
    __m128i b = _mm_cvtsi32_si128(static_cast<int>(packed));
    b = _mm_unpacklo_epi8(b, b);
    b = _mm_unpacklo_epi16(b, b);
    const __m128i v = _mm_srai_epi32(b, 24);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v);
    const __m128 plus = _mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_set1_epi32(2)));
    const __m128 minus = _mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_set1_epi32(-2)));
    const __m128 large =
        _mm_or_ps(_mm_and_ps(plus, _mm_set1_ps(two)), _mm_and_ps(minus, _mm_set1_ps(-two)));
    const __m128 m = _mm_or_ps(_mm_andnot_ps(_mm_or_ps(plus, minus), _mm_cvtepi32_ps(v)), large);
    _mm_storeu_ps(x, _mm_mul_ps(m, _mm_set1_ps(gain)));
  }

  // The same 32-bit results as PlainVec's rule once packed to 16 bits: the offset takes x's
  // sign (for zeros either offset truncates to 0); minps gives its second operand, y, when y is
  // NaN, which cvttps turns into INT32_MIN like every value below -2^31, and the signed
  // saturation of the pack clamps the rest to -32768.
  static __m128i roundClamp16(F x) {
    const __m128 sign = _mm_and_ps(x, _mm_set1_ps(-0.0f));
    const __m128 y = _mm_add_ps(x, _mm_or_ps(sign, _mm_set1_ps(0.499999f)));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_set1_ps(32767.0f), y));
  }
  static void storeS16(std::int16_t* out, F a, F b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packs_epi32(roundClamp16(a), roundClamp16(b)));
  }
  static __m128i pairs(F a, F b) {
    const __m128i ia = roundClamp16(a), ib = roundClamp16(b);
    return _mm_unpacklo_epi16(_mm_packs_epi32(ia, ia), _mm_packs_epi32(ib, ib));
  }
  static void storeS16Pairs(std::int16_t* out, F a, F b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pairs(a, b));
  }
  static void storeS16PairsStrided(std::int16_t* out, int stride, F a, F b) {
    __m128i p = pairs(a, b);
    for (int i = 0; i < 4; ++i) {
      const std::int32_t two = _mm_cvtsi128_si32(p);
      std::memcpy(out + i * stride, &two, sizeof two);
      p = _mm_srli_si128(p, 4);
    }
  }
  static void storeS16Six(std::int16_t* out, const F* c) {
    // The three channel pairs as four 32-bit units each: a, b, c; the output is
    // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3.
    const __m128 a = _mm_castsi128_ps(pairs(c[0], c[1]));
    const __m128 b = _mm_castsi128_ps(pairs(c[2], c[3]));
    const __m128 d = _mm_castsi128_ps(pairs(c[4], c[5]));
    const __m128 abLow = _mm_unpacklo_ps(a, b), abHigh = _mm_unpackhi_ps(a, b);
    const __m128 bdLow = _mm_unpacklo_ps(b, d), bdHigh = _mm_unpackhi_ps(b, d);
    const __m128 daLow = _mm_unpacklo_ps(d, a), daHigh = _mm_unpackhi_ps(d, a);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_castps_si128(_mm_shuffle_ps(abLow, daLow, _MM_SHUFFLE(3, 0, 1, 0))));
    _mm_storeu_si128(o + 1,
                     _mm_castps_si128(_mm_shuffle_ps(bdLow, abHigh, _MM_SHUFFLE(1, 0, 3, 2))));
    _mm_storeu_si128(o + 2,
                     _mm_castps_si128(_mm_shuffle_ps(daHigh, bdHigh, _MM_SHUFFLE(3, 2, 3, 0))));
  }
  static void storeS16Strided(std::int16_t* out, int stride, F a) {
    const __m128i ia = roundClamp16(a);
    const __m128i p = _mm_packs_epi32(ia, ia);
    out[0] = static_cast<std::int16_t>(_mm_extract_epi16(p, 0));
    out[stride] = static_cast<std::int16_t>(_mm_extract_epi16(p, 1));
    out[2 * stride] = static_cast<std::int16_t>(_mm_extract_epi16(p, 2));
    out[3 * stride] = static_cast<std::int16_t>(_mm_extract_epi16(p, 3));
  }
};
#endif

}  // namespace sentrava::aac
