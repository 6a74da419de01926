// Tables of the macroblock layer (ITU-T H.264 Tables 7-11, 7-13, 7-14, 7-17, 7-18, 8-12 to
// 8-15 and 9-4).
#include "H264MbTables.h"

#include "H264MbFlags.h"

namespace {

// Table 8-12 (zig-zag) and 8-13 (field) as raster positions 4 * y + x.
constexpr uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kField4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

constexpr H264Scan4x4 makeScan4x4(const uint8_t* raster, bool transpose) {
  H264Scan4x4 s{};
  for (int i = 0; i < 32; ++i) {
    // Entries beyond 16 repeat the scan from its start; only broken streams reach them.
    uint8_t r = raster[i & 15];
    s.pos[i] = transpose ? uint8_t(4 * (r & 3) + (r >> 2)) : r;
  }
  return s;
}

// Table 8-14: the 8x8 field scan as raster positions 8 * y + x.
constexpr H264Scan8x8 kField8x8 = {
    {0,  8,  16, 1,  9,  24, 32, 17, 2, 25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
     4,  19, 34, 42, 50, 58, 27, 12, 5, 20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
     29, 14, 22, 37, 45, 53, 61, 30, 7, 15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63}};

// The 8x8 zig-zag of Table 8-14, built by walking the anti-diagonals: even diagonals run up
// and to the right, odd ones down and to the left.
constexpr H264Scan8x8 makeZigZag8x8() {
  H264Scan8x8 z{};
  int n = 0;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      int x = (d & 1) ? d - i : i;
      int y = d - x;
      if (x < 8 && y < 8) z.raster[n++] = uint8_t(8 * y + x);
    }
  }
  return z;
}

constexpr H264Scan8x8Parts makeParts(const H264Scan8x8& scan, bool transpose) {
  H264Scan8x8Parts r{};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 16; ++i) {
      uint8_t raster = scan.raster[4 * i + k];
      r.part[k][i] = transpose ? uint8_t(8 * (raster & 7) + (raster >> 3)) : raster;
    }
  }
  return r;
}

constexpr uint32_t kI16 = kMbI16x16;
// Intra16x16PredMode (Table 7-11) in the decoder's numbering: vertical 2, horizontal 1, DC 0,
// plane 3.
constexpr uint8_t kI16Mode[4] = {2, 1, 0, 3};

constexpr H264IMbType i16(int t) {
  int k = t - 1;
  return {kI16, kI16Mode[k % 4], uint8_t(16 * ((k / 4) % 3) + (t >= 13 ? 15 : 0))};
}

}  // namespace

const H264Scan4x4 kH264ScanFrame4x4 = makeScan4x4(kZigZag4x4, true);
const H264Scan4x4 kH264ScanField4x4 = makeScan4x4(kField4x4, true);
const H264Scan4x4 kH264ScanFrame4x4Raster = makeScan4x4(kZigZag4x4, false);
const H264Scan4x4 kH264ScanField4x4Raster = makeScan4x4(kField4x4, false);
const H264Scan8x8 kH264ZigZag8x8 = makeZigZag8x8();
const H264Scan8x8 kH264Field8x8 = kField8x8;
const H264Scan8x8Parts kH264ScanFrame8x8Parts = makeParts(makeZigZag8x8(), true);
const H264Scan8x8Parts kH264ScanField8x8Parts = makeParts(kField8x8, true);
const H264Scan8x8Parts kH264ScanFrame8x8PartsRaster = makeParts(makeZigZag8x8(), false);
const H264Scan8x8Parts kH264ScanField8x8PartsRaster = makeParts(kField8x8, false);
const uint8_t kH264ChromaDcScan[16] = {0, 1, 2, 3};

// Table 9-4.
const uint8_t kH264CbpChroma[2][48] = {
    {47, 31, 15, 0,  23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3,  5,  10, 12, 19, 21, 26,
     28, 35, 37, 42, 44, 1,  2,  4,  8, 17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41},
    {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
     14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
     17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41}};
const uint8_t kH264CbpMono[2][16] = {{15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9},
                                     {0, 1, 2, 4, 8, 3, 5, 10, 12, 15, 7, 11, 13, 14, 6, 9}};

// Table 8-15.
const uint8_t kH264ChromaQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                   13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                   26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                                   35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// Table 7-11: I_NxN, I_16x16_<mode>_<chroma>_<luma> 1..24, I_PCM.
const H264IMbType kH264IMbTypes[26] = {{kMbINxN, 255, 0},
                                       i16(1),
                                       i16(2),
                                       i16(3),
                                       i16(4),
                                       i16(5),
                                       i16(6),
                                       i16(7),
                                       i16(8),
                                       i16(9),
                                       i16(10),
                                       i16(11),
                                       i16(12),
                                       i16(13),
                                       i16(14),
                                       i16(15),
                                       i16(16),
                                       i16(17),
                                       i16(18),
                                       i16(19),
                                       i16(20),
                                       i16(21),
                                       i16(22),
                                       i16(23),
                                       i16(24),
                                       {kMbIPcm, 255, 47}};

// Table 7-13: P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16, P_8x8, P_8x8ref0.
const H264InterMbType kH264PMbTypes[5] = {{0x88, 1}, {0x190, 2}, {0x1A0, 2}, {0xC0, 4}, {0x8C0, 4}};
// Table 7-14: B_Direct_16x16, then the 16x16, 16x8 / 8x16 pairs and B_8x8.
const H264InterMbType kH264BMbTypes[23] = {
    {0x2000, 255}, {0x88, 1},  {0x208, 1}, {0x288, 1}, {0x190, 2}, {0x1A0, 2},
    {0x610, 2},    {0x620, 2}, {0x490, 2}, {0x4A0, 2}, {0x310, 2}, {0x320, 2},
    {0x590, 2},    {0x5A0, 2}, {0x710, 2}, {0x720, 2}, {0x390, 2}, {0x3A0, 2},
    {0x690, 2},    {0x6A0, 2}, {0x790, 2}, {0x7A0, 2}, {0x7C0, 4}};
// Table 7-17: P_L0_8x8, P_L0_8x4, P_L0_4x8, P_L0_4x4.
const H264InterMbType kH264PSubMbTypes[4] = {{0x88, 1}, {0x90, 2}, {0xA0, 2}, {0xC0, 4}};
// Table 7-18: B_Direct_8x8, then L0, L1, Bi of 8x8, L0 / L1 of 8x4 and 4x8, Bi 8x4 / 4x8,
// L0 / L1 / Bi 4x4.
const H264InterMbType kH264BSubMbTypes[13] = {
    {0x2000, 4}, {0x88, 1},  {0x208, 1}, {0x288, 1}, {0x90, 2},  {0xA0, 2}, {0x210, 2},
    {0x220, 2},  {0x290, 2}, {0x2A0, 2}, {0xC0, 4},  {0x240, 4}, {0x2C0, 4}};
