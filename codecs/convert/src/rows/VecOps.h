// The vector operations the RGB rows and the v210 groups are written in (RgbChannels.h,
// RgbPackers.h, V210Groups.h), as one type per register width. `Xmm` is SSE2 on 128-bit
// registers; `Ymm` (VecOpsAvx2.h, for the files built for AVX2 only) has the members the RGB rows
// use on 256-bit registers, acting on each 128-bit lane as these act on the whole register.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace colconv_rows {

struct Xmm {
  using T = __m128i;
  static T zero() { return _mm_setzero_si128(); }
  static T set16(int16_t x) { return _mm_set1_epi16(x); }
  static T set8(int8_t x) { return _mm_set1_epi8(x); }
  static T add16(T a, T b) { return _mm_add_epi16(a, b); }
  static T sub16(T a, T b) { return _mm_sub_epi16(a, b); }
  static T cmpgt16(T a, T b) { return _mm_cmpgt_epi16(a, b); }
  static T avgu16(T a, T b) { return _mm_avg_epu16(a, b); }
  static T mulhiu16(T a, T b) { return _mm_mulhi_epu16(a, b); }
  static T mulhi16(T a, T b) { return _mm_mulhi_epi16(a, b); }
  static T mullo16(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T and_(T a, T b) { return _mm_and_si128(a, b); }
  static T or_(T a, T b) { return _mm_or_si128(a, b); }
  static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
  template <int N>
  static T slli16(T a) {
    return _mm_slli_epi16(a, N);
  }
  template <int N>
  static T srli16(T a) {
    return _mm_srli_epi16(a, N);
  }
  template <int N>
  static T slli64(T a) {
    return _mm_slli_epi64(a, N);
  }
  template <int N>
  static T srli64(T a) {
    return _mm_srli_epi64(a, N);
  }
  template <int N>
  static T srliBytes(T a) {
    return _mm_srli_si128(a, N);
  }
  template <int N>
  static T slli32(T a) {
    return _mm_slli_epi32(a, N);
  }
  // Shifts every 16-bit lane left by the count in the low 64 bits of `count`.
  static T sll16(T a, __m128i count) { return _mm_sll_epi16(a, count); }
  // Dwords w0, w1, w2, w3 from the low one up (in every 128-bit lane).
  static T set32(int32_t w0, int32_t w1, int32_t w2, int32_t w3) {
    return _mm_setr_epi32(w0, w1, w2, w3);
  }
  static T madd16(T a, T b) { return _mm_madd_epi16(a, b); }
  template <int Imm>
  static T shuffle32(T a) {
    return _mm_shuffle_epi32(a, Imm);
  }
  // shufps: dwords 0 and 1 from a, 2 and 3 from b, chosen by Imm.
  template <int Imm>
  static T shufflePs(T a, T b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), Imm));
  }
  // Four times byte B (0 low, 1 high) of every 16-bit lane.
  template <int B>
  static T pairByteTimes4(T a) {
    return _mm_and_si128(B ? _mm_srli_epi16(a, 6) : _mm_slli_epi16(a, 2), _mm_set1_epi16(0x03FC));
  }
  static T packus16(T a, T b) { return _mm_packus_epi16(a, b); }
  static T unpacklo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
  static T unpackhi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T unpackhi16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
  static T unpacklo32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
  static T unpackhi32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
  static T unpacklo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
  static T unpackhi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
  // The low 64 bits of b with the high 64 bits of a.
  static T lowOf(T a, T b) {
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(a), _mm_castsi128_pd(b)));
  }
};

}  // namespace colconv_rows
