// The macroblock-layer syntax elements of CABAC slices (ITU-T H.264 clauses 9.3.2 and 9.3.3.1):
// binarisations and context selection over the slice decoder's neighbour records and grids.
#pragma once

#include <cstdint>

#include "H264SliceDecoder.h"

// Residual block categories (ctxBlockCat of Table 9-42).
enum class H264CabacBlockCat : int32_t {
  kLumaDc = 0,
  kLumaAc = 1,
  kLuma4x4 = 2,
  kChromaDc = 3,
  kChromaAc = 4,
  kLuma8x8 = 5,
};

// A run of 1 bins longer than the element's value range allows: the slice is abandoned.
constexpr int32_t kH264CabacRunTooLong = -1;

// mb_skip_flag (ctxIdx 11..13 in P, 24..26 in B slices).
int32_t h264_cabac_decode_mb_skip_flag(H264SliceDecoder* d, bool bSlice);
// mb_field_decoding_flag (ctxIdx 70..72) from the pairs left of and above the current pair.
int32_t h264_cabac_decode_mb_field_flag(H264SliceDecoder* d);

// mb_type numbered as Tables 7-11, 7-13 and 7-14 for the slice type (`sliceKind`, slice_type
// % 5): I 0..25, P 0..4 and 5 + I type, B 0..22 and 23 + I type.
int32_t h264_cabac_mb_type(H264SliceDecoder* d, int32_t sliceKind);
// The I type (0 I_NxN, 1..24 I_16x16, 25 I_PCM) with ctxIdxOffset 3, 17 or 32; `neighbours`
// selects the form of I slices, whose first bin depends on A and B.
int32_t h264_cabac_mb_type_intra(H264SliceDecoder* d, int32_t ctxOffset, bool neighbours);
// Intra 4x4 or 8x8 prediction modes into the mode grid and intra_chroma_pred_mode; false when a
// mode above 8 results.
bool h264_cabac_intra_modes(H264SliceDecoder* d);
// sub_mb_type of the four 8x8 blocks of P_8x8 (0..3) and B_8x8 (0..12).
void h264_cabac_sub_mb_types(H264SliceDecoder* d, bool bSlice, int32_t types[4]);
int32_t h264_cabac_transform_8x8_flag(H264SliceDecoder* d);
// coded_block_pattern: luma in bits 0..3, chroma (0..2) x 16.
int32_t h264_cabac_cbp(H264SliceDecoder* d);
// ref_idx of the partition whose first 4x4 block is `block`; kH264CabacRunTooLong above 31.
int32_t h264_cabac_ref_idx(H264SliceDecoder* d, int list, int block);
// mvd of the partition whose first 4x4 block is `block`; false when a suffix runs too long.
bool h264_cabac_mvd(H264SliceDecoder* d, int list, int block, int16_t mvd[2]);
// mb_qp_delta; kH264InvalidCode when the run exceeds the quantiser's range.
int32_t h264_cabac_mb_qp_delta(H264SliceDecoder* d);
// One residual block after its coded_block_flag with context `codedCtx` (none: -1), decoded
// on the same registers: the coefficients at coeffs[scan[i]] for scan positions 0..last,
// dequantised with `scale` (none: the levels); the number of coefficients (0 when the flag is
// 0: a coded block has one at least), or kH264CabacRunTooLong. One function for each kind of
// significance contexts: by position, by the 8x8 tables, by pairs (4:2:2 chroma DC); one set
// for any x86-64 processor and one for processors with BMI2 (`H264CabacEngine::bmi2`).
using H264CabacBlockFn = int32_t (*)(H264SliceDecoder* d, int32_t codedCtx, H264CabacBlockCat cat,
                                     int32_t last, int32_t qpDiv6, const uint8_t* scan,
                                     const int32_t* scale, int16_t* coeffs);
struct H264CabacBlockFns {
  H264CabacBlockFn byPosition, luma8x8, chromaDc422;
};
extern const H264CabacBlockFns kH264CabacBlockFns[2];
// Whether the BMI2 set may run: the kernel level allows AVX2 (4) and the processor has BMI2.
bool h264_cabac_bmi2_usable(int32_t kernelLevel);

// The block of category `cat` by its kind (inline, so that a constant category picks the
// function at the call). The coded_block_flag is decided here: a block without coefficients
// costs no call.
inline int32_t h264_cabac_coded_residual(H264SliceDecoder* d, int32_t codedCtx,
                                         H264CabacBlockCat cat, int32_t last, int32_t qpDiv6,
                                         const uint8_t* scan, const int32_t* scale,
                                         int16_t* coeffs) {
  if (codedCtx >= 0) {
    if (!h264_cabac_decode_decision(&d->cabac, codedCtx)) return 0;
    codedCtx = -1;
  }
  const H264CabacBlockFns& fns = kH264CabacBlockFns[d->cabac.bmi2];
  if (cat == H264CabacBlockCat::kLuma8x8)
    return fns.luma8x8(d, codedCtx, cat, last, qpDiv6, scan, scale, coeffs);
  if (cat == H264CabacBlockCat::kChromaDc && d->chromaFormat == 2)
    return fns.chromaDc422(d, codedCtx, cat, last, qpDiv6, scan, scale, coeffs);
  return fns.byPosition(d, codedCtx, cat, last, qpDiv6, scan, scale, coeffs);
}
// The same without a coded_block_flag.
inline int32_t h264_cabac_residual(H264SliceDecoder* d, H264CabacBlockCat cat, int32_t last,
                                   int32_t qpDiv6, const uint8_t* scan, const int32_t* scale,
                                   int16_t* coeffs) {
  return h264_cabac_coded_residual(d, -1, cat, last, qpDiv6, scan, scale, coeffs);
}


// Table 9-43: ctxIdxInc of significant_coeff_flag (frame, field) and of
// last_significant_coeff_flag by scan position 0..62 of an 8x8 block (entry 63 pads the row).
extern const uint8_t kH264Sig8x8CtxInc[2][64];
extern const uint8_t kH264Last8x8CtxInc[64];

// The CABAC macroblock decoder: 0 unusable macroblock, 1 more follow, 2 the last one.
int32_t h264_cabac_decode_mb(H264SliceDecoder* d);
