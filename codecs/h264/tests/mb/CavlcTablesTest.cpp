// The CAVLC code tables checked by construction: every lookup decodes each code of its table
// and refuses exactly the bit patterns no code begins; the residual decoder against an encoder
// of clause 9.2 written here, over random blocks with every level escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "H264CavlcTables.h"
#include "H264MbTables.h"
#include "codectest/BitWriter.h"

namespace {

struct NamedTable {
  const char* name;
  const H264VlcTable* table;
  const H264VlcCode* codes;
  int count;
};

std::vector<NamedTable> allTables() {
  const H264CavlcTables& t = h264_cavlc_tables();
  std::vector<NamedTable> out;
  static const char* kCoeff[6] = {"coeff_token 0<=nC<2", "coeff_token 2<=nC<4",
                                  "coeff_token 4<=nC<8", "coeff_token 8<=nC",
                                  "coeff_token nC=-1",   "coeff_token nC=-2"};
  for (int c = 0; c < 6; ++c) {
    int n = 0;
    const H264VlcCode* codes = h264_coeff_token_codes(c, &n);
    out.push_back({kCoeff[c], &t.coeffToken[c], codes, n});
  }
  for (int i = 1; i <= 15; ++i) {
    int n = 0;
    const H264VlcCode* codes = h264_total_zeros_codes(0, i, &n);
    out.push_back({"total_zeros 4x4", &t.totalZeros4x4[i], codes, n});
  }
  for (int i = 1; i <= 3; ++i) {
    int n = 0;
    const H264VlcCode* codes = h264_total_zeros_codes(1, i, &n);
    out.push_back({"total_zeros 4:2:0 DC", &t.totalZerosDc420[i], codes, n});
  }
  for (int i = 1; i <= 7; ++i) {
    int n = 0;
    const H264VlcCode* codes = h264_total_zeros_codes(2, i, &n);
    out.push_back({"total_zeros 4:2:2 DC", &t.totalZerosDc422[i], codes, n});
  }
  for (int i = 1; i <= 7; ++i) {
    int n = 0;
    const H264VlcCode* codes = h264_run_before_codes(i, &n);
    out.push_back({"run_before", &t.runBefore[i], codes, n});
  }
  return out;
}

// Reads one symbol from the 16-bit pattern `bits` (followed by zeros).
uint32_t lookup(const H264VlcTable& t, uint32_t bits, int64_t* consumed) {
  uint8_t data[8] = {uint8_t(bits >> 8), uint8_t(bits), 0, 0, 0, 0, 0, 0};
  H264BitReader r;
  h264_bitreader_init(&r, data, sizeof data);
  uint32_t e = h264_cavlc_read(&r, t);
  *consumed = r.position();
  return e;
}

TEST(CavlcTablesTest, TablesBuildFromPrefixFreeLists) {
  for (const NamedTable& t : allTables()) {
    std::vector<uint16_t> entries(std::size_t(4096));
    EXPECT_TRUE(h264_build_vlc_table(t.codes, t.count, t.table->twoLevel != 0, t.table->zerosCap,
                                     t.table->indexBits, entries.data()))
        << t.name;
  }
}

TEST(CavlcTablesTest, TablesHoldTheStandardsCodeCounts) {
  std::vector<NamedTable> t = allTables();
  const int kCoeffCounts[6] = {62, 62, 62, 62, 14, 30};
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(t[std::size_t(c)].count, kCoeffCounts[c]) << t[std::size_t(c)].name;
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(t[std::size_t(5 + i)].count, 17 - i);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(t[std::size_t(20 + i)].count, 5 - i);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(t[std::size_t(23 + i)].count, 9 - i);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(t[std::size_t(30 + i)].count, i < 7 ? i + 1 : 15);
}

// Every 16-bit pattern: a pattern that begins with a code decodes to its symbol and consumes
// its length; any other pattern is refused and consumes nothing that matters.
TEST(CavlcTablesTest, EveryPatternDecodesItsCodeOrIsRefused) {
  std::vector<int> owner(65536);
  for (const NamedTable& t : allTables()) {
    // The code that each 16-bit pattern begins with, from the lists alone.
    std::fill(owner.begin(), owner.end(), -1);
    for (int c = 0; c < t.count; ++c) {
      std::size_t n = std::strlen(t.codes[c].bits);
      uint32_t v = 0;
      for (std::size_t b = 0; b < n; ++b) v = (v << 1) | uint32_t(t.codes[c].bits[b] - '0');
      uint32_t first = v << (16 - n), last = (v + 1) << (16 - n);
      for (uint32_t bits = first; bits < last; ++bits) {
        ASSERT_EQ(owner[bits], -1) << t.name << ": two codes begin " << bits;
        owner[bits] = c;
      }
    }
    for (uint32_t bits = 0; bits < 65536; ++bits) {
      int match = owner[bits];
      int64_t consumed = 0;
      uint32_t e = lookup(*t.table, bits, &consumed);
      if (match < 0) {
        ASSERT_EQ(e, 0u) << t.name << " pattern " << bits;
      } else {
        ASSERT_NE(e, 0u) << t.name << " pattern " << bits << " code " << t.codes[match].bits;
        ASSERT_EQ(e & 0xFF, t.codes[match].symbol) << t.name << " pattern " << bits;
        ASSERT_EQ(consumed, int64_t(std::strlen(t.codes[match].bits))) << t.name << " " << bits;
      }
    }
  }
}

// Every three-bit pattern of a row gives the one code of `codes` it begins with and that
// code's length; only `longFrom` (a pattern whose codes are all longer) gives 0.
void expectThreeBitRow(const uint8_t* row, const H264VlcCode* codes, int n, int longFrom,
                       const char* what, int z) {
  for (uint32_t bits = 0; bits < 8; ++bits) {
    int found = 0;
    for (int c = 0; c < n; ++c) {
      std::size_t length = std::strlen(codes[c].bits);
      std::size_t head = std::min<std::size_t>(length, 3);
      uint32_t v = 0;
      for (std::size_t b = 0; b < head; ++b) v = (v << 1) | uint32_t(codes[c].bits[b] - '0');
      if ((bits >> (3 - head)) != v) continue;
      if (length > 3) {
        EXPECT_EQ(int(bits), longFrom) << what << " " << z << " code " << codes[c].bits;
        continue;
      }
      ++found;
      EXPECT_EQ(row[bits] & 15, codes[c].symbol) << what << " " << z << " " << bits;
      EXPECT_EQ(uint32_t(row[bits] >> 4), length) << what << " " << z << " " << bits;
    }
    if (int(bits) == longFrom) {
      EXPECT_EQ(found, 0) << what << " " << z;
      EXPECT_EQ(row[bits], 0) << what << " " << z;
    } else {
      EXPECT_EQ(found, 1) << what << " " << z << " pattern " << bits;
    }
  }
}

// The three-bit run_before rows (Table 9-10): zerosLeft 1..6 whole, above 6 its three-bit
// codes with 000 left to the longer ones.
TEST(CavlcTablesTest, ThreeBitRunBeforeRowsFollowTheirCodeLists) {
  const H264CavlcTables& t = h264_cavlc_tables();
  for (int z = 1; z <= 7; ++z) {
    int n = 0;
    const H264VlcCode* codes = h264_run_before_codes(z, &n);
    ASSERT_GT(n, 0) << "zerosLeft " << z;
    expectThreeBitRow(t.runBefore3[z], codes, n, z == 7 ? 0 : -1, "zerosLeft", z);
  }
}

// The bits of a string of '0' and '1', padded with zeros to a byte.
std::vector<uint8_t> cavlc_pack_bits(const std::string& bits) {
  codectest::BitWriter w;
  for (char c : bits) w.u(1, c == '1' ? 1 : 0);
  return w.data();
}

// The longer run_before codes of zerosLeft above 6, each followed by a one bit and then by
// zeros: the reader gives its run_before and takes exactly its bits; eleven zeros are no code.
TEST(CavlcTablesTest, LongRunBeforeCodesReadByTheirZeros) {
  int n = 0;
  const H264VlcCode* codes = h264_run_before_codes(7, &n);
  int longCodes = 0;
  for (int c = 0; c < n; ++c) {
    std::string bits = codes[c].bits;
    if (bits.size() <= 3) continue;
    ++longCodes;
    std::vector<uint8_t> data = cavlc_pack_bits(bits + "1" + std::string(40, '0'));
    H264BitReader r;
    h264_bitreader_init(&r, data.data(), int32_t(data.size()));
    EXPECT_EQ(h264_cavlc_long_run_before(&r), codes[c].symbol) << bits;
    EXPECT_EQ(r.position(), int64_t(bits.size())) << bits;
  }
  EXPECT_EQ(longCodes, 8);
  std::vector<uint8_t> data = cavlc_pack_bits(std::string(48, '0'));
  H264BitReader r;
  h264_bitreader_init(&r, data.data(), int32_t(data.size()));
  EXPECT_EQ(h264_cavlc_long_run_before(&r), 0);
  EXPECT_EQ(r.position(), 0);
}

// The three-bit total_zeros rows of 4:2:0 chroma DC blocks (Table 9-9a).
TEST(CavlcTablesTest, ThreeBitChromaDcTotalZerosRowsFollowTheirCodeLists) {
  const H264CavlcTables& t = h264_cavlc_tables();
  for (int z = 1; z < 4; ++z) {
    int n = 0;
    const H264VlcCode* codes = h264_total_zeros_codes(1, z, &n);
    ASSERT_GT(n, 0) << "tzVlcIndex " << z;
    expectThreeBitRow(t.chromaDcTotalZeros3[z], codes, n, -1, "tzVlcIndex", z);
  }
}

// The nine-bit total_zeros rows of 4x4 blocks: every pattern gives the one code of its
// tzVlcIndex's list that it begins with and that code's length, or 0 (nothing read) where it
// begins with none.
TEST(CavlcTablesTest, NineBitTotalZerosRowsFollowTheirCodeLists) {
  const H264CavlcTables& t = h264_cavlc_tables();
  int refused = 0;
  for (int z = 1; z < 16; ++z) {
    int n = 0;
    const H264VlcCode* codes = h264_total_zeros_codes(0, z, &n);
    ASSERT_GT(n, 0) << "tzVlcIndex " << z;
    for (uint32_t bits = 0; bits < 512; ++bits) {
      int found = 0;
      for (int c = 0; c < n; ++c) {
        std::size_t length = std::strlen(codes[c].bits);
        ASSERT_LE(length, 9u) << "tzVlcIndex " << z;
        uint32_t v = 0;
        for (std::size_t b = 0; b < length; ++b) v = (v << 1) | uint32_t(codes[c].bits[b] - '0');
        if ((bits >> (9 - length)) != v) continue;
        ++found;
        EXPECT_EQ(t.totalZeros9[z][bits] & 15, codes[c].symbol) << "tzVlcIndex " << z << " " << bits;
        EXPECT_EQ(uint32_t(t.totalZeros9[z][bits] >> 4), length) << "tzVlcIndex " << z << " " << bits;
      }
      ASSERT_LE(found, 1) << "tzVlcIndex " << z << " pattern " << bits;
      if (found == 0) {
        EXPECT_EQ(t.totalZeros9[z][bits], 0) << "tzVlcIndex " << z << " pattern " << bits;
        ++refused;
      }
    }
  }
  // Only tzVlcIndex 1 leaves patterns without a code: the nine zeros.
  EXPECT_EQ(refused, 1);
}

// The eight-bit level rows against clause 9.2.2.1 read bit by bit: for every row and pattern
// whose level_prefix, one and suffix fit, the level, the code's length and the next row (the
// suffixLength after the level); 0 for every other pattern.
TEST(CavlcTablesTest, EightBitLevelRowsFollowTheLevelRule) {
  const H264CavlcTables& t = h264_cavlc_tables();
  int found = 0;
  for (int row = 0; row < 9; ++row) {
    int suffixLength = row < 7 ? row : row - 7;
    for (uint32_t bits = 0; bits < 256; ++bits) {
      int prefix = 0;
      while (prefix < 8 && !(bits & (0x80u >> prefix))) ++prefix;
      int length = prefix + 1 + suffixLength;
      uint32_t entry = t.levels8[row][bits];
      if (prefix == 8 || length > 8) {
        EXPECT_EQ(entry, 0u) << "row " << row << " pattern " << bits;
        continue;
      }
      ++found;
      int32_t suffix = 0;
      for (int b = prefix + 1; b < length; ++b) suffix = 2 * suffix + int32_t((bits >> (7 - b)) & 1);
      int32_t levelCode = (prefix << suffixLength) + suffix + (row >= 7 ? 2 : 0);
      int32_t level = levelCode % 2 == 0 ? (levelCode + 2) / 2 : -(levelCode + 1) / 2;
      int32_t magnitude = level < 0 ? -level : level;
      int next = suffixLength == 0 ? 1 : suffixLength;
      if (magnitude > (3 << (next - 1)) && next < 6) ++next;
      EXPECT_EQ(int8_t(entry & 0xFF), level) << "row " << row << " pattern " << bits;
      EXPECT_EQ(int(entry >> 11), length) << "row " << row << " pattern " << bits;
      EXPECT_EQ(int((entry >> 8) & 7), next) << "row " << row << " pattern " << bits;
    }
  }
  // Each row holds the codes of prefixes 0 .. 7 - suffixLength, each with all its suffixes.
  EXPECT_EQ(found, 255 + 254 + 252 + 248 + 240 + 224 + 192 + 255 + 254);
}

// The eight-bit coeff_token rows of nC 0 .. 7 and of 4:2:0 chroma DC: every pattern that
// begins with a code of eight bits or fewer gives that code's symbol and length, every other
// pattern 0 (the two-level table reads it); every chroma DC code has eight bits or fewer.
TEST(CavlcTablesTest, EightBitCoeffTokenRowsFollowTheirCodeLists) {
  const H264CavlcTables& t = h264_cavlc_tables();
  for (int row = 0; row < 4; ++row) {
    int c = row < 3 ? row : 4;
    int n = 0;
    const H264VlcCode* codes = h264_coeff_token_codes(c, &n);
    int shortCodes = 0;
    for (int k = 0; k < n; ++k)
      if (std::strlen(codes[k].bits) <= 8) ++shortCodes;
    EXPECT_GT(shortCodes, 10) << "class " << c;
    if (c == 4) EXPECT_EQ(shortCodes, n);
    for (uint32_t bits = 0; bits < 256; ++bits) {
      int found = 0;
      for (int k = 0; k < n; ++k) {
        std::size_t length = std::strlen(codes[k].bits);
        if (length > 8) continue;
        uint32_t v = 0;
        for (std::size_t b = 0; b < length; ++b) v = (v << 1) | uint32_t(codes[k].bits[b] - '0');
        if ((bits >> (8 - length)) != v) continue;
        ++found;
        EXPECT_EQ(t.coeffToken8[row][bits] & 0xFF, codes[k].symbol) << "class " << c << " " << bits;
        EXPECT_EQ(uint32_t(t.coeffToken8[row][bits] >> 8), length) << "class " << c << " " << bits;
      }
      ASSERT_LE(found, 1) << "class " << c << " pattern " << bits;
      if (found == 0) EXPECT_EQ(t.coeffToken8[row][bits], 0) << "class " << c << " pattern " << bits;
    }
  }
}

TEST(CavlcTablesTest, FixedLengthCoeffTokenOfLargeNc) {
  // nC >= 8: xxxxyy with xxxx = TotalCoeff - 1, yy = TrailingOnes; 000011 no coefficients.
  const H264VlcTable& t = h264_cavlc_tables().coeffToken[3];
  int64_t consumed = 0;
  EXPECT_EQ(lookup(t, 0x0300 >> 0 << 2, &consumed) & 0xFF, 0u);  // 000011
  EXPECT_EQ(consumed, 6);
  EXPECT_EQ(lookup(t, 0xFC00, &consumed) & 0xFF, uint32_t((3 << 5) | 16));  // 111111
  EXPECT_EQ(lookup(t, 0x0800, &consumed), 0u);  // 000010: TotalCoeff 1 with two trailing ones
}

// ---- the residual decoder against an encoder of clause 9.2 ---------------------------------

std::string codeOf(const H264VlcCode* codes, int count, uint8_t symbol) {
  for (int c = 0; c < count; ++c)
    if (codes[c].symbol == symbol) return codes[c].bits;
  return {};
}

void putCode(codectest::BitWriter& w, const std::string& bits) {
  for (char b : bits) w.u(1, uint64_t(b - '0'));
}

// Writes one level with the level_prefix and level_suffix of clause 9.2.2.1.
void putLevel(codectest::BitWriter& w, int32_t levelCode, int suffixLength) {
  int32_t base = (15 << suffixLength) + (suffixLength == 0 ? 15 : 0);
  if (levelCode < base) {
    if (suffixLength == 0) {
      if (levelCode < 14) {
        w.u(levelCode, 0).u(1, 1);
      } else {
        w.u(14, 0).u(1, 1).u(4, uint64_t(levelCode - 14));
      }
    } else {
      w.u(levelCode >> suffixLength, 0).u(1, 1);
      w.u(suffixLength, uint64_t(levelCode & ((1 << suffixLength) - 1)));
    }
    return;
  }
  int32_t rest = levelCode - base;
  int prefix = 15;
  int32_t offset = 0;
  while (rest - offset >= (1 << (prefix - 3))) {
    ++prefix;
    offset = (1 << (prefix - 3)) - 4096;
  }
  w.u(prefix, 0).u(1, 1).u(prefix - 3, uint64_t(rest - offset));
}

// Encodes `coeff` (16 values in scan order, maxNumCoeff of them used) as coeff_token and
// residual_block_cavlc() with nC class `nClass`.
void encodeBlock(codectest::BitWriter& w, const int32_t* coeff, int maxNumCoeff, int nClass,
                 int dcKind) {
  int32_t levels[16];
  int runs[16];
  int total = 0;
  int zerosBefore = 0;  // zeros below the highest coefficient
  int last = -1;
  for (int i = maxNumCoeff - 1; i >= 0; --i) {
    if (coeff[i] == 0) continue;
    if (last < 0) last = i;
    levels[total++] = coeff[i];
  }
  for (int i = 0; i <= last; ++i)
    if (coeff[i] == 0) ++zerosBefore;
  // Runs: for each level (highest frequency first) the zeros below it down to the next level.
  {
    int k = 0;
    for (int i = last; i >= 0 && k < total; --i) {
      if (coeff[i] == 0) continue;
      int run = 0;
      for (int j = i - 1; j >= 0 && coeff[j] == 0; --j) ++run;
      runs[k++] = run;
    }
  }
  int trailingOnes = 0;
  while (trailingOnes < total && trailingOnes < 3 &&
         (levels[trailingOnes] == 1 || levels[trailingOnes] == -1))
    ++trailingOnes;
  int count = 0;
  const H264VlcCode* codes = h264_coeff_token_codes(nClass, &count);
  putCode(w, codeOf(codes, count, uint8_t((trailingOnes << 5) | total)));
  if (total == 0) return;
  for (int i = 0; i < trailingOnes; ++i) w.u(1, levels[i] < 0 ? 1 : 0);
  int suffixLength = total > 10 && trailingOnes < 3 ? 1 : 0;
  for (int i = trailingOnes; i < total; ++i) {
    int32_t v = levels[i];
    int32_t levelCode = v > 0 ? 2 * v - 2 : -2 * v - 1;
    if (i == trailingOnes && trailingOnes < 3) levelCode -= 2;
    putLevel(w, levelCode, suffixLength);
    if (suffixLength == 0) suffixLength = 1;
    int32_t magnitude = v < 0 ? -v : v;
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  if (total < maxNumCoeff) {
    int n = 0;
    const H264VlcCode* tz = h264_total_zeros_codes(dcKind, total, &n);
    putCode(w, codeOf(tz, n, uint8_t(zerosBefore)));
  }
  int zerosLeft = zerosBefore;
  for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
    int n = 0;
    const H264VlcCode* rb = h264_run_before_codes(zerosLeft > 6 ? 7 : zerosLeft, &n);
    putCode(w, codeOf(rb, n, uint8_t(runs[i])));
    zerosLeft -= runs[i];
  }
}

struct BlockCase {
  int maxNumCoeff;
  int dcKind;  // total_zeros table: 0 4x4, 1 4:2:0 DC, 2 4:2:2 DC
  H264ResidualKind kind;
  int chromaFormat;
};

TEST(CavlcResidualTest, RandomBlocksRoundTripThroughTheEncoderOfTheStandard) {
  const BlockCase kCases[] = {{16, 0, H264ResidualKind::kLuma4x4, 1},
                              {15, 0, H264ResidualKind::kLumaAc, 1},
                              {4, 1, H264ResidualKind::kChromaDc, 1},
                              {8, 2, H264ResidualKind::kChromaDc, 2}};
  std::mt19937 rng(29);
  uint8_t identity[16];
  for (int i = 0; i < 16; ++i) identity[i] = uint8_t(i);
  int escapes15 = 0;
  int escapes16 = 0;
  for (const BlockCase& bc : kCases) {
    for (int trial = 0; trial < 4000; ++trial) {
      int32_t coeff[16] = {};
      int density = int(rng() % 17);
      int magnitude = trial % 4 == 0 ? 40000 : trial % 4 == 1 ? 3000 : trial % 4 == 2 ? 40 : 2;
      for (int i = 0; i < bc.maxNumCoeff; ++i) {
        if (int(rng() % 16) >= density) continue;
        int32_t v = int32_t(rng() % uint32_t(magnitude)) + 1;
        coeff[i] = rng() & 1 ? -v : v;
      }
      int nClass = bc.dcKind == 1 ? 4 : bc.dcKind == 2 ? 5 : int(rng() % 4);
      codectest::BitWriter w;
      encodeBlock(w, coeff, bc.maxNumCoeff, nClass, bc.dcKind);
      w.u(32, 0xA5A5A5A5);  // what follows the block
      std::vector<uint8_t> data = w.data();
      H264BitReader r;
      h264_bitreader_init(&r, data.data(), int32_t(data.size()));
      uint32_t token = h264_cavlc_read(&r, h264_cavlc_tables().coeffToken[nClass]);
      ASSERT_NE(token, 0u);
      int16_t out[16] = {};
      int32_t n = h264_cavlc_residual(&r, token, bc.kind, bc.maxNumCoeff, bc.chromaFormat, 0,
                                      identity, nullptr, out);
      int expectedTotal = 0;
      for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(out[i], int16_t(coeff[i]))
            << "case " << bc.maxNumCoeff << " trial " << trial << " position " << i;
        if (coeff[i]) ++expectedTotal;
        int32_t a = coeff[i] < 0 ? -coeff[i] : coeff[i];
        if (a > 2100)
          ++escapes16;
        else if (a > 15)
          ++escapes15;
      }
      EXPECT_EQ(n, expectedTotal);
      EXPECT_EQ(r.read(32), 0xA5A5A5A5u) << "the block's bits were not all consumed";
    }
  }
  EXPECT_GT(escapes15, 0);
  EXPECT_GT(escapes16, 0);
}

