// Frame walkers of planar 4:2:2 sources into one-plane destinations (packed YUV and RGB): which
// source rows feed each destination row, and in which order the rows are written. As the 4:2:0
// walkers, each is written once and bound to one level by its template arguments (the
// destination's row converter and a Level of KernelLevels.h); the instances of one walker at
// different levels write the same bytes because their primitives do.
//
// A 4:2:2 picture has one chroma row for each luma row, so every step takes the same row number
// in all three planes: luma row y at srcPlane[0] + y * srcStride[0], chroma row y of plane k at
// srcPlane[k] + y * srcStride[k] (each plane by its own stride), destination row d at
// dstPlane[0] + d * dstStride[0]. No walker reads a source row or writes a destination row at or
// beyond the height.
//
// The steps are those of Walk420.h: RowStep with the chroma row equal to the luma row, BlendStep
// and TapStep with the same rows in all three planes. tempRow[12] is never used.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ConvertJob.h"
#include "kernels/KernelLevels.h"
#include "kernels/Walk420.h"
#include "rows/RowArgs.h"

namespace colconv_kernels {

// ---- the walkers ---------------------------------------------------------------------------

// Modes 0, 1, 4 and 5: destination row r from source row r. Between a 4:2:2 source and these
// destinations no chroma row is subsampled, so the four modes convert alike; a band is a job of
// its own rows.
template <RowConverter Row, class Level>
void colconv_walk_422_direct(ConvertJob* job) {
  RowStep<Row, Level> convert(*job);
  for (int32_t r = 0; r < job->height; ++r) convert(r, r, r);
}

// Mode 6: the rows of each pair exchanged, source row 2k into destination row 2k + 1, then
// source row 2k + 1 into destination row 2k. With an odd height the last row is neither read
// nor written.
template <RowConverter Row, class Level>
void colconv_walk_422_fieldswap(ConvertJob* job) {
  RowStep<Row, Level> convert(*job);
  for (int32_t k = 0; k < job->height / 2; ++k) {
    convert(2 * k, 2 * k, 2 * k + 1);
    convert(2 * k + 1, 2 * k + 1, 2 * k);
  }
}

// Mode 3: destination row 0 from source row 0, every later row r from the rounded average of
// source rows r - 1 and r (deeper samples reduced to 8 bits first).
template <RowConverter Row, class Level>
void colconv_walk_422_blend(ConvertJob* job) {
  if (job->height <= 0) return;
  RowStep<Row, Level> convert(*job);
  convert(0, 0, 0);
  BlendStep<Row, Level> blend(*job);
  for (int32_t r = 1; r < job->height; ++r) blend(r - 1, r, r - 1, r, r);
}

// Mode 2: one field kept (the even rows for fieldParity 0, the odd rows for 1), each row of the
// other field rebuilt from four kept rows. fieldParity 0: row 0 direct, row 1 from (0, 0, 2, 2),
// then for k = 1 .. n = (H - 2) >> 1 row 2k direct and row 2k + 1 from (2k - 2, 2k, 2k + 2,
// 2k + 4), the last two limited to L = max(6, 2n). fieldParity 1: rows 0 and 1 direct, row 2 from
// (1, 1, 3, 3), row 3 direct, then for k = 2 .. n + 1 with n = (H - 4) >> 1 row 2k + 1 direct and
// row 2k from (2k - 3, 2k - 1, 2k + 1, 2k + 3), the last two limited to M = max(7, 2n + 1).
// With an odd height of 9 or more the last row is neither read nor written.
//
// Below 8 rows the limits L and M lie beyond the picture: there a tap at or beyond the height
// takes the last row inside the picture of its own parity, and a destination row at or beyond the
// height is skipped, so no row outside the picture is read or written. From 8 rows on the rule
// changes nothing.
template <RowConverter Row, class Level>
void colconv_walk_422_interpolate(ConvertJob* job) {
  const int32_t height = job->height;
  if (height <= 0) return;
  RowStep<Row, Level> convertRow(*job);
  TapStep<Row, Level> filterRow(*job);
  auto tap = [height](int32_t t) {
    if (t < height) return t;
    const int32_t last = (height - 1 - t) % 2 == 0 ? height - 1 : height - 2;
    return last > 0 ? last : 0;
  };
  auto direct = [&](int32_t r) {
    if (r < height) convertRow(r, r, r);
  };
  auto interpolate = [&](int32_t d, int32_t a, int32_t b, int32_t c, int32_t e) {
    if (d >= height) return;
    const int32_t taps[4] = {tap(a), tap(b), tap(c), tap(e)};
    filterRow(taps, taps, d);
  };
  if (job->fieldParity == 0) {
    direct(0);
    interpolate(1, 0, 0, 2, 2);
    const int32_t n = (height - 2) >> 1;
    const int32_t limit = n > 3 ? 2 * n : 6;
    for (int32_t k = 1; k <= n; ++k) {
      direct(2 * k);
      interpolate(2 * k + 1, 2 * k - 2, 2 * k, std::min(2 * k + 2, limit),
                  std::min(2 * k + 4, limit));
    }
  } else {
    direct(0);
    direct(1);
    interpolate(2, 1, 1, 3, 3);
    direct(3);
    const int32_t n = (height - 4) >> 1;
    const int32_t limit = n > 3 ? 2 * n + 1 : 7;
    for (int32_t k = 2; k <= n + 1; ++k) {
      direct(2 * k + 1);
      interpolate(2 * k, 2 * k - 3, 2 * k - 1, std::min(2 * k + 1, limit),
                  std::min(2 * k + 3, limit));
    }
  }
}

}  // namespace colconv_kernels
