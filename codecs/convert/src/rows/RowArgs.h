// Argument records of the row primitives. A primitive only reads its record, so a kernel fills
// one record per job and moves its row pointers between calls.
#pragma once

#include <cstdint>

// One row of planar 4:2:2-sampled YUV and the destination row of a conversion or packing.
// For 8-bit rows the count is the width in pixels; the 16-bit packers read 16-bit samples and
// take their own count (Y210/Y216: 16-bit values of the output row, twice the width; v210: the
// width).
struct ColconvRowArgs {
  const uint8_t* luma;
  const uint8_t* u;  // Cb, one sample per pixel pair
  const uint8_t* v;  // Cr, one sample per pixel pair
  uint8_t* dst;
  int32_t count;
};

// Two luma rows that share one row of each chroma plane (the two rows of a 4:2:0 chroma row in
// mode 0), and their destination rows; 8-bit rows, the count the width in pixels.
struct ColconvRowPairArgs {
  const uint8_t* luma[2];
  const uint8_t* u;
  const uint8_t* v;
  uint8_t* dst[2];
  int32_t count;
};

// Copy (count in bytes) and depth reduction (count in samples).
struct ColconvPlaneRowArgs {
  const uint8_t* src;
  uint8_t* dst;
  int32_t count;
};

// Two-row averages of one plane and chroma downsampling.
struct ColconvLineArgs {
  const uint8_t* a;
  const uint8_t* b;
  uint8_t* dst;
  int32_t count;
};

// Two-row averages of the three planes; chroma rows hold width / 2 samples.
struct ColconvLine3Args {
  const uint8_t* lumaA;
  const uint8_t* lumaB;
  const uint8_t* firstA;
  const uint8_t* firstB;
  const uint8_t* secondA;
  const uint8_t* secondB;
  uint8_t* dstLuma;
  uint8_t* dstFirst;
  uint8_t* dstSecond;
  int32_t width;
};

// Four-tap (-1, 5, 5, -1) / 8 filter of one plane: rows 0 and 3 are the outer taps.
struct ColconvTapArgs {
  const uint8_t* row[4];
  uint8_t* dst;
  int32_t count;
};

// The four-tap filter over the three planes.
struct ColconvTap3Args {
  const uint8_t* luma[4];
  const uint8_t* first[4];
  const uint8_t* second[4];
  uint8_t* dstLuma;
  uint8_t* dstFirst;
  uint8_t* dstSecond;
  int32_t width;
};

// Weights of the six-tap chroma upsampler: slot k holds eight equal copies of the weight of
// row k. Rows 0, 2, 3 and 5 are added, rows 1 and 4 subtracted.
struct alignas(16) ColconvUpsampleWeights {
  uint16_t slot[6][8];
};

struct ColconvUpsampleArgs {
  const uint8_t* first[6];
  const uint8_t* second[6];
  const ColconvUpsampleWeights* weights;
  uint8_t* dstFirst;
  uint8_t* dstSecond;
  int32_t width;  // luma pixels; every chroma row holds width / 2 samples
};
