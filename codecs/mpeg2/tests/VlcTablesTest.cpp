// The tables of ISO/IEC 13818-2 by construction: every code word of tables B.1 to B.15 decodes
// through the lookup arrays and thresholds to its entry, whatever bits follow it; every window
// no code word starts is reported invalid; the scans are the zigzag walk and a permutation, and
// the default intra matrix and non-linear scale hold their listed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "Mpeg2Tables.h"

namespace {

using namespace mpv;

template <class Lookup, size_t Codes>
void checkTable(const char* name, const Lookup& table, const std::array<VlcCode, Codes>& codes) {
  std::mt19937 rng(13818);
  // Each code word, with random bits after it, decodes to its entry.
  for (const VlcCode& c : codes) {
    const int length = vlcLength(c.bits);
    for (int k = 0; k < 16; ++k) {
      const uint32_t tail = length == 32 ? 0 : static_cast<uint32_t>(rng()) >> length;
      const VlcEntry e = table.decode(vlcWindow(c.bits) | tail);
      ASSERT_EQ(e.length, length) << name << " code " << c.bits;
      ASSERT_EQ(e.first, c.first) << name << " code " << c.bits;
      ASSERT_EQ(e.second, c.second) << name << " code " << c.bits;
    }
  }
  // Every entry of every array is valid exactly when a code word is a prefix of its windows.
  int valid = 0;
  for (size_t r = 0; r < table.ranges.size(); ++r) {
    const size_t entries = Lookup::size(table.ranges, r);
    for (size_t i = 0; i < entries; ++i) {
      const uint32_t window =
          table.ranges[r].low + static_cast<uint32_t>(i << (32 - table.ranges[r].bits));
      const VlcEntry e = table.decode(window);
      bool covered = false;
      for (const VlcCode& c : codes) {
        const int length = vlcLength(c.bits);
        covered = covered || (window >> (32 - length)) == (vlcWindow(c.bits) >> (32 - length));
      }
      ASSERT_EQ(e.length != 0, covered) << name << " window " << std::hex << window;
      valid += e.length != 0;
    }
  }
  EXPECT_GT(valid, 0) << name;
  // Windows below the lowest threshold are invalid.
  const uint32_t lowest = table.ranges.back().low;
  if (lowest > 0) {
    EXPECT_EQ(table.decode(lowest - 1).length, 0) << name;
    EXPECT_EQ(table.decode(0).length, 0) << name;
  }
}

template <class Lookup, size_t N>
void checkFastPath(const char* name, const Lookup& table,
                   const std::array<VlcCompactEntry, N>& fast) {
  std::mt19937 rng(1318);
  int short_ = 0;
  for (uint32_t prefix = 0; prefix < N; ++prefix) {
    const uint32_t window =
        (prefix << (32 - kCoefficientFastBits)) | (uint32_t(rng()) >> kCoefficientFastBits);
    const VlcEntry slow = table.decode(window);
    const VlcCompactEntry& e = fast[prefix];
    if (slow.length != 0 && slow.length <= kCoefficientFastBits) {
      ++short_;
      ASSERT_EQ(e.length, slow.length) << name << " prefix " << prefix;
      ASSERT_EQ(int(e.first), slow.first) << name << " prefix " << prefix;
      ASSERT_EQ(int(e.second), slow.second) << name << " prefix " << prefix;
    } else {
      ASSERT_EQ(e.length, 0) << name << " prefix " << prefix;
    }
  }
  EXPECT_GT(short_, int(N) / 2) << name;  // most windows start with a short code
}

TEST(Mpeg2Tables, TheCoefficientFastPathsAgreeWithTheRanges) {
  checkFastPath("B.14", kB14, kB14Fast);
  checkFastPath("B.15", kB15, kB15Fast);
}

template <class Lookup, size_t N>
void checkLeadingZeroPath(const char* name, const Lookup& table,
                          const std::array<VlcCompactEntry, N>& path) {
  constexpr int kShift = 32 - kCoefficientLeadingZeros - kCoefficientLongBits;
  std::mt19937 rng(1319);
  int valid = 0, beyondFast = 0;
  for (uint32_t index = 0; index < N; ++index) {
    for (int trial = 0; trial < 4; ++trial) {
      const uint32_t window = (index << kShift) | (uint32_t(rng()) >> (32 - kShift));
      const VlcEntry slow = table.decode(window);
      const VlcCompactEntry& e = path[index];
      ASSERT_EQ(e.length, slow.length) << name << " index " << index;
      ASSERT_EQ(int(e.first), slow.first) << name << " index " << index;
      ASSERT_EQ(int(e.second), slow.second) << name << " index " << index;
    }
    valid += path[index].length != 0;
    beyondFast += path[index].length > kCoefficientFastBits;
  }
  // Every code longer than the fast path lies here: at least one entry for each of the 16
  // codes of every length from 12 to 16 bits.
  EXPECT_GE(beyondFast, 5 * 16) << name;
  EXPECT_LT(valid, int(N)) << name;  // twelve zeros and more are invalid
}

// The decoder's look-up (the fast path, then the long codes) against the ranges over every
// window: no code is longer than 16 bits, so a window's entry rests on its first 16 bits, and
// each 16-bit prefix is tried with the bits after it all clear and all set. Windows from
// 1 << 26 up take a short code from the fast path alone. `first`: the look-up of a non-intra
// block's first coefficient, where a window starting with 1 is run 0, level 1 in one bit.
template <class Lookup, size_t Fast, size_t Long>
void checkEveryWindow(const char* name, const Lookup& table,
                      const std::array<VlcCompactEntry, Fast>& fast,
                      const std::array<VlcCompactEntry, Long>& longCodes, bool first = false) {
  int valid = 0, aboveTheZeros = 0;
  for (uint32_t prefix = 0; prefix < (1u << 16); ++prefix) {
    for (const uint32_t tail : {0u, 0xFFFFu}) {
      const uint32_t window = (prefix << 16) | tail;
      const VlcEntry slow =
          first && window >= 0x80000000u ? VlcEntry{0, 1, 1} : table.decode(window);
      const VlcCompactEntry e = coefficientEntry(fast.data(), longCodes.data(), window);
      ASSERT_EQ(e.length, slow.length) << name << " window " << std::hex << window;
      ASSERT_EQ(int(e.first), slow.first) << name << " window " << std::hex << window;
      ASSERT_EQ(int(e.second), slow.second) << name << " window " << std::hex << window;
      if (window >= (1u << 26)) {
        ASSERT_NE(slow.length, 0) << name << " window " << std::hex << window;
        ASSERT_LE(slow.length, kCoefficientFastBits) << name << " window " << std::hex << window;
        ++aboveTheZeros;
      }
      valid += slow.length != 0;
    }
  }
  EXPECT_EQ(aboveTheZeros, 2 * ((1 << 16) - (1 << 10))) << name;
  EXPECT_LT(valid, 2 << 16) << name;  // twelve zeros and more are invalid
}

TEST(Mpeg2Tables, TheCoefficientLeadingZeroPathsAgreeWithTheRanges) {
  checkLeadingZeroPath("B.14", kB14, kB14Long);
  checkLeadingZeroPath("B.15", kB15, kB15Long);
  checkEveryWindow("B.14", kB14, kB14Fast, kB14Long);
  checkEveryWindow("B.15", kB15, kB15Fast, kB15Long);
  checkEveryWindow("B.14 first", kB14, kB14FirstFast, kB14Long, true);
}

TEST(Mpeg2Tables, EveryCodeWordDecodesToItsEntryAndNothingElseIsValid) {
  checkTable("B.1", kB1, kB1Codes);
  checkTable("B.2", kB2, kB2Codes);
  checkTable("B.3", kB3, kB3Codes);
  checkTable("B.4", kB4, kB4Codes);
  checkTable("B.9", kB9, kB9Codes);
  checkTable("B.10", kB10, kB10Codes);
  checkTable("B.12", kB12, kB12Codes);
  checkTable("B.13", kB13, kB13Codes);
  checkTable("B.14", kB14, kB14Codes);
  checkTable("B.15", kB15, kB15Codes);
}

TEST(Mpeg2Tables, CoefficientTablesHoldEveryRunLevelPairOnce) {
  for (const auto* codes : {&kB14Codes, &kB15Codes}) {
    std::set<std::pair<int, int>> pairs;
    for (const VlcCode& c : *codes) EXPECT_TRUE(pairs.insert({c.first, c.second}).second) << c.bits;
    EXPECT_EQ(pairs.size(), 113u);  // 111 run/level pairs, end of block and escape
  }
  // The patterns of B.9 are 0..63, each once; the increments of B.1 are 1..33.
  std::set<int> patterns;
  for (const VlcCode& c : kB9Codes) patterns.insert(c.first);
  EXPECT_EQ(patterns.size(), 64u);
  EXPECT_EQ(*patterns.rbegin(), 63);
}

TEST(Mpeg2Tables, ScansMatricesAndScalesHoldTheirValues) {
  // The zigzag scan by construction: walk the anti-diagonals, alternating direction.
  int n = 0;
  uint8_t zigzag[64];
  for (int d = 0; d < 15; ++d) {
    for (int k = 0; k <= d; ++k) {
      const int row = (d % 2 == 0) ? d - k : k, col = d - row;
      if (row < 8 && col < 8) zigzag[n++] = static_cast<uint8_t>(8 * row + col);
    }
  }
  EXPECT_TRUE(std::equal(zigzag, zigzag + 64, kZigzagScan));
  std::set<int> alternate(kAlternateScan, kAlternateScan + 64);
  EXPECT_EQ(alternate.size(), 64u);
  EXPECT_EQ(kAlternateScan[1], 8);  // the alternate scan goes down the first column first
  EXPECT_EQ(kAlternateScan[63], 63);
  EXPECT_EQ(kDefaultIntraMatrix[0], 8);
  EXPECT_EQ(kDefaultIntraMatrix[63], 83);
  int sum = 0;
  for (uint8_t v : kDefaultIntraMatrix) sum += v;
  EXPECT_EQ(sum, 2114);
  EXPECT_TRUE(std::is_sorted(kNonLinearQuantiserScale, kNonLinearQuantiserScale + 32));
  EXPECT_EQ(kNonLinearQuantiserScale[8], 8);
  EXPECT_EQ(kNonLinearQuantiserScale[24], 56);
  EXPECT_EQ(kNonLinearQuantiserScale[31], 112);
}

}  // namespace
