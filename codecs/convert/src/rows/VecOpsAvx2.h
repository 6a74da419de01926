// The 256-bit vector type of the AVX2 RGB rows (VecOps.h): every member acts on each 128-bit lane
// as the member of the same name of `Xmm` acts on its register. Included only by the files built
// for AVX2; the type lies in an unnamed namespace, so everything instantiated with it stays in
// that file and no function built with AVX2 instructions can stand in for one of the other
// files.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace colconv_rows {
namespace {

struct Ymm {
  using T = __m256i;
  static T zero() { return _mm256_setzero_si256(); }
  static T set16(int16_t x) { return _mm256_set1_epi16(x); }
  static T set8(int8_t x) { return _mm256_set1_epi8(x); }
  static T add16(T a, T b) { return _mm256_add_epi16(a, b); }
  static T sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
  static T cmpgt16(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
  static T avgu16(T a, T b) { return _mm256_avg_epu16(a, b); }
  static T mulhiu16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  static T mulhi16(T a, T b) { return _mm256_mulhi_epi16(a, b); }
  static T mullo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  static T and_(T a, T b) { return _mm256_and_si256(a, b); }
  static T or_(T a, T b) { return _mm256_or_si256(a, b); }
  static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  template <int N>
  static T slli16(T a) {
    return _mm256_slli_epi16(a, N);
  }
  template <int N>
  static T srli16(T a) {
    return _mm256_srli_epi16(a, N);
  }
  template <int N>
  static T slli64(T a) {
    return _mm256_slli_epi64(a, N);
  }
  template <int N>
  static T srli64(T a) {
    return _mm256_srli_epi64(a, N);
  }
  template <int N>
  static T srliBytes(T a) {
    return _mm256_srli_si256(a, N);
  }
  // One multiply-add of the unsigned bytes with 4 and 0 (or 0 and 4).
  template <int B>
  static T pairByteTimes4(T a) {
    return _mm256_maddubs_epi16(a, _mm256_set1_epi16(B ? 0x0400 : 0x0004));
  }
  static T packus16(T a, T b) { return _mm256_packus_epi16(a, b); }
  static T unpacklo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
  static T unpackhi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T unpackhi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  static T unpacklo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  static T unpackhi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  static T unpacklo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static T unpackhi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  // In each lane the low 64 bits of b with the high 64 bits of a.
  static T lowOf(T a, T b) { return _mm256_blend_epi32(a, b, 0x33); }
};

}  // namespace
}  // namespace colconv_rows
