// Read-only tables of the macroblock layer: scans, the coded_block_pattern mapping, the
// macroblock type descriptors and the chroma quantiser mapping.
#pragma once

#include <cstdint>

// Scans of 4x4 blocks by scan index. The transposed scans name the position 4 * x + y (x the
// column, y the row) of the coefficient layout of the transforms; the raster scans 4 * y + x,
// for transform-bypass macroblocks, whose residual is the coefficients in raster order. Each
// has 32 entries: AC blocks use them from index 1, and positions are masked to 0..15, so 16
// entries stay readable from either start.
struct H264Scan4x4 {
  uint8_t pos[32];
};
extern const H264Scan4x4 kH264ScanFrame4x4;  // zig-zag (Table 8-12), transposed
extern const H264Scan4x4 kH264ScanField4x4;  // field scan (Table 8-13), transposed
extern const H264Scan4x4 kH264ScanFrame4x4Raster;
extern const H264Scan4x4 kH264ScanField4x4Raster;
// 8x8 scans (Table 8-14) as the four interleaved parts CAVLC reads: entry i of part k is the
// position of scan index 4i + k; transposed (8 * x + y) and raster (8 * y + x).
struct H264Scan8x8Parts {
  uint8_t part[4][16];
};
extern const H264Scan8x8Parts kH264ScanFrame8x8Parts;
extern const H264Scan8x8Parts kH264ScanField8x8Parts;
extern const H264Scan8x8Parts kH264ScanFrame8x8PartsRaster;
extern const H264Scan8x8Parts kH264ScanField8x8PartsRaster;
// The 8x8 scans by scan index: raster position (8 * y + x).
struct H264Scan8x8 {
  uint8_t raster[64];
};
extern const H264Scan8x8 kH264ZigZag8x8;
extern const H264Scan8x8 kH264Field8x8;
// Chroma DC of 4:2:0: scan index to block (padded to 16).
extern const uint8_t kH264ChromaDcScan[16];

// Table 9-4: coded_block_pattern by codeNum for Intra_4x4/Intra_8x8 (column 0) and Inter
// (column 1), for chroma_format_idc 1 or 2 (48 codes) and for 0 or 3 (16 codes).
extern const uint8_t kH264CbpChroma[2][48];
extern const uint8_t kH264CbpMono[2][16];

// Table 8-15: QP_C for qPI 0..51 (qPI below 30 maps to itself).
extern const uint8_t kH264ChromaQp[52];

// An I macroblock type (Table 7-11): flags, Intra16x16 mode (decoder numbering: 0 DC,
// 1 horizontal, 2 vertical, 3 plane; 255 none) and cbp (I_16x16 only).
struct H264IMbType {
  uint32_t flags;
  uint8_t mode;
  uint8_t cbp;
};
extern const H264IMbType kH264IMbTypes[26];

// P and B macroblock and sub-macroblock types (Tables 7-13, 7-14, 7-17, 7-18): flags and
// partition count.
struct H264InterMbType {
  uint32_t flags;
  uint8_t parts;
};
extern const H264InterMbType kH264PMbTypes[5];
extern const H264InterMbType kH264BMbTypes[23];
extern const H264InterMbType kH264PSubMbTypes[4];
extern const H264InterMbType kH264BSubMbTypes[13];
