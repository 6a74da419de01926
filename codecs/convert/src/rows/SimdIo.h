// Loads and stores of the SIMD rows. Every level is built on XMM registers, so no row leaves
// MMX state behind; the levels differ in step, alignment and kind of store:
// - IoMmx: unaligned loads, ordinary stores (the MMX level; the MMX-ext pixel and Y210 rows);
// - IoMmxExt: unaligned loads, non-temporal 8-byte stores (the MMX-ext line filters);
// - IoSse2: aligned 16-byte loads, ordinary aligned stores for whole steps (the SSE2 pixel and
//   Y210 rows, line filters and sample rows);
// - IoSse2Stream: the same with non-temporal aligned stores (the SSE2 row copy).
// The `part` stores serve the ends of rows, which need not be aligned. Which rows store how is
// measured (docs/design/convert.md, "Instruction choices").
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace colconv_rows {

inline __m128i loadu16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i load4(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void storeu16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void store4(void* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
inline void stream8(void* p, __m128i v) {
  _mm_stream_si64(static_cast<long long*>(p), _mm_cvtsi128_si64(v));
}
inline void stream4(void* p, __m128i v) {
  _mm_stream_si32(static_cast<int*>(p), _mm_cvtsi128_si32(v));
}

// Keeps a loaded vector in a register. Otherwise the compiler may fold an aligned load into each
// of its uses as a memory operand, loading the same 16 bytes once per use (the SSE2 UYVY rows
// were 5% slower than the MMX ones so).
inline void keepInRegister(__m128i& v) {
#if defined(__GNUC__)
  asm("" : "+x"(v));
#endif
}

// Ordinary stores, unaligned loads.
struct IoMmx {
  static __m128i load(const void* p) { return loadu16(p); }
  static void store(void* p, __m128i v) { storeu16(p, v); }
  static void part16(void* p, __m128i v) { storeu16(p, v); }
  static void part8(void* p, __m128i v) { store8(p, v); }
  static void part4(void* p, __m128i v) { store4(p, v); }
};

// Non-temporal 8-byte stores, unaligned loads.
struct IoMmxExt {
  static __m128i load(const void* p) { return loadu16(p); }
  static void store(void* p, __m128i v) {
    stream8(p, v);
    stream8(static_cast<uint8_t*>(p) + 8, _mm_unpackhi_epi64(v, v));
  }
  static void part16(void* p, __m128i v) { store(p, v); }
  static void part8(void* p, __m128i v) { stream8(p, v); }
  static void part4(void* p, __m128i v) { stream4(p, v); }
};

// Aligned loads and ordinary aligned stores.
struct IoSse2 {
  static __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
  static void store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
  static void part16(void* p, __m128i v) { storeu16(p, v); }
  static void part8(void* p, __m128i v) { store8(p, v); }
  static void part4(void* p, __m128i v) { store4(p, v); }
};

// Aligned loads and non-temporal aligned stores.
struct IoSse2Stream : IoSse2 {
  static void store(void* p, __m128i v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }
};

// Writes the first `bytes` bytes (a multiple of 4) of consecutive vectors with the part stores
// of the level, which need no alignment.
template <class Io>
void storeBytes(uint8_t* dst, const __m128i* v, int bytes) {
  for (; bytes >= 16; bytes -= 16, dst += 16, ++v) Io::part16(dst, *v);
  if (bytes == 0) return;
  __m128i last = *v;
  if (bytes >= 8) {
    Io::part8(dst, last);
    last = _mm_srli_si128(last, 8);
    dst += 8;
    bytes -= 8;
  }
  if (bytes >= 4) Io::part4(dst, last);
}

}  // namespace colconv_rows
