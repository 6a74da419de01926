// The variable-length codes of CAVLC slices (ITU-T H.264 clause 9.2): coeff_token, total_zeros
// and run_before as lookup tables, the two table readers, level_prefix, and the decoder of
// one residual block.
//
// A lookup entry is (length << 8) | symbol, where length counts the bits of the code left
// after the zeros a two-level lookup has already taken; 0xFFFF marks a bit pattern that is no
// code. A one-level table has 2^k entries indexed by the next k bits. A two-level table has
// Z + 1 rows of 2^k entries: row z (z < Z) serves the codes that begin with exactly z zeros and
// is indexed by the k bits that begin with their terminating one; row Z serves every code whose
// first Z bits are zero and is indexed by the k bits after them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "H264BitReader.h"

constexpr uint16_t kH264NoCode = 0xFFFF;
// Set in every result of a lookup that found a code, so that a code of length 0 after the
// zeros of its row with symbol 0 is told from a refused pattern (0).
constexpr uint32_t kH264VlcFound = 0x10000;

struct H264VlcTable {
  uint8_t twoLevel;  // 1 two-level, 0 one-level
  uint8_t zerosCap;  // Z (0 in a one-level table)
  int8_t indexBits;  // k
  const uint16_t* entries;
};

// A code of a standard table, as the characters '0' and '1', with its symbol.
struct H264VlcCode {
  const char* bits;
  uint8_t symbol;
};

// The shape (Z, k) of the coeff_token tables of nC 0 .. 7.
constexpr int kH264CoeffTokenZeros = 14;
constexpr int kH264CoeffTokenBits = 4;

struct H264CavlcTables {
  // coeff_token (Table 9-5): 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8, 8 <= nC, nC = -1 (chroma DC
  // 4:2:0), nC = -2 (chroma DC 4:2:2); symbol (TrailingOnes << 5) | TotalCoeff.
  H264VlcTable coeffToken[6];
  // total_zeros of 4x4 blocks by tzVlcIndex 1..15 (Tables 9-7, 9-8); entry 0 unused.
  H264VlcTable totalZeros4x4[16];
  // total_zeros of chroma DC blocks by tzVlcIndex: 4:2:0 1..3 (Table 9-9a), 4:2:2 1..7 (9-9b).
  H264VlcTable totalZerosDc420[4];
  H264VlcTable totalZerosDc422[8];
  // run_before by zerosLeft 1..6, and entry 7 for zerosLeft above 6 (Table 9-10).
  H264VlcTable runBefore[8];
  // run_before by min(zerosLeft, 7) and the next three bits: (length << 4) | run_before, from
  // runBefore[1..7]; row 0 unused. Every code of zerosLeft 1..6 has three bits or fewer; row 7
  // holds the three-bit codes of zerosLeft above 6 and 0 for the pattern 000, which begins
  // the longer ones (0001 .. 00000000001, run_before 7 .. 14: the count of zeros plus 4).
  uint8_t runBefore3[8][8];
  // total_zeros of 4:2:0 chroma DC blocks by tzVlcIndex 1..3 and the next three bits (no code
  // of Table 9-9a is longer): (length << 4) | total_zeros; row 0 unused.
  uint8_t chromaDcTotalZeros3[4][8];
  // total_zeros of 4x4 blocks by tzVlcIndex 1..15 and the next nine bits (the longest code
  // of Tables 9-7 and 9-8 has nine): (length << 4) | total_zeros; 0 (total_zeros 0, nothing
  // read) for a pattern that begins with no code, as the two-level tables read it; row 0
  // unused.
  uint8_t totalZeros9[16][512];
  // Levels whose level_prefix and suffix fit in the next eight bits, by a row and those bits:
  // rows 0..6 read with that suffixLength, rows 7 and 8 the first level after fewer than three
  // trailing ones (levelCode 2 up) with suffixLength 0 and 1. An entry holds the level in its
  // low byte (two's complement), the row of the next level (the suffixLength after this one)
  // in bits 8..10 and the code's length in bits 11..14; 0 where the code is longer.
  uint16_t levels8[9][256];
  // coeff_token of 0 <= nC < 8 (coeffToken[0..2]) and of 4:2:0 chroma DC (coeffToken[4], in
  // row 3) by the next eight bits where a code of eight bits or fewer begins there: (length
  // << 8) | symbol; 0 where the code is longer (the two-level tables read those; chroma DC
  // has none) or the pattern begins with no code.
  uint16_t coeffToken8[4][256];
};
constexpr int kH264TotalZerosLookBits = 9;
constexpr int kH264LevelLookBits = 8;
constexpr int kH264LevelBumpRows = 7;  // rows of first levels read 2 up begin here

