// Copy, depth reduction, widening, alignment and interleaving rows. Every member converts
// exactly its count: whole vector steps first, then smaller steps and single samples, so no
// call reads or writes past its row whatever the count.
#include <xmmintrin.h>

#include "host/TspOs.h"
#include "rows/PixelFormulas.h"
#include "rows/RowPrimitives.h"
#include "rows/SimdIo.h"

namespace colconv_rows {
namespace {

void prefetchAhead(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + 256), _MM_HINT_NTA);
}

void copyBytes(uint8_t* dst, const uint8_t* src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = src[i];
}

// A row of more than Block bytes goes in blocks of Block bytes and then byte by byte; a shorter
// row byte by byte.
template <int Block, class Load, class Store>
void blockCopy(const ColconvPlaneRowArgs* a, Load load, Store store) {
  const int32_t count = a->count;
  int32_t i = 0;
  if (count <= Block) {
    copyBytes(a->dst, a->src, count);
    return;
  }
  for (; count - i >= Block; i += Block) {
    prefetchAhead(a->dst + i);
    for (int k = 0; k < Block; k += 16) store(a->dst + i + k, load(a->src + i + k));
  }
  copyBytes(a->dst + i, a->src + i, count - i);
}

template <class Io>
void reduceDepthRow(const ColconvPlaneRowArgs* a, int32_t depth) {
  const auto* src = reinterpret_cast<const uint16_t*>(a->src);
  uint8_t* dst = a->dst;
  const int32_t count = a->count;
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(1 << (depth - 9)));
  const __m128i shift = _mm_cvtsi32_si128(depth - 8);
  const __m128i zero = _mm_setzero_si128();
  auto reduce = [&](__m128i x) { return _mm_srl_epi16(_mm_adds_epu16(x, round), shift); };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16)
    storeu16(dst + i, _mm_packus_epi16(reduce(Io::load(src + i)), reduce(Io::load(src + i + 8))));
  if (i + 8 <= count) {
    store8(dst + i, _mm_packus_epi16(reduce(Io::load(src + i)), zero));
    i += 8;
  }
  if (i + 4 <= count) {
    store4(dst + i, _mm_packus_epi16(reduce(load8(src + i)), zero));
    i += 4;
  }
  for (; i < count; ++i) dst[i] = reduceDepth(src[i], depth);
}

template <class Io>
void widenRow(uint16_t* dst, const uint8_t* src, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = Io::load(src + i);
    Io::store(dst + i, _mm_unpacklo_epi8(zero, x));
    Io::store(dst + i + 8, _mm_unpackhi_epi8(zero, x));
  }
  if (i + 8 <= count) {
    storeu16(dst + i, _mm_unpacklo_epi8(zero, load8(src + i)));
    i += 8;
  }
  if (i + 4 <= count) {
    store8(dst + i, _mm_unpacklo_epi8(zero, load4(src + i)));
    i += 4;
  }
  for (; i < count; ++i) dst[i] = static_cast<uint16_t>(src[i] << 8);
}

struct Aligner {
  __m128i shift, mask;
  int32_t srcDepth, dstDepth;
  Aligner(int32_t d, int32_t o)
      : shift(_mm_cvtsi32_si128(16 - d)),
        mask(_mm_set1_epi16(static_cast<int16_t>(o == 10 ? 0xFFC0 : 0xFFFF))),
        srcDepth(d),
        dstDepth(o) {}
  __m128i operator()(__m128i x) const { return _mm_and_si128(_mm_sll_epi16(x, shift), mask); }
  uint16_t operator()(uint16_t x) const { return alignSample(x, srcDepth, dstDepth); }
};

template <class Io>
void alignRow(uint16_t* dst, const uint16_t* src, int32_t byteCount, int32_t d, int32_t o) {
  const Aligner align(d, o);
  const int32_t count = byteCount / 2;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) Io::store(dst + i, align(Io::load(src + i)));
  if (i + 4 <= count) {
    store8(dst + i, align(load8(src + i)));
    i += 4;
  }
  for (; i < count; ++i) dst[i] = align(src[i]);
}

template <class Io>
void interleave8Row(uint16_t* dst, const uint8_t* u, const uint8_t* v, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i uw = _mm_unpacklo_epi8(zero, load8(u + i));
    const __m128i vw = _mm_unpacklo_epi8(zero, load8(v + i));
    Io::store(dst + 2 * i, _mm_unpacklo_epi16(uw, vw));
    Io::store(dst + 2 * i + 8, _mm_unpackhi_epi16(uw, vw));
  }
  if (i + 4 <= count) {
    const __m128i uw = _mm_unpacklo_epi8(zero, load4(u + i));
    const __m128i vw = _mm_unpacklo_epi8(zero, load4(v + i));
    storeu16(dst + 2 * i, _mm_unpacklo_epi16(uw, vw));
    i += 4;
  }
  for (; i < count; ++i) {
    dst[2 * i] = static_cast<uint16_t>(u[i] << 8);
    dst[2 * i + 1] = static_cast<uint16_t>(v[i] << 8);
  }
}

