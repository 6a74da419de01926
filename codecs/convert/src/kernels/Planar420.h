// Walkers of planar 4:2:0 sources into planar and high-bit-depth destinations, each bound to a
// level by its Level (or Deep) argument: I420 and YV12 (index 0) and index 2 (the same with the
// chroma planes exchanged) by plane copy, field swap, field interpolation and line blend; I422,
// P010, P016, P210, P216, Y210, Y216 and v210 with one walker for all seven modes.
//
// These walkers count height / 2 chroma rows (an odd height's last chroma row of the source is
// not read); the 4:2:2 layouts repeat chroma row k in rows 2k and 2k + 1 and so write
// 2 * (height / 2) chroma rows (Y210, Y216 and v210: that many rows). Deeper sources are reduced
// (8-bit destinations) or aligned (the others) as in Planar422.h and HighDepth422.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ConvertJob.h"
#include "kernels/HighDepth422.h"
#include "kernels/KernelLevels.h"
#include "kernels/Planar422.h"

namespace colconv_kernels {

// The rows of plane k of a 4:2:0 source: the height, or height / 2 for a chroma plane.
constexpr int32_t planeRows420(const ConvertJob& job, int k) {
  return k == 0 ? job.height : job.height / 2;
}

// Modes 0, 1, 4 and 5 to I420: every plane copied (reduced to 8 bits when deeper).
template <class Level>
void colconv_walk_420_i420_progressive(ConvertJob* job) {
  for (int k = 0; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    for (int32_t r = 0; r < planeRows420(*job, k); ++r) plane.copy(r, r);
  }
}

// Mode 6 to I420: the rows of each pair exchanged in every plane; chroma pairs k below
// height / 4, so a height that is not a multiple of 4 leaves its last chroma rows.
template <class Level>
void colconv_walk_420_i420_fieldswap(ConvertJob* job) {
  for (int k = 0; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    const int32_t pairs = k == 0 ? job->height / 2 : job->height / 4;
    for (int32_t i = 0; i < pairs; ++i) {
      plane.copy(2 * i, 2 * i + 1);
      plane.copy(2 * i + 1, 2 * i);
    }
  }
}

// Mode 2 to I420: each plane deinterlaced as a picture of its own (P rows, the kept field the
// rows of parity p): Np = 2 * (P / 2) rows written; rows of parity p, and row 0, copied; row
// p + 1 from the taps (p, p, p + 2, p + 2), every other row from (r - 3, r - 1, r + 1, r + 3),
// each tap held within p .. Np - 2 + p, so a plane of few rows reads none outside it.
template <class Level>
void colconv_walk_420_i420_interpolate(ConvertJob* job) {
  const int32_t p = job->fieldParity != 0 ? 1 : 0;
  for (int k = 0; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    const int32_t written = planeRows420(*job, k) / 2 * 2;
    const int32_t last = written - 2 + p;
    for (int32_t r = 0; r < written; ++r) {
      if ((r & 1) == p || r == 0) {
        plane.copy(r, r);
        continue;
      }
      int32_t taps[4] = {r - 3, r - 1, r + 1, r + 3};
      if (r == p + 1) taps[0] = taps[1] = p, taps[2] = taps[3] = p + 2;
      for (int32_t& t : taps) t = std::clamp(t, p, last);
      plane.filter(taps, r);
    }
  }
}

// Mode 3 to I420: in every plane row 0 copied and row r the rounded average of rows r - 1 and r;
// every row of every plane is written (a one-row picture has no chroma row to write).
template <class Level>
void colconv_walk_420_i420_blend(ConvertJob* job) {
  for (int k = 0; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    const int32_t rows = planeRows420(*job, k);
    if (rows <= 0) continue;
    plane.copy(0, 0);
    for (int32_t r = 1; r < rows; ++r)
      plane.template pair<Level::average>(r - 1, r, plane.destination(r));
  }
}

// I422 (all modes): luma copied, chroma row k into rows 2k and 2k + 1.
template <class Level>
void colconv_walk_420_i422_allmodes(ConvertJob* job) {
  const PlaneRows<Level> luma(*job, 0);
  for (int32_t r = 0; r < job->height; ++r) luma.copy(r, r);
  for (int k = 1; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    for (int32_t c = 0; c < job->height / 2; ++c) {
      plane.copy(c, 2 * c);
      plane.copy(c, 2 * c + 1);
    }
  }
}

// P010 and P016 (Repeat false) and P210 and P216 (true), destination depth DstDepth: luma aligned
// row by row; chroma row k of both planes aligned and interleaved into destination chroma row k,
// or rows 2k and 2k + 1.
template <class Deep, int DstDepth, bool Repeat>
void colconv_walk_420_semiplanar(ConvertJob* job) {
  for (int32_t r = 0; r < job->height; ++r)
    alignedRow<Deep>(*job, rowOf(job->srcPlane[0], r, job->srcStride[0]),
                     wordsOf(rowOf(job->dstPlane[0], r, job->dstStride[0])), job->width, DstDepth);
  const int32_t half = job->width / 2;
  for (int32_t c = 0; c < job->height / 2; ++c) {
    const uint8_t* u = rowOf(job->srcPlane[1], c, job->srcStride[1]);
    const uint8_t* v = rowOf(job->srcPlane[2], c, job->srcStride[2]);
    for (int copy = 0; copy < (Repeat ? 2 : 1); ++copy) {
      uint16_t* out =
          wordsOf(rowOf(job->dstPlane[1], Repeat ? 2 * c + copy : c, job->dstStride[1]));
      if (job->srcDepth == 8)
        Deep::interleave8(out, u, v, half);
      else
        Deep::interleave16(out, reinterpret_cast<const uint16_t*>(u),
                           reinterpret_cast<const uint16_t*>(v), 2 * half, job->srcDepth, DstDepth);
    }
  }
}

// Y210 and Y216 (count 2 * width) and v210 (count width): for each chroma row k, luma rows 2k and
// 2k + 1 with chroma row k aligned to the job's destination depth into tempRow[0..2] and packed.
template <class Deep, RowConverter Pack, bool CountIsWidth>
void colconv_walk_420_packed16(ConvertJob* job) {
  const int32_t half = job->width / 2;
  ColconvRowArgs record{job->tempRow[0], job->tempRow[1], job->tempRow[2], nullptr,
                        CountIsWidth ? job->width : 2 * job->width};
  if constexpr (CountIsWidth && Deep::alignToV210 != nullptr) {
    if (job->srcDepth != 8) {
      for (int32_t c = 0; c < job->height / 2; ++c)
        for (int32_t r = 2 * c; r < 2 * c + 2; ++r) {
          const ColconvRowArgs rows{rowOf(job->srcPlane[0], r, job->srcStride[0]),
                                    rowOf(job->srcPlane[1], c, job->srcStride[1]),
                                    rowOf(job->srcPlane[2], c, job->srcStride[2]),
                                    rowOf(job->dstPlane[0], r, job->dstStride[0]), job->width};
          Deep::alignToV210(&rows, job->srcDepth);
        }
      return;
    }
  }
  for (int32_t c = 0; c < job->height / 2; ++c)
    for (int32_t r = 2 * c; r < 2 * c + 2; ++r) {
      alignedRow<Deep>(*job, rowOf(job->srcPlane[0], r, job->srcStride[0]),
                       wordsOf(job->tempRow[0]), job->width, job->dstDepth);
      alignedRow<Deep>(*job, rowOf(job->srcPlane[1], c, job->srcStride[1]),
                       wordsOf(job->tempRow[1]), half, job->dstDepth);
      alignedRow<Deep>(*job, rowOf(job->srcPlane[2], c, job->srcStride[2]),
                       wordsOf(job->tempRow[2]), half, job->dstDepth);
      record.dst = rowOf(job->dstPlane[0], r, job->dstStride[0]);
      Pack(&record);
    }
}

}  // namespace colconv_kernels