// Clause 9.2.2.1 raises suffixLength by at most one per level: a first level of 100 after
// suffixLength 0 leaves it at 2, so the next level (5) is read with a 2-bit suffix.
TEST(CavlcResidualTest, SuffixLengthGrowsOneStepPerLevel) {
  // Two coefficients, no trailing ones: levels 100 (first, highest frequency) then 5.
  int32_t coeff[16] = {5, 100};
  codectest::BitWriter w;
  encodeBlock(w, coeff, 16, 0, 0);
  std::vector<uint8_t> data = w.data();
  H264BitReader r;
  h264_bitreader_init(&r, data.data(), int32_t(data.size()));
  uint32_t token = h264_cavlc_read(&r, h264_cavlc_tables().coeffToken[0]);
  uint8_t identity[16];
  for (int i = 0; i < 16; ++i) identity[i] = uint8_t(i);
  int16_t out[16] = {};
  EXPECT_EQ(
      h264_cavlc_residual(&r, token, H264ResidualKind::kLuma4x4, 16, 1, 0, identity, nullptr, out),
      2);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(out[0], 5);
}

TEST(CavlcResidualTest, ScaledLevelsFollowTheDequantisationOfTheBlockKind) {
  // One coefficient 3 at scan position 0: ((scale << qpPer) * 3 + 8) >> 4, and +32 >> 6 for an
  // 8x8 part.
  codectest::BitWriter w;
  int32_t coeff[16] = {3};
  encodeBlock(w, coeff, 16, 0, 0);
  encodeBlock(w, coeff, 16, 0, 0);
  std::vector<uint8_t> data = w.data();
  H264BitReader r;
  h264_bitreader_init(&r, data.data(), int32_t(data.size()));
  uint8_t identity[16];
  for (int i = 0; i < 16; ++i) identity[i] = uint8_t(i);
  int32_t scale[16];
  for (int i = 0; i < 16; ++i) scale[i] = 250;
  int16_t out[16] = {};
  h264_cavlc_residual(&r, h264_cavlc_read(&r, h264_cavlc_tables().coeffToken[0]),
                      H264ResidualKind::kLuma4x4, 16, 1, 1, identity, scale, out);
  EXPECT_EQ(out[0], ((250 << 1) * 3 + 8) >> 4);
  int16_t out8[16] = {};
  h264_cavlc_residual(&r, h264_cavlc_read(&r, h264_cavlc_tables().coeffToken[0]),
                      H264ResidualKind::kLuma8x8Part, 16, 1, 1, identity, scale, out8);
  EXPECT_EQ(out8[0], ((250 << 1) * 3 + 32) >> 6);
}

