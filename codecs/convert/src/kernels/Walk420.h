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
//   modes 0, 1 and 6; the twelve window rows 4 to 15 in modes 4 and 5); 3 to 8 for a blend
//   (both rows of each plane, in the average's record order) and 3 to 14 for an interpolation
//   (the four taps of each plane);
// - filtered chroma: scratch rows 0 and 1 in mode 4, 1 and 2 in mode 5; blended and interpolated
//   rows (all three planes): 0 to 2.
#pragma once

#include <algorithm>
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

// An 8-bit copy of a deeper source row in a scratch row, made just before the primitive that
// reads it.
template <class Level>
const uint8_t* reducedRow(const ConvertJob& job, const uint8_t* source, uint8_t* scratch,
                          int32_t count) {
  const ColconvPlaneRowArgs args{source, scratch, count};
  Level::reduce(&args, job.srcDepth);
  return scratch;
}

// Destination row d from the rounded average of luma rows a and b and of chroma rows ca and cb
// of each chroma plane.
template <RowConverter Row, class Level>
class BlendStep {
 public:
  explicit BlendStep(const ConvertJob& job)
      : job_(job), record_{job.mixRow[0], job.mixRow[1], job.mixRow[2], nullptr, job.width} {
    average_.dstLuma = job.mixRow[0];
    average_.dstFirst = job.mixRow[1];
    average_.dstSecond = job.mixRow[2];
    average_.width = job.width;
  }

  void operator()(int32_t a, int32_t b, int32_t ca, int32_t cb, int32_t d) {
    const ConvertJob& j = job_;
    average_.lumaA = rowOf(j.srcPlane[0], a, j.srcStride[0]);
    average_.lumaB = rowOf(j.srcPlane[0], b, j.srcStride[0]);
    average_.firstA = rowOf(j.srcPlane[1], ca, j.srcStride[1]);
    average_.firstB = rowOf(j.srcPlane[1], cb, j.srcStride[1]);
    average_.secondA = rowOf(j.srcPlane[2], ca, j.srcStride[2]);
    average_.secondB = rowOf(j.srcPlane[2], cb, j.srcStride[2]);
    if (j.srcDepth != 8) {
      const int32_t luma = j.width, chroma = j.width / 2;
      average_.lumaA = reducedRow<Level>(j, average_.lumaA, j.tempRow[0], luma);
      average_.lumaB = reducedRow<Level>(j, average_.lumaB, j.tempRow[1], luma);
      average_.firstA = reducedRow<Level>(j, average_.firstA, j.tempRow[2], chroma);
      average_.firstB = reducedRow<Level>(j, average_.firstB, j.tempRow[3], chroma);
      average_.secondA = reducedRow<Level>(j, average_.secondA, j.tempRow[4], chroma);
      average_.secondB = reducedRow<Level>(j, average_.secondB, j.tempRow[5], chroma);
    }
    Level::average3(&average_);
    record_.dst = rowOf(j.dstPlane[0], d, j.dstStride[0]);
    Row(&record_);
  }

 private:
  const ConvertJob& job_;
  ColconvRowArgs record_;
  ColconvLine3Args average_{};
};

// Destination row d from the four-tap filter (-1, 5, 5, -1) / 8 over luma rows taps[0..3] and
// chroma rows chromaTaps[0..3] of each chroma plane.
template <RowConverter Row, class Level>
class TapStep {
 public:
  explicit TapStep(const ConvertJob& job)
      : job_(job), record_{job.mixRow[0], job.mixRow[1], job.mixRow[2], nullptr, job.width} {
    filter_.dstLuma = job.mixRow[0];
    filter_.dstFirst = job.mixRow[1];
    filter_.dstSecond = job.mixRow[2];
    filter_.width = job.width;
  }

