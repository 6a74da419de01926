// Frame walkers of planar 4:2:0 sources into one-plane destinations (packed YUV and RGB): which
// source luma row and which chroma rows feed each destination row, in which order the rows are
// written. Each walker is written once and bound to one level's row primitives by its template
// arguments: the destination's row converter and a Level (its depth reducer and chroma
// upsampler). The walkers hold no SIMD code; the instances of one walker at different levels
// write the same bytes because their primitives do.
//
// Rows are counted from the job's plane pointers: luma row y at srcPlane[0] + y * srcStride[0],
// chroma row c at srcPlane[k] + c * srcStride[k] of each chroma plane (each plane by its own
// stride, in every mode), destination row d at dstPlane[0] + d * dstStride[0]. A 4:2:0 picture of
// H rows has (H + 1) / 2 chroma rows; no walker reads a chroma row outside them, none reads a
// luma row or writes a destination row at or beyond H.
//
// Scratch rows, numbered as the job holds them (0 to 2 mixRow, 3 to 15 tempRow[0..12]):
// - 8-bit copies of deeper source rows: 3 luma, then the chroma rows of the step (4 and 5 in
//   modes 0, 1 and 6; the twelve window rows 4 to 15 in modes 4 and 5);
// - filtered chroma: scratch rows 0 and 1 in mode 4, 1 and 2 in mode 5.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ConvertJob.h"
#include "kernels/KernelLevels.h"
#include "rows/RowArgs.h"

namespace colconv_kernels {

// Row r of a plane, for every signed stride.
template <class T>
T* rowOf(T* plane, int32_t row, int32_t stride) {
  return plane + static_cast<std::ptrdiff_t>(row) * stride;
}

// The chroma rows of a 4:2:0 picture of `height` rows (at least 1 for a picture of 1 row).
constexpr int32_t chromaRowsOf(int32_t height) { return (height + 1) / 2; }

// The one-row step of the unfiltered walkers: destination row d from luma row y and chroma row
// c of both chroma planes, through 8-bit scratch copies when the source is deeper.
template <RowConverter Row, class Level>
class RowStep {
 public:
  explicit RowStep(const ConvertJob& job)
      : job_(job), record_{nullptr, nullptr, nullptr, nullptr, job.width} {}

  void operator()(int32_t y, int32_t c, int32_t d) {
    record_.luma = rowOf(job_.srcPlane[0], y, job_.srcStride[0]);
    record_.u = rowOf(job_.srcPlane[1], c, job_.srcStride[1]);
    record_.v = rowOf(job_.srcPlane[2], c, job_.srcStride[2]);
    record_.dst = rowOf(job_.dstPlane[0], d, job_.dstStride[0]);
    if (job_.srcDepth != 8) {
      record_.luma = reduce(record_.luma, job_.tempRow[0], job_.width);
      record_.u = reduce(record_.u, job_.tempRow[1], job_.width / 2);
      record_.v = reduce(record_.v, job_.tempRow[2], job_.width / 2);
    }
    Row(&record_);
  }

 private:
  const uint8_t* reduce(const uint8_t* source, uint8_t* scratch, int32_t count) const {
    const ColconvPlaneRowArgs args{source, scratch, count};
    Level::reduce(&args, job_.srcDepth);
    return scratch;
  }

  const ConvertJob& job_;
  ColconvRowArgs record_;
};

// The one-row step of the filtered walkers: destination row d from luma row y, its chroma
// filtered from the six chroma rows `window` (in slot order) of each plane into the two scratch
// rows given, through 8-bit copies of all thirteen rows when the source is deeper.
template <RowConverter Row, class Level>
class FilteredStep {
 public:
  FilteredStep(const ConvertJob& job, uint8_t* filteredFirst, uint8_t* filteredSecond)
      : job_(job), record_{nullptr, filteredFirst, filteredSecond, nullptr, job.width} {
    filter_.weights = Level::weights;
    filter_.dstFirst = filteredFirst;
    filter_.dstSecond = filteredSecond;
    filter_.width = job.width;
  }