TEST(CavlcResidualTest, ALevelPrefixBeyondTheEscapesIsRefused) {
  // coeff_token "0000 0101" (one coefficient, no trailing one, nC 0), then 26 zeros.
  codectest::BitWriter w;
  w.u(6, 0x05).u(26, 0).u(1, 1).u(23, 0);
  std::vector<uint8_t> data = w.data();
  H264BitReader r;
  h264_bitreader_init(&r, data.data(), int32_t(data.size()));
  uint32_t token = h264_cavlc_read(&r, h264_cavlc_tables().coeffToken[0]);
  ASSERT_EQ(token & 0xFF, 1u);
  uint8_t identity[16] = {};
  int16_t out[16] = {};
  EXPECT_EQ(
      h264_cavlc_residual(&r, token, H264ResidualKind::kLuma4x4, 16, 1, 0, identity, nullptr, out),
      -1);
}

// ---- scans and mappings ---------------------------------------------------------------------

bool isPermutation(const uint8_t* v, int n) {
  std::vector<int> seen(std::size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    if (v[i] >= n || seen[v[i]]) return false;
    seen[v[i]] = 1;
  }
  return true;
}

TEST(MbTablesTest, ScansArePermutationsInBothLayouts) {
  EXPECT_TRUE(isPermutation(kH264ScanFrame4x4.pos, 16));
  EXPECT_TRUE(isPermutation(kH264ScanField4x4.pos, 16));
  EXPECT_TRUE(isPermutation(kH264ZigZag8x8.raster, 64));
  EXPECT_TRUE(isPermutation(kH264Field8x8.raster, 64));
  // The transposed 4x4 scans the decoder stores (position 4x + y).
  const uint8_t kFrame[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
  const uint8_t kField[16] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(kH264ScanFrame4x4.pos[i], kFrame[i]);
    EXPECT_EQ(kH264ScanField4x4.pos[i], kField[i]);
    EXPECT_EQ(kH264ScanFrame4x4.pos[16 + i], kFrame[i]);
  }
  // The zig-zag walks neighbouring positions: each step moves one diagonal at most.
  for (int i = 1; i < 64; ++i) {
    int a = kH264ZigZag8x8.raster[i - 1], b = kH264ZigZag8x8.raster[i];
    int d = (b % 8 + b / 8) - (a % 8 + a / 8);
    EXPECT_TRUE(d == 0 || d == 1) << i;
  }
  // The interleaved parts cover the 64 positions once.
  std::vector<int> seen(64, 0);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 16; ++i) ++seen[kH264ScanFrame8x8Parts.part[k][i]];
  for (int i = 0; i < 64; ++i) EXPECT_EQ(seen[std::size_t(i)], 1);
}

