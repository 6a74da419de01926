// Kernels of planar 4:2:2 sources into planar 8-bit destinations: 4:2:0 (I420 and YV12, index 0)
// and 4:2:2 (I422 and YV16, index 1), each written once and bound to a level by its Level
// argument (the copy, average, chroma downsampling and depth reduction rows).
//
// The planes are done one after the other, luma then chroma plane 1 then chroma plane 2; source
// chroma plane k feeds destination plane k (the entry hands the chroma planes over in the
// destination's order, each with its own stride). Row r of plane k lies at its plane pointer
// plus r strides of that plane. Counts: width for a luma row, width / 2 for a chroma row.
//
// Deeper sources: the single source row of a copy, and the first row of a pair, are reduced into
// tempRow[0], the second row of a pair into tempRow[1], just before the row that reads them. The
// 4:2:0 line blend keeps its two field rows of chroma in mixRow[0] and mixRow[1].
#pragma once

#include <cstdint>
#include <utility>

#include "ConvertJob.h"
#include "kernels/KernelLevels.h"
#include "kernels/Walk420.h"

namespace colconv_kernels {

// The row operations of one plane of a job.
template <class Level>
class PlaneRows {
 public:
  PlaneRows(const ConvertJob& job, int k)
      : job_(job),
        src_(job.srcPlane[k]),
        dst_(job.dstPlane[k]),
        srcStride_(job.srcStride[k]),
        dstStride_(job.dstStride[k]),
        count_(k == 0 ? job.width : job.width / 2) {}

  const uint8_t* source(int32_t r, int slot) const {
    const uint8_t* row = rowOf(src_, r, srcStride_);
    return job_.srcDepth == 8 ? row : reducedRow<Level>(job_, row, job_.tempRow[slot], count_);
  }
  uint8_t* destination(int32_t r) const { return rowOf(dst_, r, dstStride_); }

  // Destination row d from source row r.
  void copy(int32_t r, int32_t d) const { copyBytes(source(r, 0), destination(d)); }
  void copyBytes(const uint8_t* from, uint8_t* to) const {
    const ColconvPlaneRowArgs args{from, to, count_};
    Level::copy(&args);
  }
  // `to` from the rounded average of source rows a and b, by `Op` (the line average or the
  // chroma downsampling, the same arithmetic).
  template <PlaneAverager Op>
  void pair(int32_t a, int32_t b, uint8_t* to) const {
    pairBytes<Op>(source(a, 0), source(b, 1), to);
  }
  template <PlaneAverager Op>
  void pairBytes(const uint8_t* a, const uint8_t* b, uint8_t* to) const {
    const ColconvLineArgs args{a, b, to, count_};
    Op(&args);
  }
  // Destination row d from the four-tap filter over source rows taps[0..3] (reduced into
  // tempRow[0..3] when deeper).
  void filter(const int32_t (&taps)[4], int32_t d) const {
    ColconvTapArgs args{};
    for (int i = 0; i < 4; ++i) args.row[i] = source(taps[i], i);
    args.dst = destination(d);
    args.count = count_;
    Level::interpolate(&args);
  }

