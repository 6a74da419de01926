// The scaling matrices in force for a picture: the lists of the SPS and PPS with the default
// lists of ITU-T H.264 Tables 7-3 and 7-4, the fall-back rules of Table 7-2 and the flat
// value 16 where no matrix is sent. Lists are in the bitstream's (zig-zag) order.
#pragma once

#include <cstdint>

struct H264Pps;
struct H264Sps;

// Table 7-3 (4x4) and Table 7-4 (8x8), index idx of the zig-zag scan.
extern const uint8_t kH264Default4x4Intra[16];
extern const uint8_t kH264Default4x4Inter[16];
extern const uint8_t kH264Default8x8Intra[64];
extern const uint8_t kH264Default8x8Inter[64];

// Lists 0-5: 4x4 Intra Y, Cb, Cr, Inter Y, Cb, Cr. Lists 6-11 (here list8x8[0..5]): 8x8 Intra
// Y, Inter Y, Intra Cb, Inter Cb, Intra Cr, Inter Cr.
struct H264ScalingMatrices {
  int32_t list4x4[6][16];
  int32_t list8x8[6][64];
};

// The matrices of the sequence alone (`pps` null) or of a picture under `sps` and `pps`.
void h264_resolve_scaling_lists(const H264Sps* sps, const H264Pps* pps, H264ScalingMatrices* out);
