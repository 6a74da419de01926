// The v210 groups of the SIMD rows from 10-bit samples (bits 10 to 15 clear), written over a
// vector type V (VecOps.h; the SSE2 rows take `Xmm`, two groups of six pixels a step). The AVX2
// form of the SSE2 row packs by byte shuffles instead (HighDepthPackRowsAvx2.cpp).
//
// The v210 words are the samples in Cb Y Cr Y order (the stream s0, s1, ...), three to a word:
// word m = s[3m] | s[3m + 1] << 10 | s[3m + 2] << 20. As the fields do not overlap they add: the
// first and second samples of each word are the 16-bit pairs f0, (s3, s4), f3, (s9, s10) of the
// stream (fk = s[2k] | s[2k + 1] << 16) and of the stream one sample on, joined by one
// multiply-add; the third samples are the low, high, low, high halves of [f1, f2, f4, f5],
// picked by another.
#pragma once

#include <xmmintrin.h>

#include "rows/VecOps.h"

namespace colconv_rows {

// One group (four words) from the stream's pairs f0..f3 (`lo`) and f4, f5 (dwords 0 and 1 of
// `hi`).
template <class V>
typename V::T v210CleanGroup(typename V::T lo, typename V::T hi) {
  const auto g = V::template shufflePs<_MM_SHUFFLE(0, 0, 1, 1)>(
      V::template srliBytes<2>(lo), V::template srliBytes<2>(hi));  // (s3, s4), (s9, s10) twice
  const auto pairs = V::template shufflePs<_MM_SHUFFLE(2, 0, 3, 0)>(lo, g);
  const auto firstSecond = V::template shuffle32<_MM_SHUFFLE(3, 1, 2, 0)>(
      V::madd16(pairs, V::set32(1024 << 16 | 1, 1024 << 16 | 1, 1024 << 16 | 1, 1024 << 16 | 1)));
  const auto thirds = V::template shufflePs<_MM_SHUFFLE(1, 0, 2, 1)>(lo, hi);
  const auto third = V::madd16(thirds, V::set32(1024, 1024 << 16, 1024, 1024 << 16));
  return V::or_(firstSecond, V::template slli32<10>(third));
}

// Two groups, twelve pixels, from 8 luma samples y0, the next 8 y1 (the first 4 used) and 8
// samples of each chroma row (the first 6 used): `first` covers pixels 0 to 5, `second` 6 to 11.
template <class V, class Group>
void v210TwoGroups(typename V::T y0, typename V::T y1, typename V::T cb, typename V::T cr,
                   Group group, typename V::T* first, typename V::T* second) {
  const auto chroma0 = V::unpacklo16(cb, cr);   // Cb0 Cr0 .. Cb3 Cr3
  const auto chroma1 = V::unpackhi16(cb, cr);   // Cb4 Cr4 ..
  const auto s0 = V::unpacklo16(chroma0, y0);   // Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3
  const auto s8 = V::unpackhi16(chroma0, y0);   // Cb2 Y4 Cr2 Y5 Cb3 Y6 Cr3 Y7
  const auto s16 = V::unpacklo16(chroma1, y1);  // Cb4 Y8 Cr4 Y9 Cb5 Y10 Cr5 Y11
  const auto s12 = V::template shufflePs<_MM_SHUFFLE(1, 0, 3, 2)>(s8, s16);
  *first = group(s0, s8);
  *second = group(s12, V::unpackhi64(s16, s16));
}

// A sample of `depth` bits, low-aligned, as the 10-bit sample the plain row packs: aligned to
// the top of 16 bits by `shift` (16 - depth) and down to 10 bits.
template <class V>
typename V::T v210Sample10(typename V::T w, __m128i shift) {
  return V::template srli16<6>(V::sll16(w, shift));
}

}  // namespace colconv_rows