// The tables, built from the code lists below when the program starts (before main).
extern const H264CavlcTables kH264CavlcTables;
inline const H264CavlcTables& h264_cavlc_tables() { return kH264CavlcTables; }

// The code lists the tables are built from (for the tests, which check them by construction).
// nClass: 0..5 as in H264CavlcTables::coeffToken; count is set to the number of codes.
const H264VlcCode* h264_coeff_token_codes(int nClass, int* count);
const H264VlcCode* h264_total_zeros_codes(int kind, int tzVlcIndex, int* count);  // kind 0 4x4,
    // 1 4:2:0, 2 4:2:2
const H264VlcCode* h264_run_before_codes(int zerosLeft, int* count);  // 7 for above 6

// Builds a lookup table from codes; false when a code does not fit the shape or two codes
// collide (the list is not prefix-free). `entries` has (Z + 1) << k (two-level) or 1 << k
// entries.
bool h264_build_vlc_table(const H264VlcCode* codes, int count, bool twoLevel, int zerosCap,
                          int indexBits, uint16_t* entries);

// Two-level lookup: the entry (length and symbol) with kH264VlcFound, 0 for a pattern that is
// no code.
[[gnu::always_inline]] inline uint32_t h264_cavlc_read_vlc2(H264BitReader* r, int zerosCap,
                                                            const uint16_t* entries,
                                                            int indexBits) {
  // The 32 bits or more of the reader's cache serve directly: Z + k is below 32 (k is 1 or
  // more in every table), and the low bit set keeps the count of zeros below 64 without a test.
  if (r->count < 32) r->refill();
  uint64_t bits = r->cache;
  int zeros = std::countl_zero(bits | 1);
  if (zeros > zerosCap) zeros = zerosCap;
  uint32_t index = uint32_t((bits << zeros) >> (64 - indexBits));
  uint32_t entry = entries[(uint32_t(zeros) << indexBits) + index];
  if (entry == kH264NoCode) return 0;
  r->consume(zeros + int(entry >> 8));
  return entry | kH264VlcFound;
}

// Either shape: a one-level table reads as a two-level one whose Z is 0 (its one row is
// indexed by the next k bits; the built tables hold zerosCap 0 then), so the table's shape
// takes no branch.
[[gnu::always_inline]] inline uint32_t h264_cavlc_read(H264BitReader* r, const H264VlcTable& t) {
  return h264_cavlc_read_vlc2(r, t.zerosCap, t.entries, t.indexBits);
}

// level_prefix: the leading zero bits, consumed with the one that ends them; 32 when 32 or
// more zeros follow (nothing is consumed then).
inline int32_t h264_cavlc_level_prefix(H264BitReader* r) {
  uint32_t bits = r->peek(32);
  if (bits == 0) return 32;
  int zeros = std::countl_zero(bits);
  r->consume(zeros + 1);
  return zeros;
}

// Block kinds of h264_cavlc_residual.
enum class H264ResidualKind : int32_t {
  kLumaDc = 0,      // Intra16x16 DC, 16 coefficients, no scale
  kLumaAc = 1,      // Intra16x16 AC, 15
  kLuma4x4 = 2,     // 16
  kChromaDc = 3,    // 4 (4:2:0) or 8 (4:2:2), no scale
  kChromaAc = 4,    // 15
  kLuma8x8Part = 5  // one of the four interleaved parts of an 8x8 block, 16, 8x8 rounding
};

// The suffixLength after a level by the one it was read with (clause 9.2.2.1): 0 becomes 1
// before the test; the length grows by one when the level's magnitude is above 3 << (length
// - 1), up to 6.
struct H264SuffixStep {
  int32_t from;   // the length the test starts from
  int32_t above;  // the magnitude it must exceed to grow
};
inline constexpr H264SuffixStep kH264SuffixSteps[7] = {{1, 3},  {1, 3},  {2, 6},         {3, 12},
                                                       {4, 24}, {5, 48}, {6, 0x7FFFFFFF}};