  void operator()(const int32_t (&taps)[4], const int32_t (&chromaTaps)[4], int32_t d) {
    const ConvertJob& j = job_;
    const bool deep = j.srcDepth != 8;
    const int32_t chroma = j.width / 2;
    for (int k = 0; k < 4; ++k) {
      filter_.luma[k] = rowOf(j.srcPlane[0], taps[k], j.srcStride[0]);
      if (deep) filter_.luma[k] = reducedRow<Level>(j, filter_.luma[k], j.tempRow[k], j.width);
    }
    for (int k = 0; k < 4; ++k) {
      filter_.first[k] = rowOf(j.srcPlane[1], chromaTaps[k], j.srcStride[1]);
      if (deep) filter_.first[k] = reducedRow<Level>(j, filter_.first[k], j.tempRow[4 + k], chroma);
    }
    for (int k = 0; k < 4; ++k) {
      filter_.second[k] = rowOf(j.srcPlane[2], chromaTaps[k], j.srcStride[2]);
      if (deep)
        filter_.second[k] = reducedRow<Level>(j, filter_.second[k], j.tempRow[8 + k], chroma);
    }
    Level::interpolate3(&filter_);
    record_.dst = rowOf(j.dstPlane[0], d, j.dstStride[0]);
    Row(&record_);
  }