 private:
  const ConvertJob& job_;
  const uint8_t* src_;
  uint8_t* dst_;
  int32_t srcStride_, dstStride_, count_;
};

// Every row of plane k copied; `Swap` exchanges the rows of each pair (an odd last row is left).
template <class Level, bool Swap>
void copyPlane(const ConvertJob& job, int k) {
  const PlaneRows<Level> plane(job, k);
  if (!Swap) {
    for (int32_t r = 0; r < job.height; ++r) plane.copy(r, r);
    return;
  }
  for (int32_t i = 0; i < job.height / 2; ++i) {
    plane.copy(2 * i, 2 * i + 1);
    plane.copy(2 * i + 1, 2 * i);
  }
}

// Modes 0 and 4 to 4:2:0: chroma row j from source chroma rows 2j and 2j + 1.
template <class Level>
void colconv_planar422_to_420(ConvertJob* job) {
  copyPlane<Level, false>(*job, 0);
  for (int k = 1; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    for (int32_t j = 0; j < job->height / 2; ++j)
      plane.template pair<Level::downsample>(2 * j, 2 * j + 1, plane.destination(j));
  }
}

// Modes 1, 2 and 5 (`Swap` false) and 6 (true) to 4:2:0: each field's chroma halved on its own,
// rows 2i and 2i + 1 from source rows (4i, 4i + 2) and (4i + 1, 4i + 3); mode 6 exchanges the
// fields in all three planes. Leftover rows of a height that is not a multiple of 4 give no
// chroma row.
template <class Level, bool Swap>
void planar422To420Fields(ConvertJob* job) {
  copyPlane<Level, Swap>(*job, 0);
  const int32_t s = Swap ? 1 : 0;
  for (int k = 1; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    for (int32_t i = 0; i < job->height / 4; ++i) {
      plane.template pair<Level::downsample>(4 * i, 4 * i + 2, plane.destination((2 * i) ^ s));
      plane.template pair<Level::downsample>(4 * i + 1, 4 * i + 3,
                                             plane.destination((2 * i + 1) ^ s));
    }
  }
}

template <class Level>
void colconv_planar422_to_420_fields(ConvertJob* job) {
  planar422To420Fields<Level, false>(job);
}

template <class Level>
void colconv_planar422_to_420_swap(ConvertJob* job) {
  planar422To420Fields<Level, true>(job);
}

// Mode 3 to 4:2:0: luma row 0 copied, row y the average of rows y - 1 and y; chroma made of the
// field rows F = E0, O0, E1, O1, ... (Ei from source rows 4i and 4i + 2, Oi from 4i + 1 and
// 4i + 3): row 0 is F0, row m the average of F(m - 1) and F(m), for m below 2 * (H / 4). A
// picture of fewer than 4 rows gets no chroma rows.
template <class Level>
void colconv_planar422_to_420_blend(ConvertJob* job) {
  if (job->height <= 0) return;
  const PlaneRows<Level> luma(*job, 0);
  luma.copy(0, 0);
  for (int32_t y = 1; y < job->height; ++y)
    luma.template pair<Level::average>(y - 1, y, luma.destination(y));
  uint8_t* const even = job->mixRow[0];
  uint8_t* const odd = job->mixRow[1];
  for (int k = 1; k < 3; ++k) {
    const PlaneRows<Level> plane(*job, k);
    for (int32_t i = 0; i < job->height / 4; ++i) {
      plane.template pair<Level::downsample>(4 * i, 4 * i + 2, even);
      if (i == 0)
        plane.copyBytes(even, plane.destination(0));
      else
        plane.template pairBytes<Level::average>(odd, even, plane.destination(2 * i));
      plane.template pair<Level::downsample>(4 * i + 1, 4 * i + 3, odd);
      // Row 2i + 1 blends Ei (earlier) with Oi; later pairs Oi with E(i + 1).
      if (i == 0)
        plane.template pairBytes<Level::average>(even, odd, plane.destination(1));
      else
        plane.template pairBytes<Level::average>(odd, even, plane.destination(2 * i + 1));
    }
  }
}

// Index 2: the job's two source chroma planes and their strides exchanged in the job itself
// (they stay so), then the kernel of I420 (index 0).
template <void (*Walker)(ConvertJob*)>
void colconv_walk_idx2(ConvertJob* job) {
  std::swap(job->srcPlane[1], job->srcPlane[2]);
  std::swap(job->srcStride[1], job->srcStride[2]);
  Walker(job);
}

// Modes 0 to 5 to 4:2:2: all three planes copied; mode 6: the rows of each pair exchanged.
template <class Level>
void colconv_planar422_to_422(ConvertJob* job) {
  for (int k = 0; k < 3; ++k) copyPlane<Level, false>(*job, k);
}

template <class Level>
void colconv_planar422_to_422_swap(ConvertJob* job) {
  for (int k = 0; k < 3; ++k) copyPlane<Level, true>(*job, k);
}

}  // namespace colconv_kernels
