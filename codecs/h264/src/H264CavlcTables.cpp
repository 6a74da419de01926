// CAVLC code tables (ITU-T H.264 Tables 9-5, 9-7, 9-8, 9-9a, 9-9b and 9-10) and the residual
// block decoder of clause 9.2.
#include "H264CavlcTables.h"

#include <bit>
#include <cstring>
#include <iterator>

namespace {

// Symbol of a coeff_token code.
constexpr uint8_t ct(int trailingOnes, int totalCoeff) {
  return uint8_t((trailingOnes << 5) | totalCoeff);
}

// Table 9-5, the codes of each nC column, row by row (TotalCoeff 0..16), in the order
// TrailingOnes 0..3 within a row.
// clang-format off
const H264VlcCode kCoeffToken0[] = {  // 0 <= nC < 2
  {"1", ct(0, 0)},
  {"000101", ct(0, 1)}, {"01", ct(1, 1)},
  {"00000111", ct(0, 2)}, {"000100", ct(1, 2)}, {"001", ct(2, 2)},
  {"000000111", ct(0, 3)}, {"00000110", ct(1, 3)}, {"0000101", ct(2, 3)}, {"00011", ct(3, 3)},
  {"0000000111", ct(0, 4)}, {"000000110", ct(1, 4)}, {"00000101", ct(2, 4)}, {"000011", ct(3, 4)},
  {"00000000111", ct(0, 5)}, {"0000000110", ct(1, 5)}, {"000000101", ct(2, 5)}, {"0000100", ct(3, 5)},
  {"0000000001111", ct(0, 6)}, {"00000000110", ct(1, 6)}, {"0000000101", ct(2, 6)}, {"00000100", ct(3, 6)},
  {"0000000001011", ct(0, 7)}, {"0000000001110", ct(1, 7)}, {"00000000101", ct(2, 7)}, {"000000100", ct(3, 7)},
  {"0000000001000", ct(0, 8)}, {"0000000001010", ct(1, 8)}, {"0000000001101", ct(2, 8)}, {"0000000100", ct(3, 8)},
  {"00000000001111", ct(0, 9)}, {"00000000001110", ct(1, 9)}, {"0000000001001", ct(2, 9)}, {"00000000100", ct(3, 9)},
  {"00000000001011", ct(0, 10)}, {"00000000001010", ct(1, 10)}, {"00000000001101", ct(2, 10)}, {"0000000001100", ct(3, 10)},
  {"000000000001111", ct(0, 11)}, {"000000000001110", ct(1, 11)}, {"00000000001001", ct(2, 11)}, {"00000000001100", ct(3, 11)},
  {"000000000001011", ct(0, 12)}, {"000000000001010", ct(1, 12)}, {"000000000001101", ct(2, 12)}, {"00000000001000", ct(3, 12)},
  {"0000000000001111", ct(0, 13)}, {"000000000000001", ct(1, 13)}, {"000000000001001", ct(2, 13)}, {"000000000001100", ct(3, 13)},
  {"0000000000001011", ct(0, 14)}, {"0000000000001110", ct(1, 14)}, {"0000000000001101", ct(2, 14)}, {"000000000001000", ct(3, 14)},
  {"0000000000000111", ct(0, 15)}, {"0000000000001010", ct(1, 15)}, {"0000000000001001", ct(2, 15)}, {"0000000000001100", ct(3, 15)},
  {"0000000000000100", ct(0, 16)}, {"0000000000000110", ct(1, 16)}, {"0000000000000101", ct(2, 16)}, {"0000000000001000", ct(3, 16)},
};
const H264VlcCode kCoeffToken2[] = {  // 2 <= nC < 4
  {"11", ct(0, 0)},
  {"001011", ct(0, 1)}, {"10", ct(1, 1)},
  {"000111", ct(0, 2)}, {"00111", ct(1, 2)}, {"011", ct(2, 2)},
  {"0000111", ct(0, 3)}, {"001010", ct(1, 3)}, {"001001", ct(2, 3)}, {"0101", ct(3, 3)},
  {"00000111", ct(0, 4)}, {"000110", ct(1, 4)}, {"000101", ct(2, 4)}, {"0100", ct(3, 4)},
  {"00000100", ct(0, 5)}, {"0000110", ct(1, 5)}, {"0000101", ct(2, 5)}, {"00110", ct(3, 5)},
  {"000000111", ct(0, 6)}, {"00000110", ct(1, 6)}, {"00000101", ct(2, 6)}, {"001000", ct(3, 6)},
  {"00000001111", ct(0, 7)}, {"000000110", ct(1, 7)}, {"000000101", ct(2, 7)}, {"000100", ct(3, 7)},
  {"00000001011", ct(0, 8)}, {"00000001110", ct(1, 8)}, {"00000001101", ct(2, 8)}, {"0000100", ct(3, 8)},
  {"000000001111", ct(0, 9)}, {"00000001010", ct(1, 9)}, {"00000001001", ct(2, 9)}, {"000000100", ct(3, 9)},
  {"000000001011", ct(0, 10)}, {"000000001110", ct(1, 10)}, {"000000001101", ct(2, 10)}, {"00000001100", ct(3, 10)},
  {"000000001000", ct(0, 11)}, {"000000001010", ct(1, 11)}, {"000000001001", ct(2, 11)}, {"00000001000", ct(3, 11)},
  {"0000000001111", ct(0, 12)}, {"0000000001110", ct(1, 12)}, {"0000000001101", ct(2, 12)}, {"000000001100", ct(3, 12)},
  {"0000000001011", ct(0, 13)}, {"0000000001010", ct(1, 13)}, {"0000000001001", ct(2, 13)}, {"0000000001100", ct(3, 13)},
  {"0000000000111", ct(0, 14)}, {"00000000001011", ct(1, 14)}, {"0000000000110", ct(2, 14)}, {"0000000001000", ct(3, 14)},
  {"00000000001001", ct(0, 15)}, {"00000000001000", ct(1, 15)}, {"00000000001010", ct(2, 15)}, {"0000000000001", ct(3, 15)},
  {"00000000000111", ct(0, 16)}, {"00000000000110", ct(1, 16)}, {"00000000000101", ct(2, 16)}, {"00000000000100", ct(3, 16)},
};
const H264VlcCode kCoeffToken4[] = {  // 4 <= nC < 8
  {"1111", ct(0, 0)},
  {"001111", ct(0, 1)}, {"1110", ct(1, 1)},
  {"001011", ct(0, 2)}, {"01111", ct(1, 2)}, {"1101", ct(2, 2)},
  {"001000", ct(0, 3)}, {"01100", ct(1, 3)}, {"01110", ct(2, 3)}, {"1100", ct(3, 3)},
  {"0001111", ct(0, 4)}, {"01010", ct(1, 4)}, {"01011", ct(2, 4)}, {"1011", ct(3, 4)},
  {"0001011", ct(0, 5)}, {"01000", ct(1, 5)}, {"01001", ct(2, 5)}, {"1010", ct(3, 5)},
  {"0001001", ct(0, 6)}, {"001110", ct(1, 6)}, {"001101", ct(2, 6)}, {"1001", ct(3, 6)},
  {"0001000", ct(0, 7)}, {"001010", ct(1, 7)}, {"001001", ct(2, 7)}, {"1000", ct(3, 7)},
  {"00001111", ct(0, 8)}, {"0001110", ct(1, 8)}, {"0001101", ct(2, 8)}, {"01101", ct(3, 8)},
  {"00001011", ct(0, 9)}, {"00001110", ct(1, 9)}, {"0001010", ct(2, 9)}, {"001100", ct(3, 9)},
  {"000001111", ct(0, 10)}, {"00001010", ct(1, 10)}, {"00001101", ct(2, 10)}, {"0001100", ct(3, 10)},
  {"000001011", ct(0, 11)}, {"000001110", ct(1, 11)}, {"00001001", ct(2, 11)}, {"00001100", ct(3, 11)},
  {"000001000", ct(0, 12)}, {"000001010", ct(1, 12)}, {"000001101", ct(2, 12)}, {"00001000", ct(3, 12)},
  {"0000001101", ct(0, 13)}, {"000000111", ct(1, 13)}, {"000001001", ct(2, 13)}, {"000001100", ct(3, 13)},
  {"0000001001", ct(0, 14)}, {"0000001100", ct(1, 14)}, {"0000001011", ct(2, 14)}, {"0000001010", ct(3, 14)},
  {"0000000101", ct(0, 15)}, {"0000001000", ct(1, 15)}, {"0000000111", ct(2, 15)}, {"0000000110", ct(3, 15)},
  {"0000000001", ct(0, 16)}, {"0000000100", ct(1, 16)}, {"0000000011", ct(2, 16)}, {"0000000010", ct(3, 16)},
};
const H264VlcCode kCoeffTokenDc420[] = {  // nC = -1
  {"01", ct(0, 0)},
  {"000111", ct(0, 1)}, {"1", ct(1, 1)},
  {"000100", ct(0, 2)}, {"000110", ct(1, 2)}, {"001", ct(2, 2)},
  {"000011", ct(0, 3)}, {"0000011", ct(1, 3)}, {"0000010", ct(2, 3)}, {"000101", ct(3, 3)},
  {"000010", ct(0, 4)}, {"00000011", ct(1, 4)}, {"00000010", ct(2, 4)}, {"0000000", ct(3, 4)},
};
const H264VlcCode kCoeffTokenDc422[] = {  // nC = -2
  {"1", ct(0, 0)},
  {"0001111", ct(0, 1)}, {"01", ct(1, 1)},
  {"0001110", ct(0, 2)}, {"0001101", ct(1, 2)}, {"001", ct(2, 2)},
  {"000000111", ct(0, 3)}, {"0001100", ct(1, 3)}, {"0001011", ct(2, 3)}, {"00001", ct(3, 3)},
  {"000000110", ct(0, 4)}, {"000000101", ct(1, 4)}, {"0001010", ct(2, 4)}, {"000001", ct(3, 4)},
  {"0000000111", ct(0, 5)}, {"0000000110", ct(1, 5)}, {"000000100", ct(2, 5)}, {"0001001", ct(3, 5)},
  {"00000000111", ct(0, 6)}, {"00000000110", ct(1, 6)}, {"0000000101", ct(2, 6)}, {"0001000", ct(3, 6)},
  {"000000000111", ct(0, 7)}, {"000000000110", ct(1, 7)}, {"00000000101", ct(2, 7)}, {"0000000100", ct(3, 7)},
  {"0000000000111", ct(0, 8)}, {"000000000101", ct(1, 8)}, {"000000000100", ct(2, 8)}, {"00000000100", ct(3, 8)},
};

// total_zeros of 4x4 blocks (Tables 9-7 and 9-8): for each tzVlcIndex the codes of
// total_zeros 0, 1, 2, ...
const char* const kTotalZeros4x4[16][16] = {
  {},
  {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010", "00000011", "00000010", "000000011", "000000010", "000000001"},
  {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011", "000010", "000001", "000000"},
  {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001", "00001", "000000"},
  {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001", "00000"},
  {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
  {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
  {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
  {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
  {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
  {"00001", "00000", "001", "11", "10", "01", "0001"},
  {"0000", "0001", "001", "010", "1", "011"},
  {"0000", "0001", "01", "1", "001"},
  {"000", "001", "1", "01"},
  {"00", "01", "1"},
  {"0", "1"},
};
// total_zeros of chroma DC blocks: 4:2:0 (Table 9-9a) and 4:2:2 (Table 9-9b).
const char* const kTotalZerosDc420[4][4] = {
  {}, {"1", "01", "001", "000"}, {"1", "01", "00"}, {"1", "0"},
};
const char* const kTotalZerosDc422[8][8] = {
  {},
  {"1", "010", "011", "0010", "0011", "0001", "00001", "00000"},
  {"000", "01", "001", "100", "101", "110", "111"},
  {"000", "001", "01", "10", "110", "111"},
  {"110", "00", "01", "10", "111"},
  {"00", "01", "10", "11"},
  {"00", "01", "1"},
  {"0", "1"},
};
// run_before (Table 9-10) for zerosLeft 1..6 and above 6: the codes of run_before 0, 1, ...
const char* const kRunBefore[8][15] = {
  {},
  {"1", "0"},
  {"1", "01", "00"},
  {"11", "10", "01", "00"},
  {"11", "10", "01", "001", "000"},
  {"11", "10", "011", "010", "001", "000"},
  {"11", "000", "001", "011", "010", "101", "100"},
  {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001", "000000001", "0000000001", "00000000001"},
};
// clang-format on

// coeff_token for 8 <= nC: the 6-bit code xxxxyy with xxxx = TotalCoeff - 1 and yy =
// TrailingOnes, and 000011 for no coefficients (Table 9-5, last column).
struct FixedCoeffToken {
  H264VlcCode codes[63];
  char bits[63][7];
  int count = 0;
  FixedCoeffToken() {
    auto add = [&](uint32_t v, uint8_t symbol) {
      for (int b = 0; b < 6; ++b) bits[count][b] = char('0' + ((v >> (5 - b)) & 1));
      bits[count][6] = 0;
      codes[count] = {bits[count], symbol};
      ++count;
    };
    add(3, ct(0, 0));
    for (int tc = 1; tc <= 16; ++tc)
      for (int t1 = 0; t1 <= 3 && t1 <= tc; ++t1) add(uint32_t(((tc - 1) << 2) | t1), ct(t1, tc));
  }
};

// Code lists given as strings indexed by symbol.
struct SymbolCodes {
  H264VlcCode codes[16];
  int count = 0;
};

SymbolCodes fromStrings(const char* const* strings, int n) {
  SymbolCodes s;
  for (int i = 0; i < n && strings[i]; ++i) s.codes[s.count++] = {strings[i], uint8_t(i)};
  return s;
}

struct Lists {
  FixedCoeffToken fixed;
  SymbolCodes totalZeros[3][16];
  SymbolCodes runBefore[8];
  Lists() {
    for (int t = 1; t < 16; ++t) totalZeros[0][t] = fromStrings(kTotalZeros4x4[t], 16);
    for (int t = 1; t < 4; ++t) totalZeros[1][t] = fromStrings(kTotalZerosDc420[t], 4);
    for (int t = 1; t < 8; ++t) totalZeros[2][t] = fromStrings(kTotalZerosDc422[t], 8);
    for (int z = 1; z < 8; ++z) runBefore[z] = fromStrings(kRunBefore[z], 15);
  }
};

const Lists& lists() {
  static const Lists l;
  return l;
}

// Shapes of the lookup tables: two-level flag, Z, k.
struct Shape {
  bool twoLevel;
  int zerosCap;
  int indexBits;
};
// The three tables of nC below 8 share one shape (kH264CoeffTokenZeros, kH264CoeffTokenBits),
// so that their reader takes it as constants.
constexpr Shape kCoeffTokenShapes[6] = {{true, kH264CoeffTokenZeros, kH264CoeffTokenBits},
                                        {true, kH264CoeffTokenZeros, kH264CoeffTokenBits},
                                        {true, kH264CoeffTokenZeros, kH264CoeffTokenBits},
                                        {false, 0, 6},
                                        {true, 7, 3},
                                        {true, 10, 4}};
constexpr Shape kTotalZerosShapes[16] = {
    {},           {true, 8, 2},  {true, 6, 3},  {true, 6, 3}, {false, 0, 5}, {false, 0, 5},
    {true, 6, 3}, {true, 6, 3},  {true, 6, 2},  {true, 6, 2}, {true, 5, 2},  {false, 0, 4},
    {true, 4, 1}, {false, 0, 3}, {false, 0, 2}, {false, 0, 1}};
constexpr Shape kTotalZerosDc420Shapes[4] = {{}, {false, 0, 3}, {false, 0, 2}, {false, 0, 1}};
constexpr Shape kTotalZerosDc422Shapes[8] = {{},
                                             {true, 5, 2},
                                             {false, 0, 3},
                                             {false, 0, 3},
                                             {false, 0, 3},
                                             {false, 0, 2},
                                             {false, 0, 2},
                                             {false, 0, 1}};
constexpr Shape kRunBeforeShapes[8] = {{},
                                       {false, 0, 1},
                                       {false, 0, 2},
                                       {false, 0, 2},
                                       {false, 0, 3},
                                       {false, 0, 3},
                                       {false, 0, 3},
                                       {true, 10, 3}};

int entriesOf(const Shape& s) {
  return s.twoLevel ? (s.zerosCap + 1) << s.indexBits : 1 << s.indexBits;
}

// Storage for every lookup table: the largest is coeff_token 0 <= nC < 2 with 15 rows of 16.
constexpr int kStorage = 4096;

struct Built {
  H264CavlcTables tables{};
  uint16_t storage[kStorage];
  int used = 0;
  bool ok = true;

  H264VlcTable make(const H264VlcCode* codes, int count, const Shape& s) {
    int n = entriesOf(s);
    uint16_t* e = storage + used;
    used += n;
    if (used > kStorage) {
      ok = false;
      used -= n;
      static uint16_t none[64];
      std::memset(none, 0xFF, sizeof none);
      return {0, 0, 1, none};
    }
    ok = h264_build_vlc_table(codes, count, s.twoLevel, s.zerosCap, s.indexBits, e) && ok;
    return {uint8_t(s.twoLevel ? 1 : 0), uint8_t(s.twoLevel ? s.zerosCap : 0), int8_t(s.indexBits),
            e};
  }

  // A row of three-bit lookups, (length << 4) | symbol, from a list whose codes have three
  // bits or fewer; with `longCodes`, codes beginning 000 may be longer and leave that pattern 0.
  void fillThreeBits(const SymbolCodes& list, bool longCodes, uint8_t* row) {
    for (int c = 0; c < list.count; ++c) {
      const char* bits = list.codes[c].bits;
      int length = int(std::strlen(bits));
      if (length > 3) {
        ok = ok && longCodes && std::strncmp(bits, "000", 3) == 0;
        continue;
      }
      uint32_t code = 0;
      for (int b = 0; b < length; ++b) code = (code << 1) | uint32_t(bits[b] - '0');
      int free = 3 - length;
      for (uint32_t tail = 0; tail < (1u << free); ++tail) {
        uint8_t& entry = row[(code << free) | tail];
        if (entry != 0) ok = false;
        entry = uint8_t((length << 4) | list.codes[c].symbol);
      }
    }
    for (uint32_t bits = longCodes ? 1 : 0; bits < 8; ++bits) ok = ok && row[bits] != 0;
  }

  Built() {
    for (int c = 0; c < 6; ++c) {
      int count = 0;
      const H264VlcCode* codes = h264_coeff_token_codes(c, &count);
      tables.coeffToken[c] = make(codes, count, kCoeffTokenShapes[c]);
    }
    const Lists& l = lists();
    tables.totalZeros4x4[0] = tables.coeffToken[0];
    for (int t = 1; t < 16; ++t)
      tables.totalZeros4x4[t] =
          make(l.totalZeros[0][t].codes, l.totalZeros[0][t].count, kTotalZerosShapes[t]);
    tables.totalZerosDc420[0] = tables.coeffToken[0];
    for (int t = 1; t < 4; ++t)
      tables.totalZerosDc420[t] =
          make(l.totalZeros[1][t].codes, l.totalZeros[1][t].count, kTotalZerosDc420Shapes[t]);
    tables.totalZerosDc422[0] = tables.coeffToken[0];
    for (int t = 1; t < 8; ++t)
      tables.totalZerosDc422[t] =
          make(l.totalZeros[2][t].codes, l.totalZeros[2][t].count, kTotalZerosDc422Shapes[t]);
    tables.runBefore[0] = tables.coeffToken[0];
    for (int z = 1; z < 8; ++z)
      tables.runBefore[z] = make(l.runBefore[z].codes, l.runBefore[z].count, kRunBeforeShapes[z]);
    std::memset(tables.runBefore3, 0, sizeof tables.runBefore3);
    std::memset(tables.chromaDcTotalZeros3, 0, sizeof tables.chromaDcTotalZeros3);
    for (int z = 1; z <= 7; ++z) fillThreeBits(l.runBefore[z], z == 7, tables.runBefore3[z]);
    for (int t = 1; t < 4; ++t)
      fillThreeBits(l.totalZeros[1][t], false, tables.chromaDcTotalZeros3[t]);
    std::memset(tables.totalZeros9, 0, sizeof tables.totalZeros9);
    for (int t = 1; t < 16; ++t) {
      const SymbolCodes& list = l.totalZeros[0][t];
      for (int c = 0; c < list.count; ++c) {
        int length = int(std::strlen(list.codes[c].bits));
        if (length < 1 || length > kH264TotalZerosLookBits) {
          ok = false;
          continue;
        }
        uint32_t code = 0;
        for (int b = 0; b < length; ++b) code = (code << 1) | uint32_t(list.codes[c].bits[b] - '0');
        int free = kH264TotalZerosLookBits - length;
        for (uint32_t rest = 0; rest < (1u << free); ++rest) {
          uint8_t& entry = tables.totalZeros9[t][(code << free) | rest];
          if (entry != 0) ok = false;  // two codes share a pattern
          entry = uint8_t((length << 4) | list.codes[c].symbol);
        }
      }
    }
    std::memset(tables.coeffToken8, 0, sizeof tables.coeffToken8);
    for (int row = 0; row < 4; ++row) {
      int c = row < 3 ? row : 4;
      int count = 0;
      const H264VlcCode* codes = h264_coeff_token_codes(c, &count);
      for (int k = 0; k < count; ++k) {
        int length = int(std::strlen(codes[k].bits));
        if (length > 8) continue;
        uint32_t code = 0;
        for (int b = 0; b < length; ++b) code = (code << 1) | uint32_t(codes[k].bits[b] - '0');
        int free = 8 - length;
        for (uint32_t rest = 0; rest < (1u << free); ++rest) {
          uint16_t& entry = tables.coeffToken8[row][(code << free) | rest];
          if (entry != 0) ok = false;  // two codes share a pattern
          entry = uint16_t((length << 8) | codes[k].symbol);
        }
      }
    }
    // The short levels of clause 9.2.2.1: level_prefix zeros, a one, suffixLength bits of
    // suffix (level_prefix 14 and up have longer or other suffixes and never fit).
    std::memset(tables.levels8, 0, sizeof tables.levels8);
    for (int row = 0; row < kH264LevelBumpRows + 2; ++row) {
      int suffixLength = row >= kH264LevelBumpRows ? row - kH264LevelBumpRows : row;
      for (uint32_t bits = 1; bits < (1u << kH264LevelLookBits); ++bits) {
        int prefix = std::countl_zero(bits) - (32 - kH264LevelLookBits);
        int length = prefix + 1 + suffixLength;
        if (length > kH264LevelLookBits) continue;
        int32_t suffix =
            int32_t(bits >> (kH264LevelLookBits - length)) & ((1 << suffixLength) - 1);
        int32_t levelCode = (prefix << suffixLength) + suffix;
        if (row >= kH264LevelBumpRows) levelCode += 2;
        int32_t magnitude = (levelCode + 2) >> 1;
        int32_t level = levelCode & 1 ? -magnitude : magnitude;
        const H264SuffixStep& step = kH264SuffixSteps[suffixLength];
        int next = step.from + (magnitude > step.above ? 1 : 0);
        tables.levels8[row][bits] =
            uint16_t((length << 11) | (next << 8) | (uint32_t(level) & 0xFF));
      }
    }
  }
};

const Built& built() {
  static const Built b;
  return b;
}

}  // namespace

// Built during static initialisation, so no decoding thread races the first use.
const H264CavlcTables kH264CavlcTables = built().tables;

const H264VlcCode* h264_coeff_token_codes(int nClass, int* count) {
  switch (nClass) {
    case 0: *count = int(std::size(kCoeffToken0)); return kCoeffToken0;
    case 1: *count = int(std::size(kCoeffToken2)); return kCoeffToken2;
    case 2: *count = int(std::size(kCoeffToken4)); return kCoeffToken4;
    case 3: *count = lists().fixed.count; return lists().fixed.codes;
    case 4: *count = int(std::size(kCoeffTokenDc420)); return kCoeffTokenDc420;
    case 5: *count = int(std::size(kCoeffTokenDc422)); return kCoeffTokenDc422;
    default: *count = 0; return nullptr;
  }
}

const H264VlcCode* h264_total_zeros_codes(int kind, int tzVlcIndex, int* count) {
  int limit = kind == 0 ? 15 : kind == 1 ? 3 : 7;
  if (kind < 0 || kind > 2 || tzVlcIndex < 1 || tzVlcIndex > limit) {
    *count = 0;
    return nullptr;
  }
  const SymbolCodes& s = lists().totalZeros[kind][tzVlcIndex];
  *count = s.count;
  return s.codes;
}

const H264VlcCode* h264_run_before_codes(int zerosLeft, int* count) {
  if (zerosLeft < 1 || zerosLeft > 7) {
    *count = 0;
    return nullptr;
  }
  const SymbolCodes& s = lists().runBefore[zerosLeft];
  *count = s.count;
  return s.codes;
}

bool h264_build_vlc_table(const H264VlcCode* codes, int count, bool twoLevel, int zerosCap,
                          int indexBits, uint16_t* entries) {
  int n = twoLevel ? (zerosCap + 1) << indexBits : 1 << indexBits;
  for (int i = 0; i < n; ++i) entries[i] = kH264NoCode;
  bool ok = true;
  for (int c = 0; c < count; ++c) {
    const char* bits = codes[c].bits;
    int length = int(std::strlen(bits));
    int zeros = 0;
    while (zeros < length && bits[zeros] == '0') ++zeros;
    int row = 0;
    int from = 0;  // first bit of the index
    if (twoLevel) {
      row = zeros < zerosCap ? zeros : zerosCap;
      from = row;
    }
    int rest = length - from;
    if (rest < 0 || rest > indexBits || (twoLevel && zeros == length && zeros < zerosCap)) {
      ok = false;
      continue;
    }
    uint32_t prefix = 0;
    for (int b = from; b < length; ++b) prefix = (prefix << 1) | uint32_t(bits[b] - '0');
    int freeBits = indexBits - rest;
    for (uint32_t tail = 0; tail < (1u << freeBits); ++tail) {
      uint32_t index = (uint32_t(row) << indexBits) | (prefix << freeBits) | tail;
      if (entries[index] != kH264NoCode) ok = false;
      entries[index] = uint16_t((rest << 8) | codes[c].symbol);
    }
  }
  return ok;
}

int32_t h264_cavlc_residual(H264BitReader* r, uint32_t coeffToken, H264ResidualKind kind,
                            int32_t maxNumCoeff, int32_t chromaFormat, int32_t qpPer,
                            const uint8_t* scan, const int32_t* scale, int16_t* coeffs) {
  if ((coeffToken & 31) == 0) return 0;
  if (int32_t(coeffToken & 31) > maxNumCoeff) return -1;
  // The reader in a local copy for the block: the coefficient stores cannot be taken to change
  // it, so its registers stay in machine registers.
  H264BitReader local = *r;
  int32_t n = h264_cavlc_residual_block(&local, coeffToken, kind, maxNumCoeff, chromaFormat, qpPer,
                                        scan, scale, coeffs);
  *r = local;
  return n;
}
