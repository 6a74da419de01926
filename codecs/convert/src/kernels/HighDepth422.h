// Kernels of planar 4:2:2 sources into the high-bit-depth destinations, one per layout, bound to
// a level by a Deep struct (the level's primitives and its widening, aligning and interleaving
// rows; the plain level does those inside the kernel): P210 and P216 (16-bit 4:2:2, a luma plane
// and interleaved Cb, Cr), P010 and P016 (the same with 4:2:0 chroma), Y210 and Y216 (packed
// Y0 Cb Y1 Cr words) and v210. Every mode converts alike: row r from source row r.
//
// A sample is aligned to the top of its word: 8-bit x as x * 256, a d-bit one as x << (16 - d)
// cut to 16 bits, and for a 10-bit destination with its low six bits cleared. P010 and P016 halve
// their chroma from 8-bit rows (reduced when deeper), so it carries 8 significant bits.
//
// Scratch: P010 and P016 reduce the two source chroma rows into tempRow[0] and tempRow[1] and
// keep the halved Cb and Cr rows in tempRow[2] and tempRow[3]; Y210, Y216 and v210 align the
// luma, Cb and Cr rows into tempRow[0..2] for the packer.
#pragma once

#include <cstdint>

#include "ConvertJob.h"
#include "kernels/KernelLevels.h"
#include "kernels/Walk420.h"
#include "rows/PixelFormulas.h"
#include "rows/RowPrimitives.h"

namespace colconv_kernels {

using Widener = void (*)(uint16_t*, const uint8_t*, int32_t);
using Aligner16 = void (*)(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t);
using Interleaver8 = void (*)(uint16_t*, const uint8_t*, const uint8_t*, int32_t);
using Interleaver16 = void (*)(uint16_t*, const uint16_t*, const uint16_t*, int32_t, int32_t,
                               int32_t);

// The plain level's widening, aligning and 8-bit interleaving, inside its kernels.
inline void plainWiden8(uint16_t* dst, const uint8_t* src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<uint16_t>(src[i] << 8);
}
inline void plainAlign16(uint16_t* dst, const uint16_t* src, int32_t byteCount, int32_t d,
                         int32_t o) {
  for (int32_t i = 0; i < byteCount / 2; ++i) dst[i] = colconv_rows::alignSample(src[i], d, o);
}
inline void plainInterleave8(uint16_t* dst, const uint8_t* u, const uint8_t* v, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    dst[2 * i] = static_cast<uint16_t>(u[i] << 8);
    dst[2 * i + 1] = static_cast<uint16_t>(v[i] << 8);
  }
}

#define COLCONV_DEEP_ROWS(widen, align, inter8, inter16, y210, y216, v210) \
  static constexpr Widener widen8 = widen;                                 \
  static constexpr Aligner16 align16 = align;                              \
  static constexpr Interleaver8 interleave8 = inter8;                      \
  static constexpr Interleaver16 interleave16 = inter16;                   \
  static constexpr RowConverter toY210 = y210;                             \
  static constexpr RowConverter toY216 = y216;                             \
  static constexpr RowConverter toV210 = v210;

using AlignPacker = void (*)(const ColconvRowArgs*, int32_t);

// `alignToV210`: v210 from a deeper source's rows in one pass (none at the plain level, which
// aligns into tempRow[0..2] and packs).
struct DeepPlain : LevelPlain {
  COLCONV_DEEP_ROWS(plainWiden8, plainAlign16, plainInterleave8, colconv_row_interleave_uv16_c,
                    colconv_row_to_y210_c, colconv_row_to_y216_c, colconv_row_to_v210_c)
  static constexpr AlignPacker alignToV210 = nullptr;
};
struct DeepMmx : LevelMmx {
  COLCONV_DEEP_ROWS(colconv_row_widen8_mmx, colconv_row_align16_mmx, colconv_row_interleave_uv8_mmx,
                    colconv_row_interleave_uv16_mmx, colconv_row_to_y210_mmx,
                    colconv_row_to_y216_mmx, colconv_row_to_v210_simd)
  static constexpr AlignPacker alignToV210 = colconv_row_align_to_v210_simd;
};
struct DeepMmxExt : LevelMmxExt {
  COLCONV_DEEP_ROWS(colconv_row_widen8_mmxext, colconv_row_align16_mmxext,
                    colconv_row_interleave_uv8_mmxext, colconv_row_interleave_uv16_mmxext,
                    colconv_row_to_y210_mmxext, colconv_row_to_y216_mmxext,
                    colconv_row_to_v210_simd)
  static constexpr AlignPacker alignToV210 = colconv_row_align_to_v210_simd;
};
struct DeepSse2 : LevelSse2 {
  COLCONV_DEEP_ROWS(colconv_row_widen8_sse2, colconv_row_align16_sse2,
                    colconv_row_interleave_uv8_sse2, colconv_row_interleave_uv16_sse2,
                    colconv_row_to_y210_sse2, colconv_row_to_y216_sse2, colconv_row_to_v210_simd)
  static constexpr AlignPacker alignToV210 = colconv_row_align_to_v210_sse2;
};

#undef COLCONV_DEEP_ROWS

