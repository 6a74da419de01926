// Chroma motion-compensated prediction, plain level: bilinear interpolation of both chroma
// planes of a partition in one call (ITU-T H.264 clause 8.4.2.2.2).
#pragma once

#include <array>
#include <cstdint>

// The bilinear weights of one eighth-sample position, each as eight equal 16-bit copies so that
// a SIMD kernel loads a whole field as one vector; the plain kernels read the first copy.
// a weights the sample at (x, y), b the one at (x + 1, y), c (x, y + 1), d (x + 1, y + 1).
struct alignas(16) ChromaWeights {
  uint16_t a[8];
  uint16_t b[8];
  uint16_t c[8];
  uint16_t d[8];
};
static_assert(sizeof(ChromaWeights) == 64);

// 4:2:0: the record for (xFracC, yFracC) in eighths at index xFracC + 8·yFracC; the weights
// sum to 64.
extern const std::array<ChromaWeights, 64> h264_chroma_weights_420;
// 4:2:2 records for the SIMD kernels that take the vertical fraction in quarters: index
// xFrac + 8·yFrac with xFrac in eighths and yFrac in quarters; the weights sum to 32. The plain
// kernels below always use the 4:2:0 records.
extern const std::array<ChromaWeights, 32> h264_chroma_weights_422;

// (dstCb, dstCr, srcCb, srcCr, srcStride, rows, weights): destinations with rows 64 bytes apart;
// each source is read over width + 1 columns and rows + 1 rows. Each sample is
// (A·s00 + B·s10 + C·s01 + D·s11 + 32) >> 6; the avg forms store (d + v + 1) >> 1.
void h264_chroma_put8_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                        int32_t srcStride, int32_t rows, const ChromaWeights* weights);
void h264_chroma_put4_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                        int32_t srcStride, int32_t rows, const ChromaWeights* weights);
void h264_chroma_put2_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                        int32_t srcStride, int32_t rows, const ChromaWeights* weights);
void h264_chroma_avg8_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                        int32_t srcStride, int32_t rows, const ChromaWeights* weights);
void h264_chroma_avg4_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                        int32_t srcStride, int32_t rows, const ChromaWeights* weights);
void h264_chroma_avg2_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                        int32_t srcStride, int32_t rows, const ChromaWeights* weights);