  void operator()(int32_t y, const int32_t (&window)[6], int32_t d) {
    const bool deep = job_.srcDepth != 8;
    record_.luma = rowOf(job_.srcPlane[0], y, job_.srcStride[0]);
    if (deep) record_.luma = reduce(record_.luma, job_.tempRow[0], job_.width);
    for (int k = 0; k < 6; ++k) {
      filter_.first[k] = rowOf(job_.srcPlane[1], window[k], job_.srcStride[1]);
      if (deep) filter_.first[k] = reduce(filter_.first[k], job_.tempRow[1 + k], job_.width / 2);
    }
    for (int k = 0; k < 6; ++k) {
      filter_.second[k] = rowOf(job_.srcPlane[2], window[k], job_.srcStride[2]);
      if (deep) filter_.second[k] = reduce(filter_.second[k], job_.tempRow[7 + k], job_.width / 2);
    }
    Level::upsample(&filter_);
    record_.dst = rowOf(job_.dstPlane[0], d, job_.dstStride[0]);
    Row(&record_);
  }

 private:
  const uint8_t* reduce(const uint8_t* source, uint8_t* scratch, int32_t count) const {
    const ColconvPlaneRowArgs args{source, scratch, count};
    Level::reduce(&args, job_.srcDepth);
    return scratch;
  }

