// The tables of ISO/IEC 13818-2: the variable-length codes of Annex B (B.1 to B.15) as the
// standard lists them, the scans of 7.3 (figures 7-2 and 7-3), the default intra matrix of
// 6.3.11 and the non-linear quantiser scale of table 7-6. Matrices and scans are in raster
// order (element 8 x row + column).
#pragma once

#include <array>
#include <cstdint>

#include "VlcLookup.h"

namespace mpv {

// Macroblock type bits.
enum MbType : uint16_t {
  kMbIntra = 0x1,
  kMbPattern = 0x2,
  kMbBackward = 0x4,
  kMbForward = 0x8,
  kMbQuant = 0x10,
};

inline constexpr int16_t kRunEndOfBlock = 64;
inline constexpr int16_t kRunEscape = 65;
inline constexpr int16_t kIncrementEscape = 0x40;    // macroblock_escape: add 33
inline constexpr int16_t kIncrementStuffing = 0x41;  // macroblock_stuffing

// clang-format off

// Table B.1 macroblock_address_increment: {increment or escape/stuffing}.
inline constexpr std::array<VlcCode, 35> kB1Codes = {{
    {"1", 1}, {"011", 2}, {"010", 3}, {"0011", 4}, {"0010", 5}, {"0001 1", 6}, {"0001 0", 7},
    {"0000 111", 8}, {"0000 110", 9}, {"0000 1011", 10}, {"0000 1010", 11}, {"0000 1001", 12},
    {"0000 1000", 13}, {"0000 0111", 14}, {"0000 0110", 15}, {"0000 0101 11", 16},
    {"0000 0101 10", 17}, {"0000 0101 01", 18}, {"0000 0101 00", 19}, {"0000 0100 11", 20},
    {"0000 0100 10", 21}, {"0000 0100 011", 22}, {"0000 0100 010", 23}, {"0000 0100 001", 24},
    {"0000 0100 000", 25}, {"0000 0011 111", 26}, {"0000 0011 110", 27}, {"0000 0011 101", 28},
    {"0000 0011 100", 29}, {"0000 0011 011", 30}, {"0000 0011 010", 31}, {"0000 0011 001", 32},
    {"0000 0011 000", 33}, {"0000 0001 111", kIncrementStuffing},
    {"0000 0001 000", kIncrementEscape},
}};

// Tables B.2 to B.4 macroblock_type in I, P and B pictures: {type bits}.
inline constexpr std::array<VlcCode, 2> kB2Codes = {{
    {"1", kMbIntra}, {"01", kMbIntra | kMbQuant},
}};
inline constexpr std::array<VlcCode, 7> kB3Codes = {{
    {"1", kMbForward | kMbPattern}, {"01", kMbPattern}, {"001", kMbForward},
    {"0001 1", kMbIntra}, {"0001 0", kMbQuant | kMbForward | kMbPattern},
    {"0000 1", kMbQuant | kMbPattern}, {"0000 01", kMbQuant | kMbIntra},
}};
inline constexpr std::array<VlcCode, 11> kB4Codes = {{
    {"10", kMbForward | kMbBackward}, {"11", kMbForward | kMbBackward | kMbPattern},
    {"010", kMbBackward}, {"011", kMbBackward | kMbPattern}, {"0010", kMbForward},
    {"0011", kMbForward | kMbPattern}, {"0001 1", kMbIntra},
    {"0001 0", kMbQuant | kMbForward | kMbBackward | kMbPattern},
    {"0000 11", kMbQuant | kMbForward | kMbPattern},
    {"0000 10", kMbQuant | kMbBackward | kMbPattern}, {"0000 01", kMbQuant | kMbIntra},
}};

// Table B.9 coded_block_pattern: {pattern}.
inline constexpr std::array<VlcCode, 64> kB9Codes = {{
    {"111", 60}, {"1101", 4}, {"1100", 8}, {"1011", 16}, {"1010", 32},
    {"1001 1", 12}, {"1001 0", 48}, {"1000 1", 20}, {"1000 0", 40}, {"0111 1", 28},
    {"0111 0", 44}, {"0110 1", 52}, {"0110 0", 56}, {"0101 1", 1}, {"0101 0", 61},
    {"0100 1", 2}, {"0100 0", 62}, {"0011 11", 24}, {"0011 10", 36}, {"0011 01", 3},
    {"0011 00", 63}, {"0010 111", 5}, {"0010 110", 9}, {"0010 101", 17}, {"0010 100", 33},
    {"0010 011", 6}, {"0010 010", 10}, {"0010 001", 18}, {"0010 000", 34},
    {"0001 1111", 7}, {"0001 1110", 11}, {"0001 1101", 19}, {"0001 1100", 35},
    {"0001 1011", 13}, {"0001 1010", 49}, {"0001 1001", 21}, {"0001 1000", 41},
    {"0001 0111", 14}, {"0001 0110", 50}, {"0001 0101", 22}, {"0001 0100", 42},
    {"0001 0011", 15}, {"0001 0010", 51}, {"0001 0001", 23}, {"0001 0000", 43},
    {"0000 1111", 25}, {"0000 1110", 37}, {"0000 1101", 26}, {"0000 1100", 38},
    {"0000 1011", 29}, {"0000 1010", 45}, {"0000 1001", 53}, {"0000 1000", 57},
    {"0000 0111", 30}, {"0000 0110", 46}, {"0000 0101", 54}, {"0000 0100", 58},
    {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55}, {"0000 0010 0", 59},
    {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0},
}};

// Table B.10 motion_code, without its sign bit: {magnitude}.
inline constexpr std::array<VlcCode, 17> kB10Codes = {{
    {"1", 0}, {"01", 1}, {"001", 2}, {"0001", 3}, {"0000 11", 4}, {"0000 101", 5},
    {"0000 100", 6}, {"0000 011", 7}, {"0000 0101 1", 8}, {"0000 0101 0", 9},
    {"0000 0100 1", 10}, {"0000 0100 01", 11}, {"0000 0100 00", 12}, {"0000 0011 11", 13},
    {"0000 0011 10", 14}, {"0000 0011 01", 15}, {"0000 0011 00", 16},
}};

// Tables B.12 and B.13 dct_dc_size_luminance and dct_dc_size_chrominance: {size}.
inline constexpr std::array<VlcCode, 12> kB12Codes = {{
    {"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4}, {"1110", 5}, {"1111 0", 6},
    {"1111 10", 7}, {"1111 110", 8}, {"1111 1110", 9}, {"1111 1111 0", 10}, {"1111 1111 1", 11},
}};
inline constexpr std::array<VlcCode, 12> kB13Codes = {{
    {"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}, {"1111 0", 5}, {"1111 10", 6},
    {"1111 110", 7}, {"1111 1110", 8}, {"1111 1111 0", 9}, {"1111 1111 10", 10},
    {"1111 1111 11", 11},
}};

// Table B.14 DCT coefficients table zero, without the sign bit: {run, level}; run 64 is
// end_of_block, 65 escape. The short code "1" of a non-intra block's first coefficient (run 0,
// level 1) is read by the caller before the table.
inline constexpr std::array<VlcCode, 113> kB14Codes = {{
    {"10", kRunEndOfBlock}, {"11", 0, 1}, {"011", 1, 1}, {"0100", 0, 2}, {"0101", 2, 1},
    {"0010 1", 0, 3}, {"0011 1", 3, 1}, {"0011 0", 4, 1}, {"0001 10", 1, 2}, {"0001 11", 5, 1},
    {"0001 01", 6, 1}, {"0001 00", 7, 1}, {"0000 110", 0, 4}, {"0000 100", 2, 2},
    {"0000 111", 8, 1}, {"0000 101", 9, 1}, {"0000 01", kRunEscape},
    {"0010 0110", 0, 5}, {"0010 0001", 0, 6}, {"0010 0101", 1, 3}, {"0010 0100", 3, 2},
    {"0010 0111", 10, 1}, {"0010 0011", 11, 1}, {"0010 0010", 12, 1}, {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7}, {"0000 0011 00", 1, 4}, {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2}, {"0000 0010 01", 5, 2}, {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1}, {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8}, {"0000 0001 1000", 0, 9}, {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11}, {"0000 0001 1011", 1, 5}, {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3}, {"0000 0001 0010", 4, 3}, {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2}, {"0000 0001 0001", 8, 2}, {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1}, {"0000 0001 1001", 19, 1}, {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12}, {"0000 0000 1100 1", 0, 13}, {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15}, {"0000 0000 1011 0", 1, 6}, {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5}, {"0000 0000 1001 1", 3, 4}, {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2}, {"0000 0000 1000 0", 10, 2}, {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1}, {"0000 0000 1110 1", 24, 1}, {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16}, {"0000 0000 0111 10", 0, 17}, {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19}, {"0000 0000 0110 11", 0, 20}, {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22}, {"0000 0000 0110 00", 0, 23}, {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25}, {"0000 0000 0101 01", 0, 26}, {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28}, {"0000 0000 0100 10", 0, 29}, {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32}, {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34}, {"0000 0000 0010 101", 0, 35},
    {"0000 0000 0010 100", 0, 36}, {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38}, {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40}, {"0000 0000 0011 111", 1, 8},
    {"0000 0000 0011 110", 1, 9}, {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11}, {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13}, {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15}, {"0000 0000 0001 0010", 1, 16},
    {"0000 0000 0001 0001", 1, 17}, {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3}, {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2}, {"0000 0000 0001 1000", 13, 2},
    {"0000 0000 0001 0111", 14, 2}, {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2}, {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1}, {"0000 0000 0001 1101", 29, 1},
    {"0000 0000 0001 1100", 30, 1}, {"0000 0000 0001 1011", 31, 1},
}};

// Table B.15 DCT coefficients table one (intra blocks with intra_vlc_format 1), without the
// sign bit: {run, level}. Its own codes are those up to 10 bits; its codes of 12 bits and more
// are those of table zero, less the ones whose run and level table one codes shorter.
inline constexpr std::array<VlcCode, 43> kB15OwnCodes = {{
    {"10", 0, 1}, {"010", 1, 1}, {"110", 0, 2}, {"0110", kRunEndOfBlock}, {"0111", 0, 3},
    {"0010 1", 2, 1}, {"0011 0", 1, 2}, {"0011 1", 3, 1}, {"1110 0", 0, 4}, {"1110 1", 0, 5},
    {"0001 00", 0, 7}, {"0001 01", 0, 6}, {"0001 10", 4, 1}, {"0001 11", 5, 1},
    {"0000 01", kRunEscape},
    {"0000 100", 7, 1}, {"0000 101", 8, 1}, {"0000 110", 6, 1}, {"0000 111", 2, 2},
    {"1111 000", 9, 1}, {"1111 001", 1, 3}, {"1111 010", 10, 1}, {"1111 011", 0, 8},
    {"1111 100", 0, 9},
    {"0010 0000", 1, 5}, {"0010 0001", 11, 1}, {"0010 0010", 0, 11}, {"0010 0011", 0, 10},
    {"0010 0100", 13, 1}, {"0010 0101", 12, 1}, {"0010 0110", 3, 2}, {"0010 0111", 1, 4},
    {"1111 1010", 0, 12}, {"1111 1011", 0, 13}, {"1111 1100", 2, 3}, {"1111 1101", 4, 2},
    {"1111 1110", 0, 14}, {"1111 1111", 0, 15},
    {"0000 0010 0", 5, 2}, {"0000 0010 1", 14, 1}, {"0000 0011 1", 15, 1},
    {"0000 0011 00", 2, 4}, {"0000 0011 01", 16, 1},
}};

// The codes of table one: its own, then table zero's of 12 bits and more whose run and level
// it does not code already. A count other than `Total` stops the build.
template <size_t Total, size_t Own, size_t Zero>
constexpr std::array<VlcCode, Total> tableOneCodes(const std::array<VlcCode, Own>& own,
                                                   const std::array<VlcCode, Zero>& zero) {
  std::array<VlcCode, Total> codes{};
  size_t n = 0;
  for (const VlcCode& c : own) codes[n++] = c;
  for (const VlcCode& c : zero) {
    if (vlcLength(c.bits) < 12) continue;
    bool coded = false;
    for (const VlcCode& o : own) coded = coded || (o.first == c.first && o.second == c.second);
    if (coded) continue;
    if (n == Total) throw "table one has more codes than stated";
    codes[n++] = c;
  }
  if (n != Total) throw "table one has fewer codes than stated";
  return codes;
}
inline constexpr auto kB15Codes = tableOneCodes<113>(kB15OwnCodes, kB14Codes);

// The lookups, with the thresholds of each table.
inline constexpr auto kB1 = buildVlc<2, 122 + 88>({{{0x0C000000u, 7}, {0x01000000u, 11}}}, kB1Codes);
inline constexpr auto kB2 = buildVlc<1, 3>({{{0x40000000u, 2}}}, kB2Codes);
inline constexpr auto kB3 = buildVlc<1, 63>({{{0x04000000u, 6}}}, kB3Codes);
inline constexpr auto kB4 = buildVlc<1, 63>({{{0x04000000u, 6}}}, kB4Codes);
inline constexpr auto kB9 = buildVlc<3, 24 + 60 + 7>(
    {{{0x40000000u, 5}, {0x04000000u, 8}, {0x00800000u, 9}}}, kB9Codes);
inline constexpr auto kB10 = buildVlc<2, 61 + 36>(
    {{{0x0C000000u, 6}, {0x03000000u, 10}}}, kB10Codes);
inline constexpr auto kB12 = buildVlc<2, 16 + 31>({{{0xF8000000u, 9}, {0, 5}}}, kB12Codes);
inline constexpr auto kB13 = buildVlc<2, 32 + 31>({{{0xF8000000u, 10}, {0, 5}}}, kB13Codes);
inline constexpr auto kB14 = buildVlc<8, 12 + 60 + 8 + 16 * 5>(
    {{{0x40000000u, 4}, {0x04000000u, 8}, {0x02000000u, 10}, {0x01000000u, 12},
      {0x00800000u, 13}, {0x00400000u, 14}, {0x00200000u, 15}, {0x00100000u, 16}}},
    kB14Codes);
inline constexpr auto kB15 = buildVlc<7, 252 + 8 + 16 * 5>(
    {{{0x04000000u, 8}, {0x02000000u, 10}, {0x01000000u, 12}, {0x00800000u, 13},
      {0x00400000u, 14}, {0x00200000u, 15}, {0x00100000u, 16}}},
    kB15Codes);
// The coefficient tables' short codes (all but the rare ones) in one look-up.
inline constexpr int kCoefficientFastBits = 10;
inline constexpr auto kB14Fast = compactVlc(buildVlcFastPath<kCoefficientFastBits>(kB14));
inline constexpr auto kB15Fast = compactVlc(buildVlcFastPath<kCoefficientFastBits>(kB15));
// A non-intra block's first coefficient (7.2.2.1): there '1s' is run 0, level 1 (the code of
// end of block and '11s' do not occur), the rest of table B.14 as it stands.
constexpr std::array<VlcCompactEntry, kB14Fast.size()> firstCoefficientB14() {
  auto table = kB14Fast;
  for (size_t prefix = table.size() / 2; prefix < table.size(); ++prefix) table[prefix] = {0, 1, 1, 0};
  return table;
}
inline constexpr auto kB14FirstFast = firstCoefficientB14();
// The long codes (11 to 16 bits, all of them after six leading zeros) in a second one: windows
// below 1 << 26, indexed by the ten bits after the zeros.
inline constexpr int kCoefficientLeadingZeros = 6;
inline constexpr int kCoefficientLongBits = 10;
inline constexpr auto kB14Long =
    compactVlc(buildVlcLeadingZeroPath<kCoefficientLeadingZeros, kCoefficientLongBits>(kB14));
inline constexpr auto kB15Long =
    compactVlc(buildVlcLeadingZeroPath<kCoefficientLeadingZeros, kCoefficientLongBits>(kB15));

// Every window from 1 << 26 up (fast-path index 16 and above) starts with a code of at most
// kCoefficientFastBits bits: the two look-ups together decide every window.
template <size_t N>
constexpr bool fastPathCoversEveryWindowAboveTheZeros(const std::array<VlcCompactEntry, N>& fast) {
  for (size_t prefix = size_t{1} << (kCoefficientFastBits - kCoefficientLeadingZeros);
       prefix < N; ++prefix)
    if (fast[prefix].length == 0) return false;
  return true;
}
static_assert(fastPathCoversEveryWindowAboveTheZeros(kB14Fast));
static_assert(fastPathCoversEveryWindowAboveTheZeros(kB15Fast));
static_assert(fastPathCoversEveryWindowAboveTheZeros(kB14FirstFast));

// The entry of a coefficient window (next bit in the most significant position): the fast
// look-up's (`fast`, or a block's first coefficient's), else, the window below 1 << 26, the long
// codes' (`longCodes`). Length 0: an invalid code.
[[gnu::always_inline]] inline VlcCompactEntry coefficientEntry(const VlcCompactEntry* fast,
                                                               const VlcCompactEntry* longCodes,
                                                               uint32_t window) {
  const VlcCompactEntry quick = fast[window >> (32 - kCoefficientFastBits)];
  if (__builtin_expect(quick.length != 0, 1)) return quick;
  return longCodes[window >> (32 - kCoefficientLeadingZeros - kCoefficientLongBits)];
}

// Figure 7-2 (zigzag) and figure 7-3 (alternate): the raster position of scan index n.
inline constexpr uint8_t kZigzagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
inline constexpr uint8_t kAlternateScan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// 6.3.11: the default intra quantiser matrix.
inline constexpr uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83};

// Table 7-6: quantiser_scale for q_scale_type 1, by quantiser_scale_code.
inline constexpr uint8_t kNonLinearQuantiserScale[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// clang-format on

}  // namespace mpv