// Source rows of the 16-bit interleave need not be aligned at any level.
template <class Io>
void interleave16Row(uint16_t* dst, const uint16_t* u, const uint16_t* v, int32_t byteCount,
                     int32_t d, int32_t o) {
  const Aligner align(d, o);
  const int32_t count = byteCount / 2;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i au = align(loadu16(u + i)), av = align(loadu16(v + i));
    Io::store(dst + 2 * i, _mm_unpacklo_epi16(au, av));
    Io::store(dst + 2 * i + 8, _mm_unpackhi_epi16(au, av));
  }
  if (i + 4 <= count) {
    storeu16(dst + 2 * i, _mm_unpacklo_epi16(align(load8(u + i)), align(load8(v + i))));
    i += 4;
  }
  for (; i < count; ++i) {
    dst[2 * i] = align(u[i]);
    dst[2 * i + 1] = align(v[i]);
  }
}

}  // namespace
}  // namespace colconv_rows

using namespace colconv_rows;

void colconv_row_copy_c(const ColconvPlaneRowArgs* a) {
  if (a->count > 0) TspOs::move(a->dst, a->src, static_cast<size_t>(a->count));
}

void colconv_row_copy_mmx(const ColconvPlaneRowArgs* a) { blockCopy<32>(a, loadu16, storeu16); }

void colconv_row_copy_sse2(const ColconvPlaneRowArgs* a) {
  blockCopy<64>(a, IoSse2::load, IoSse2::store);
}

void colconv_row_reduce_depth_c(const ColconvPlaneRowArgs* a, int32_t depth) {
  const auto* src = reinterpret_cast<const uint16_t*>(a->src);
  for (int32_t i = 0; i < a->count; ++i) a->dst[i] = reduceDepth(src[i], depth);
}
void colconv_row_reduce_depth_mmx(const ColconvPlaneRowArgs* a, int32_t depth) {
  reduceDepthRow<IoMmx>(a, depth);
}
void colconv_row_reduce_depth_mmxext(const ColconvPlaneRowArgs* a, int32_t depth) {
  reduceDepthRow<IoMmx>(a, depth);
}
void colconv_row_reduce_depth_sse2(const ColconvPlaneRowArgs* a, int32_t depth) {
  reduceDepthRow<IoSse2>(a, depth);
}

void colconv_row_widen8_mmx(uint16_t* dst, const uint8_t* src, int32_t count) {
  widenRow<IoMmx>(dst, src, count);
}
void colconv_row_widen8_mmxext(uint16_t* dst, const uint8_t* src, int32_t count) {
  widenRow<IoMmx>(dst, src, count);
}
void colconv_row_widen8_sse2(uint16_t* dst, const uint8_t* src, int32_t count) {
  widenRow<IoSse2>(dst, src, count);
}

void colconv_row_align16_mmx(uint16_t* dst, const uint16_t* src, int32_t byteCount, int32_t d,
                             int32_t o) {
  alignRow<IoMmx>(dst, src, byteCount, d, o);
}
void colconv_row_align16_mmxext(uint16_t* dst, const uint16_t* src, int32_t byteCount, int32_t d,
                                int32_t o) {
  alignRow<IoMmx>(dst, src, byteCount, d, o);
}
void colconv_row_align16_sse2(uint16_t* dst, const uint16_t* src, int32_t byteCount, int32_t d,
                              int32_t o) {
  alignRow<IoSse2>(dst, src, byteCount, d, o);
}

void colconv_row_interleave_uv8_mmx(uint16_t* dst, const uint8_t* u, const uint8_t* v,
                                    int32_t count) {
  interleave8Row<IoMmx>(dst, u, v, count);
}
void colconv_row_interleave_uv8_mmxext(uint16_t* dst, const uint8_t* u, const uint8_t* v,
                                       int32_t count) {
  interleave8Row<IoMmx>(dst, u, v, count);
}
void colconv_row_interleave_uv8_sse2(uint16_t* dst, const uint8_t* u, const uint8_t* v,
                                     int32_t count) {
  interleave8Row<IoSse2>(dst, u, v, count);
}

void colconv_row_interleave_uv16_c(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                   int32_t byteCount, int32_t d, int32_t o) {
  for (int32_t i = 0; i < byteCount / 2; ++i) {
    dst[2 * i] = alignSample(u[i], d, o);
    dst[2 * i + 1] = alignSample(v[i], d, o);
  }
}
void colconv_row_interleave_uv16_mmx(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                     int32_t byteCount, int32_t d, int32_t o) {
  interleave16Row<IoMmx>(dst, u, v, byteCount, d, o);
}
void colconv_row_interleave_uv16_mmxext(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                        int32_t byteCount, int32_t d, int32_t o) {
  interleave16Row<IoMmx>(dst, u, v, byteCount, d, o);
}
void colconv_row_interleave_uv16_sse2(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                      int32_t byteCount, int32_t d, int32_t o) {
  interleave16Row<IoSse2>(dst, u, v, byteCount, d, o);
}