  const ConvertJob& job_;
  ColconvRowArgs record_;
  ColconvUpsampleArgs filter_{};
};

// ---- chroma rows of the interlaced tails and the filter windows ------------------------------

// The leftover rows of modes 1 and 6 after the groups of four, with q = height / 4, for an odd
// height: row 4q takes chroma row 2q - 1, the second field's row of the last group, or chroma row
// 0 when there is no group (heights 1 and 3); with a height of 4q + 3 rows 4q + 1 and 4q + 2 take
// their field's rows 2q + 1 and 2q. Each row stays in place (no partner to exchange with).
constexpr int32_t oddTailChroma(int32_t q) { return q > 0 ? 2 * q - 1 : 0; }

// Window slot offsets from chroma row c (mode 4: the pass's chroma row k; mode 5: the pass's
// first chroma row 2g) for each destination row of a pass, in slot order.
inline constexpr int32_t kProgressiveWindow[2][6] = {
    {-3, -2, -1, 0, 1, 2},  // row 2k
    {3, 2, 1, 0, -1, -2},   // row 2k + 1
};
inline constexpr int32_t kInterlacedWindow[4][6] = {
    {-6, -4, -2, 0, 2, 4},  // row 4g, first field
    {5, 3, 1, -1, -3, -5},  // row 4g + 1, second field
    {-4, -2, 0, 2, 4, 6},   // row 4g + 2
    {7, 5, 3, 1, -1, -3},   // row 4g + 3
};

// Mode 4 edge rows, with L the last chroma row: taps above row 0 take row 0, except the third
// row above (offset -3), which takes row 1; taps below row L take row L; a plane of one row
// serves every tap.
constexpr int32_t progressiveTap(int32_t c, int32_t offset, int32_t last) {
  const int32_t t = c + offset;
  if (last == 0) return 0;
  if (t < 0) return offset == -3 ? 1 : 0;
  return t > last ? last : t;
}

// Mode 5 edge rows, with L the last chroma row and c even: a tap above row 0 takes the first row
// of its own field (0 for an even offset, 1 for an odd one); a tap below row L takes row L for an
// odd offset and row L - 1 for an even one (the last row of the tap's own field when the height
// is a multiple of 4, of the other field when L is even); a plane of one row serves every tap.
constexpr int32_t interlacedTap(int32_t c, int32_t offset, int32_t last) {
  const int32_t t = c + offset;
  const bool odd = (offset & 1) != 0;
  if (last == 0) return 0;
  if (t < 0) return odd ? 1 : 0;
  if (t > last) return odd ? last : last - 1;
  return t;
}

// ---- the walkers ---------------------------------------------------------------------------

// Mode 0 (and mode 4 of AYUV and VUYA): chroma row k serves rows 2k and 2k + 1. With an odd
// height the last row is left as it was.
template <RowConverter Row, class Level>
void colconv_walk_420_progressive(ConvertJob* job) {
  RowStep<Row, Level> convert(*job);
  for (int32_t k = 0; k < job->height / 2; ++k) {
    convert(2 * k, k, 2 * k);
    convert(2 * k + 1, k, 2 * k + 1);
  }
}

// Modes 1 and 6 share their groups' rows: each field takes its own chroma rows, written in the
// order 4j, 4j + 2, 4j + 1, 4j + 3 of the source; `Swap` puts source row r into destination row
// r ^ 1 within the groups and the two-row tail.
template <RowConverter Row, class Level, bool Swap>
void walkFields(ConvertJob* job) {
  const int32_t height = job->height;
  if (height <= 0) return;
  RowStep<Row, Level> convert(*job);
  const int32_t s = Swap ? 1 : 0;
  const int32_t q = height / 4;
  for (int32_t j = 0; j < q; ++j) {
    const int32_t m = 4 * j, c = 2 * j;
    convert(m, c, m ^ s);
    convert(m + 2, c, (m + 2) ^ s);
    convert(m + 1, c + 1, (m + 1) ^ s);
    convert(m + 3, c + 1, (m + 3) ^ s);
  }
  const int32_t m = 4 * q;
  switch (height % 4) {
    case 2:  // the last pair shares the last chroma row, as in mode 0
      convert(m, 2 * q, m ^ s);
      convert(m + 1, 2 * q, (m + 1) ^ s);
      break;
    case 1: convert(m, oddTailChroma(q), m); break;
    case 3:
      convert(m, oddTailChroma(q), m);
      convert(m + 2, 2 * q, m + 2);
      convert(m + 1, 2 * q + 1, m + 1);
      break;
    default: break;
  }
}

// Mode 1 (and mode 5 of AYUV and VUYA).
template <RowConverter Row, class Level>
void colconv_walk_420_interlaced(ConvertJob* job) {
  walkFields<Row, Level, false>(job);
}

// Mode 6: the rows of mode 1, the two fields exchanged.
template <RowConverter Row, class Level>
void colconv_walk_420_fieldswap(ConvertJob* job) {
  walkFields<Row, Level, true>(job);
}

// Mode 4: every row's chroma filtered from six chroma rows around row k = y / 2; an odd height
// ends with the even row of its last pass.
template <RowConverter Row, class Level>
void colconv_walk_420_progressive_filtered(ConvertJob* job) {
  const int32_t height = job->height;
  if (height <= 0) return;
  FilteredStep<Row, Level> convert(*job, job->mixRow[0], job->mixRow[1]);
  const int32_t last = chromaRowsOf(height) - 1;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t k = y / 2;
    int32_t window[6];
    for (int s = 0; s < 6; ++s) window[s] = progressiveTap(k, kProgressiveWindow[y & 1][s], last);
    convert(y, window, y);
  }
}

// Mode 5: every row's chroma filtered from six chroma rows of its own field, in passes of four
// rows from chroma row 2g; the last pass writes only the rows below the height.
template <RowConverter Row, class Level>
void colconv_walk_420_interlaced_filtered(ConvertJob* job) {
  const int32_t height = job->height;
  if (height <= 0) return;
  FilteredStep<Row, Level> convert(*job, job->mixRow[1], job->mixRow[2]);
  const int32_t last = chromaRowsOf(height) - 1;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t c = 2 * (y / 4);
    int32_t window[6];
    for (int s = 0; s < 6; ++s) window[s] = interlacedTap(c, kInterlacedWindow[y & 3][s], last);
    convert(y, window, y);
  }
}

}  // namespace colconv_kernels