 private:
  const ConvertJob& job_;
  ColconvRowArgs record_;
  ColconvTap3Args filter_{};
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
// height the last row is left as it was. Where the level has a row pair for the row, 8-bit rows
// 2k and 2k + 1 go to it in one call (the same bytes, the chroma terms computed once).
template <RowConverter Row, class Level>
void colconv_walk_420_progressive(ConvertJob* job) {
  constexpr RowPairConverter kPair = Level::pairOf(Row);
  if constexpr (kPair != nullptr) {
    if (job->srcDepth == 8) {
      ColconvRowPairArgs pair{{nullptr, nullptr}, nullptr, nullptr, {nullptr, nullptr}, job->width};
      for (int32_t k = 0; k < job->height / 2; ++k) {
        for (int32_t i = 0; i < 2; ++i) {
          pair.luma[i] = rowOf(job->srcPlane[0], 2 * k + i, job->srcStride[0]);
          pair.dst[i] = rowOf(job->dstPlane[0], 2 * k + i, job->dstStride[0]);
        }
        pair.u = rowOf(job->srcPlane[1], k, job->srcStride[1]);
        pair.v = rowOf(job->srcPlane[2], k, job->srcStride[2]);
        kPair(&pair);
      }
      return;
    }
  }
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

// ---- the deinterlacing walkers ---------------------------------------------------------------

// The interlaced chroma row of luma row y: 2 * (y / 4) + (y mod 2).
constexpr int32_t fieldChroma(int32_t y) { return 2 * (y / 4) + (y & 1); }

// Mode 3: row 0 from source row 0; every later row r from the rounded average of luma rows r - 1
// and r and of their interlaced chroma rows. From 4 rows on the walker writes 4 * (H / 4) rows
// (the last H mod 4 rows are left as they were); a picture of 1 to 3 rows gets its H rows with
// every chroma row limited to the rows it has.
template <RowConverter Row, class Level>
void colconv_walk_420_blend(ConvertJob* job) {
  const int32_t height = job->height;
  if (height <= 0) return;
  const int32_t rows = height < 4 ? height : height / 4 * 4;
  const int32_t lastChroma = chromaRowsOf(height) - 1;
  auto chroma = [lastChroma](int32_t y) { return std::min(fieldChroma(y), lastChroma); };
  RowStep<Row, Level> convert(*job);
  convert(0, 0, 0);
  BlendStep<Row, Level> blend(*job);
  for (int32_t r = 1; r < rows; ++r) blend(r - 1, r, chroma(r - 1), chroma(r), r);
}

// Mode 2: one field kept (p = fieldParity: the even rows for 0, the odd rows for 1), each row of
// the other field rebuilt with the four-tap filter from kept rows, its chroma from four chroma
// rows of the kept field (the same for both rebuilt rows of a group of four). N = 4 * (H / 4):
// - kept row r: luma r, chroma 2 * (r / 4) + p; with p = 1 row 0 is converted as it is;
// - rebuilt row r: luma (p, p, p + 2, p + 2) for r = p + 1, else (r - 3, r - 1, r + 1, r + 3);
//   chroma for group g = r / 4: p = 0: (0, 0, 2, 2) for g = 0, else (2g - 2, 2g, 2g + 2, 2g + 4);
//   p = 1: (1, 1, 1, 1) for g = 0, (1, 1, 3, 3) for g = 1, else (2g - 3, 2g - 1, 2g + 1, 2g + 3);
// - taps no lower than the last kept luma row L = N - 2 + p and the last kept chroma row
//   M = N / 2 - 2 + p;
// - written: rows 0 to N - 1, in groups of four (with p = 1 the later rows of each group first:
//   4g + 1, 4g, 4g + 3, 4g + 2 from group 2 on).
// Small pictures: the rows of the first group (p = 0) or two groups (p = 1) inside the picture
// are written also when N is smaller; below 4 rows L and M are the last kept luma and chroma rows
// inside the picture (chroma row 0 where the picture has none of the kept field), and a kept
// row's chroma row beyond the picture is replaced in the same way. No row outside the picture is
// read or written.
template <RowConverter Row, class Level>
void colconv_walk_420_interpolate(ConvertJob* job) {
  const int32_t height = job->height;
  if (height <= 0) return;
  const int32_t p = job->fieldParity != 0 ? 1 : 0;
  const int32_t whole = height / 4 * 4;
  const int32_t chromaRows = chromaRowsOf(height);
  // The last row of parity p below `count`, or 0 where there is none.
  auto lastOfParity = [p](int32_t count) {
    const int32_t r = (count - 1 - p) % 2 == 0 ? count - 1 : count - 2;
    return r >= 0 ? r : 0;
  };
  const int32_t lastLuma = whole >= 4 ? whole - 2 + p : lastOfParity(height);
  const int32_t lastChroma = whole >= 4 ? whole / 2 - 2 + p : lastOfParity(chromaRows);
  const int32_t rows = std::min(height, std::max(whole, 4 + 4 * p));
  RowStep<Row, Level> convertRow(*job);
  TapStep<Row, Level> filterRow(*job);
  auto kept = [&](int32_t r) {
    const int32_t c = r == 0 ? 0 : 2 * (r / 4) + p;
    convertRow(r, c < chromaRows ? c : lastOfParity(chromaRows), r);
  };
  auto rebuilt = [&](int32_t r) {
    int32_t luma[4] = {r - 3, r - 1, r + 1, r + 3};
    if (r == p + 1) luma[0] = luma[1] = p, luma[2] = luma[3] = p + 2;
    const int32_t g = r / 4;
    int32_t chroma[4] = {2 * g - 2 - p, 2 * g - p, 2 * g + 2 - p, 2 * g + 4 - p};
    if (g == 0) {
      chroma[0] = chroma[1] = p, chroma[2] = chroma[3] = p ? 1 : 2;
    } else if (g == 1 && p == 1) {
      chroma[0] = chroma[1] = 1, chroma[2] = chroma[3] = 3;
    }
    for (int k = 0; k < 4; ++k) {
      luma[k] = std::min(luma[k], lastLuma);
      chroma[k] = std::min(chroma[k], lastChroma);
    }
    filterRow(luma, chroma, r);
  };
  auto row = [&](int32_t r) {
    if (r >= rows) return;
    if ((r & 1) == p || r == 0)
      kept(r);
    else
      rebuilt(r);
  };
  for (int32_t r = 0; r < 4 + 4 * p; ++r) row(r);
  for (int32_t m = 4 + 4 * p; m < rows; m += 4) {
    const int32_t order[2][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}};
    for (int k = 0; k < 4; ++k) row(m + order[p][k]);
  }
}

}  // namespace colconv_kernels