// `count` samples of a source row aligned into `dst` (16-bit words).
template <class Deep>
void alignedRow(const ConvertJob& job, const uint8_t* src, uint16_t* dst, int32_t count,
                int32_t dstDepth) {
  if (job.srcDepth == 8)
    Deep::widen8(dst, src, count);
  else
    Deep::align16(dst, reinterpret_cast<const uint16_t*>(src), 2 * count, job.srcDepth, dstDepth);
}

inline uint16_t* wordsOf(uint8_t* row) { return reinterpret_cast<uint16_t*>(row); }

// P210 (DstDepth 10) and P216 (16): luma row r aligned into destination row r, Cb and Cr row r
// aligned and interleaved into destination chroma row r.
template <class Deep, int DstDepth>
void colconv_422_to_p2xx(ConvertJob* job) {
  const int32_t half = job->width / 2;
  for (int32_t r = 0; r < job->height; ++r) {
    alignedRow<Deep>(*job, rowOf(job->srcPlane[0], r, job->srcStride[0]),
                     wordsOf(rowOf(job->dstPlane[0], r, job->dstStride[0])), job->width, DstDepth);
    const uint8_t* u = rowOf(job->srcPlane[1], r, job->srcStride[1]);
    const uint8_t* v = rowOf(job->srcPlane[2], r, job->srcStride[2]);
    uint16_t* chroma = wordsOf(rowOf(job->dstPlane[1], r, job->dstStride[1]));
    if (job->srcDepth == 8)
      Deep::interleave8(chroma, u, v, half);
    else
      Deep::interleave16(chroma, reinterpret_cast<const uint16_t*>(u),
                         reinterpret_cast<const uint16_t*>(v), 2 * half, job->srcDepth, DstDepth);
  }
}

// P010 (DstDepth 10) and P016 (16): the luma as P210's; chroma row k from the rounded average of
// the 8-bit source chroma rows 2k and 2k + 1, times 256. An odd height leaves the last chroma
// row.
template <class Deep, int DstDepth>
void colconv_422_to_p0xx(ConvertJob* job) {
  const int32_t half = job->width / 2;
  for (int32_t r = 0; r < job->height; ++r)
    alignedRow<Deep>(*job, rowOf(job->srcPlane[0], r, job->srcStride[0]),
                     wordsOf(rowOf(job->dstPlane[0], r, job->dstStride[0])), job->width, DstDepth);
  for (int32_t k = 0; k < job->height / 2; ++k) {
    for (int plane = 1; plane < 3; ++plane) {
      const uint8_t* a = rowOf(job->srcPlane[plane], 2 * k, job->srcStride[plane]);
      const uint8_t* b = rowOf(job->srcPlane[plane], 2 * k + 1, job->srcStride[plane]);
      if (job->srcDepth != 8) {
        a = reducedRow<Deep>(*job, a, job->tempRow[0], half);
        b = reducedRow<Deep>(*job, b, job->tempRow[1], half);
      }
      const ColconvLineArgs pair{a, b, job->tempRow[1 + plane], half};
      Deep::downsample(&pair);
    }
    Deep::interleave8(wordsOf(rowOf(job->dstPlane[1], k, job->dstStride[1])), job->tempRow[2],
                      job->tempRow[3], half);
  }
}

// Y210 and Y216 (count 2 * width) and v210 (count width): the three rows of row r aligned to the
// job's destination depth into tempRow[0..2], then packed into destination row r.
template <class Deep, RowConverter Pack, bool CountIsWidth>
void colconv_422_to_packed16(ConvertJob* job) {
  const int32_t half = job->width / 2;
  const ColconvRowArgs packing{job->tempRow[0], job->tempRow[1], job->tempRow[2], nullptr,
                               CountIsWidth ? job->width : 2 * job->width};
  ColconvRowArgs record = packing;
  if constexpr (CountIsWidth && Deep::alignToV210 != nullptr) {
    if (job->srcDepth != 8) {
      for (int32_t r = 0; r < job->height; ++r) {
        const ColconvRowArgs rows{rowOf(job->srcPlane[0], r, job->srcStride[0]),
                                  rowOf(job->srcPlane[1], r, job->srcStride[1]),
                                  rowOf(job->srcPlane[2], r, job->srcStride[2]),
                                  rowOf(job->dstPlane[0], r, job->dstStride[0]), job->width};
        Deep::alignToV210(&rows, job->srcDepth);
      }
      return;
    }
  }
  for (int32_t r = 0; r < job->height; ++r) {
    alignedRow<Deep>(*job, rowOf(job->srcPlane[0], r, job->srcStride[0]), wordsOf(job->tempRow[0]),
                     job->width, job->dstDepth);
    alignedRow<Deep>(*job, rowOf(job->srcPlane[1], r, job->srcStride[1]), wordsOf(job->tempRow[1]),
                     half, job->dstDepth);
    alignedRow<Deep>(*job, rowOf(job->srcPlane[2], r, job->srcStride[2]), wordsOf(job->tempRow[2]),
                     half, job->dstDepth);
    record.dst = rowOf(job->dstPlane[0], r, job->dstStride[0]);
    Pack(&record);
  }
}

}  // namespace colconv_kernels
