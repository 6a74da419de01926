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

// ---- SIMD levels -------------------------------------------------------------------------------
// The same arguments and results. Level 1 (_mmxext) works on 4 samples per vector operation,
// level 2 (_sse2) on 8, both planes of a 4- or 2-wide block together. Each call picks its path
// from the record: a copy when A is the full weight, a two-tap filter when D is 0 (widths 8
// and 4), else the four-tap formula. Heights: 4 or 8 at width 8 (the 4:2:2 sets: multiples of
// 4), even heights at widths 4 and 2.
// clang-format off
#define H264_CHROMA_DECL(name)                                                                  \
  void name(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,       \
            int32_t srcStride, int32_t rows, const ChromaWeights* weights);
#define H264_CHROMA_XY_DECL(name)                                                               \
  void name(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,       \
            int32_t srcStride, int32_t rows, int32_t xFrac, int32_t yFrac);
#define H264_CHROMA_SET_DECL(DECL, prefix, level)                                               \
  DECL(prefix##_put8_##level) DECL(prefix##_put4_##level) DECL(prefix##_put2_##level)           \
  DECL(prefix##_avg8_##level) DECL(prefix##_avg4_##level) DECL(prefix##_avg2_##level)
// clang-format on

// 4:2:0 records (weights summing to 64, (sum + 32) >> 6): the table's members of levels 1, 2.
H264_CHROMA_SET_DECL(H264_CHROMA_DECL, h264_chroma, mmxext)
H264_CHROMA_SET_DECL(H264_CHROMA_DECL, h264_chroma, sse2)
// Level 3 (SSSE3, also level 4's members of widths 4 and 2): the same records as byte-pair
// multiply-adds.
H264_CHROMA_SET_DECL(H264_CHROMA_DECL, h264_chroma, ssse3)
// Level 4 (AVX2): the 8-wide members, both planes a register; narrower blocks keep level 3's.
H264_CHROMA_DECL(h264_chroma_put8_avx2)
H264_CHROMA_DECL(h264_chroma_avg8_avx2)
// 4:2:2 records of h264_chroma_weights_422 (xFrac in eighths, yFrac in quarters, weights
// summing to 32, (sum + 16) >> 5); heights 4 to 16. In no table: a 4:2:2 decoder at level 1 or 2
// takes the member of the same level, mode and width in place of the table's.
H264_CHROMA_SET_DECL(H264_CHROMA_DECL, h264_chroma422, mmxext)
H264_CHROMA_SET_DECL(H264_CHROMA_DECL, h264_chroma422, sse2)
// Position forms of level 1: the fractions in place of a record (4:2:0 both in eighths; 4:2:2
// xFrac in eighths and yFrac in quarters); the kernel derives the weights of the records above.
H264_CHROMA_SET_DECL(H264_CHROMA_XY_DECL, h264_chroma_xy, mmxext)
H264_CHROMA_SET_DECL(H264_CHROMA_XY_DECL, h264_chroma422_xy, mmxext)

#undef H264_CHROMA_SET_DECL
#undef H264_CHROMA_XY_DECL
#undef H264_CHROMA_DECL