// The levels of three trailing ones by their sign bits (first in bit 2; 1: -1).
inline constexpr int32_t kH264TrailingLevels[8][3] = {{1, 1, 1},   {1, 1, -1},  {1, -1, 1},
                                                      {1, -1, -1}, {-1, 1, 1},  {-1, 1, -1},
                                                      {-1, -1, 1}, {-1, -1, -1}};

// One residual block after its coeff_token (clause 9.2.2 to 9.2.4). Each level is stored at
// coeffs[scan[position]]; with a scale table as ((scale[index] << qpPer) * level + 8) >> 4
// (+ 32 >> 6 for 8x8 parts), without one as the level. `scan` has 16 readable entries.
// Returns TotalCoeff, or -1 when a level cannot be read (level_prefix beyond 25).
int32_t h264_cavlc_residual(H264BitReader* r, uint32_t coeffToken, H264ResidualKind kind,
                            int32_t maxNumCoeff, int32_t chromaFormat, int32_t qpPer,
                            const uint8_t* scan, const int32_t* scale, int16_t* coeffs);

// run_before of zerosLeft above 6 where the next three bits are zero: 0001 .. 00000000001
// give 7 .. 14 (the code's zeros plus 4); 0, nothing read, where eleven zeros follow, as
// for any pattern that is no code.
inline int32_t h264_cavlc_long_run_before(H264BitReader* r) {
  uint32_t bits = r->peek(11);
  if (bits == 0) return 0;
  int32_t zeros = std::countl_zero(bits) - 21;
  r->consume(zeros + 1);
  return zeros + 4;
}

// Places the levels (highest frequency first) at their scan positions, reading run_before.
// The dequantisation runs in 32-bit unsigned arithmetic: the stored low 16 bits of
// ((scale << qpPer) * level + round) >> shift are the same as with a product of any width.
template <bool kScaled, int kShift>
[[gnu::always_inline]] inline void h264_cavlc_place_levels(H264BitReader* r, const int32_t* level,
                                                           int32_t totalCoeff, int32_t totalZeros,
                                                           int32_t qpPer, const uint8_t* scan,
                                                           const int32_t* scale, int16_t* coeffs) {
  const H264CavlcTables& t = h264_cavlc_tables();
  int32_t zerosLeft = totalZeros;
  int32_t position = (totalCoeff + totalZeros - 1) & 15;
  int k = 0;
  // A run_before follows each level but the last while zeros are left; once none are, the
  // remaining levels sit at the positions below one another.
  for (;; ++k) {
    int index = scan[position];
    uint32_t v = uint32_t(level[k]);
    if constexpr (kScaled)
      v = ((uint32_t(scale[index]) << qpPer) * v + (1u << (kShift - 1))) >> kShift;
    coeffs[index] = int16_t(uint16_t(v));
    if (k + 1 == totalCoeff) return;
    if (zerosLeft <= 0) break;
    int32_t run;
    uint32_t entry = t.runBefore3[zerosLeft > 6 ? 7 : zerosLeft][r->peek(3)];
    if (entry != 0) [[likely]] {
      r->consume(int(entry >> 4));
      run = int32_t(entry & 15);
    } else {
      run = h264_cavlc_long_run_before(r);
    }
    zerosLeft = (zerosLeft - run) & 15;
    position = (position - run - 1) & 15;
  }
  for (++k; k < totalCoeff; ++k) {
    position = (position - 1) & 15;
    int index = scan[position];
    uint32_t v = uint32_t(level[k]);
    if constexpr (kScaled)
      v = ((uint32_t(scale[index]) << qpPer) * v + (1u << (kShift - 1))) >> kShift;
    coeffs[index] = int16_t(uint16_t(v));
  }
}