TEST(MbTablesTest, CodedBlockPatternMappingsArePermutations) {
  for (int c = 0; c < 2; ++c) {
    EXPECT_TRUE(isPermutation(kH264CbpChroma[c], 48));
    EXPECT_TRUE(isPermutation(kH264CbpMono[c], 16));
  }
  // codeNum 0 is the commonest pattern: all coded for intra, none for inter.
  EXPECT_EQ(kH264CbpChroma[0][0], 47);
  EXPECT_EQ(kH264CbpChroma[1][0], 0);
}

TEST(MbTablesTest, ChromaQpPassesThroughTheTablesPoints) {
  EXPECT_EQ(kH264ChromaQp[29], 29);
  EXPECT_EQ(kH264ChromaQp[30], 29);
  EXPECT_EQ(kH264ChromaQp[51], 39);
  for (int i = 1; i < 52; ++i) {
    int step = kH264ChromaQp[i] - kH264ChromaQp[i - 1];
    EXPECT_TRUE(step == 0 || step == 1) << i;
  }
}

TEST(MbTablesTest, IntraTypesFollowTable711) {
  EXPECT_EQ(kH264IMbTypes[0].flags, 0x1u);
  EXPECT_EQ(kH264IMbTypes[25].flags, 0x4u);
  // I_16x16_0_0_0: vertical (2 in the decoder's numbering), cbp 0; I_16x16_3_2_1 (24): plane,
  // chroma 2, luma 15.
  EXPECT_EQ(kH264IMbTypes[1].mode, 2);
  EXPECT_EQ(kH264IMbTypes[1].cbp, 0);
  EXPECT_EQ(kH264IMbTypes[24].mode, 3);
  EXPECT_EQ(kH264IMbTypes[24].cbp, 32 + 15);
  EXPECT_EQ(kH264IMbTypes[3].mode, 0);  // DC
  EXPECT_EQ(kH264IMbTypes[13].cbp, 15);
}

}  // namespace