// h264_cavlc_residual inline, for a caller that keeps the reader in a local copy over many
// blocks (TotalCoeff is 1 .. maxNumCoeff).
[[gnu::always_inline]] inline int32_t h264_cavlc_residual_block(
    H264BitReader* r, uint32_t coeffToken, H264ResidualKind kind, int32_t maxNumCoeff,
    int32_t chromaFormat, int32_t qpPer, const uint8_t* scan, const int32_t* scale,
    int16_t* coeffs) {
  const H264CavlcTables& t = h264_cavlc_tables();
  int32_t totalCoeff = int32_t(coeffToken & 31);
  int32_t trailingOnes = int32_t((coeffToken >> 5) & 3);
  int32_t level[16];
  int i = 0;
  if (trailingOnes > 0) {
    // One sign bit per trailing one (1: -1): the next three bits give all three levels, and
    // those beyond trailingOnes are read again below.
    std::memcpy(level, kH264TrailingLevels[r->peek(3)], sizeof kH264TrailingLevels[0]);
    r->consume(trailingOnes);
    i = trailingOnes;
  }
  // The row of `levels8` for the first level: its suffixLength (1 with more than ten
  // coefficients and fewer than three trailing ones), among the rows read 2 up after fewer than
  // three trailing ones; then the suffixLength each entry gives.
  int32_t row = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  if (trailingOnes < 3) row += kH264LevelBumpRows;
  for (; i < totalCoeff; ++i) {
    uint32_t entry = t.levels8[row][r->peek(kH264LevelLookBits)];
    if (entry != 0) [[likely]] {
      r->consume(int(entry >> 11));
      level[i] = int32_t(int8_t(uint8_t(entry)));
      row = int32_t((entry >> 8) & 7);
      continue;
    }
    int32_t suffixLength = row >= kH264LevelBumpRows ? row - kH264LevelBumpRows : row;
    int32_t levelCode;
    // level_prefix below 14 with its suffixLength-bit suffix (21 bits at most) from one look
    // at the next 32 bits.
    if (r->count < 32) r->refill();
    uint64_t bits = r->cache;
    int32_t zeros = std::countl_zero(bits | 1);
    if (zeros < 14) {
      // The prefix's one and the suffix read as one number, (1 << suffixLength) + suffix.
      int32_t length = zeros + 1 + suffixLength;
      uint32_t code = uint32_t(bits >> (64 - length));
      levelCode = int32_t((uint32_t(zeros - 1) << suffixLength) + code);
      r->consume(length);
    } else {
      int32_t prefix = h264_cavlc_level_prefix(r);
      if (prefix > 25) return -1;
      int32_t suffixSize = prefix >= 15                          ? prefix - 3
                           : (prefix == 14 && suffixLength == 0) ? 4
                                                                 : suffixLength;
      levelCode =
          ((prefix < 15 ? prefix : 15) << suffixLength) + int32_t(r->readUpTo32(suffixSize));
      if (prefix >= 15 && suffixLength == 0) levelCode += 15;
      if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    }
    if (row >= kH264LevelBumpRows) levelCode += 2;
    // levelCode 2k: k + 1; 2k + 1: -(k + 1) (the sign taken without a branch).
    int32_t magnitude = (levelCode + 2) >> 1;
    int32_t negative = -(levelCode & 1);
    level[i] = (magnitude ^ negative) - negative;
    // Clause 9.2.2.1: one step per level at most.
    const H264SuffixStep& step = kH264SuffixSteps[suffixLength];
    row = step.from + (magnitude > step.above ? 1 : 0);
  }
  int32_t totalZeros = 0;
  if (totalCoeff < maxNumCoeff) {
    if (kind == H264ResidualKind::kChromaDc) {
      if (chromaFormat == 2) {
        totalZeros = int32_t(h264_cavlc_read(r, t.totalZerosDc422[totalCoeff]) & 15);
      } else {
        uint32_t entry = t.chromaDcTotalZeros3[totalCoeff][r->peek(3)];
        r->consume(int(entry >> 4));
        totalZeros = int32_t(entry & 15);
      }
    } else {
      uint32_t entry = t.totalZeros9[totalCoeff][r->peek(kH264TotalZerosLookBits)];
      r->consume(int(entry >> 4));
      totalZeros = int32_t(entry & 15);
    }
  }
  if (!scale) {
    h264_cavlc_place_levels<false, 4>(r, level, totalCoeff, totalZeros, qpPer, scan, scale, coeffs);
  } else if (kind == H264ResidualKind::kLuma8x8Part) {
    h264_cavlc_place_levels<true, 6>(r, level, totalCoeff, totalZeros, qpPer, scan, scale, coeffs);
  } else {
    h264_cavlc_place_levels<true, 4>(r, level, totalCoeff, totalZeros, qpPer, scan, scale, coeffs);
  }
  return totalCoeff;
}
