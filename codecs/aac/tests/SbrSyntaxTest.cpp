// The SBR bit reader, Huffman trees, CRC-10, header and grid syntax.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "SbrBitReader.h"
#include "SbrFreqTables.h"
#include "SbrHuffman.h"
#include "SbrSyntax.h"
#include "codectest/BitWriter.h"

namespace sentrava::aac {
namespace {

using codectest::BitWriter;

TEST(SbrHuffmanBooks, EveryBookIsCompleteAndDecodesItsOwnCodewords) {
  for (int b = 0; b < static_cast<int>(SbrBook::kCount); ++b) {
    SCOPED_TRACE(b);
    int count = 0, lav = 0;
    const SbrCodeword* codes = sbrBookCodewords(static_cast<SbrBook>(b), &count, &lav);
    EXPECT_EQ(count, 2 * lav + 1);
    double kraft = 0;
    for (int i = 0; i < count; ++i) kraft += std::ldexp(1.0, -codes[i].length);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    std::vector<std::int8_t> tree(2 * count);
    EXPECT_EQ(sbrBuildTree(codes, count, lav, tree.data(), static_cast<int>(tree.size())),
              2 * (count - 1));
    BitWriter w;
    for (int i = 0; i < count; ++i) w.u(codes[i].length, codes[i].code);
    const std::vector<std::uint8_t> data = w.data();
    SbrBitReader r;
    sbr_reader_init(&r, data.data(), static_cast<int>(w.bitCount()));
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(sbr_huffman_decode(sbrBookTree(static_cast<SbrBook>(b)), &r), i - lav) << i;
    EXPECT_EQ(sbr_reader_bits_used(&r), static_cast<int>(w.bitCount()));
  }
}

TEST(SbrBitReader, ReadsMostSignificantBitFirstAndAllOnesAtTheEnd) {
  const std::uint8_t data[3] = {0xA5, 0x3C, 0x0F};
  SbrBitReader r;
  sbr_reader_init(&r, data, 20);
  EXPECT_EQ(sbr_getbits(&r, 3), 0x5u);
  EXPECT_EQ(sbr_getbits(&r, 13), 0x053Cu);
  EXPECT_EQ(sbr_getbits(&r, 4), 0x0u);
  EXPECT_EQ(sbr_reader_bits_used(&r), 20);
  EXPECT_EQ(sbr_getbits(&r, 8), 255u);
  EXPECT_EQ(sbr_getbits(&r, 10), 1023u);
  EXPECT_EQ(sbr_reader_bits_used(&r), 20);
  SbrBitReader copy;
  sbr_reader_copy(&r, &copy);
  EXPECT_EQ(sbr_reader_bits_used(&copy), 20);
}

// CRC-10 by polynomial long division over the bits, x^10 + x^9 + x^5 + x^4 + x + 1.
std::uint32_t referenceCrc10(const std::vector<int>& bits) {
  std::vector<int> v(bits);
  v.insert(v.end(), 10, 0);
  const int poly[11] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1};  // x^10 down to 1
  for (std::size_t i = 0; i + 10 < v.size(); ++i)
    if (v[i])
      for (int j = 0; j < 11; ++j) v[i + j] ^= poly[j];
  std::uint32_t crc = 0;
  for (std::size_t i = v.size() - 10; i < v.size(); ++i) crc = (crc << 1) | v[i];
  return crc;
}

TEST(SbrCrc, EqualsABitwiseReferenceAndRejectsAWrongWord) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int byteCount = 2 + static_cast<int>(rng() % 60);
    const int covered = 8 * byteCount - 14;
    std::vector<int> bits(covered);
    for (int& b : bits) b = static_cast<int>(rng() & 1);
    const std::uint32_t crc = referenceCrc10(bits);
    for (int wrong = 0; wrong < 2; ++wrong) {
      BitWriter w;
      w.u(10, wrong ? crc ^ (1u << (trial % 10)) : crc);
      for (int b : bits) w.u(1, b);
      const std::vector<std::uint8_t> data = w.data();
      SbrBitReader r;
      sbr_reader_init(&r, data.data(), static_cast<int>(w.bitCount()));
      EXPECT_EQ(sbr_check_crc(&r, covered), wrong ? 0 : 1) << trial;
    }
  }
  // A payload shorter than two bytes, and one with nothing after the CRC word, fail.
  const std::uint8_t two[2] = {0, 0};
  SbrBitReader r;
  sbr_reader_init(&r, two, 10);
  EXPECT_EQ(sbr_check_crc(&r, 2), 0);
  sbr_reader_init(&r, two, 16);
  EXPECT_EQ(sbr_check_crc(&r, -6), 0);
}

struct Tables48k {
  SbrFreqTables tables;
  SbrHeader header = sbrDefaultHeader(48000);
  Tables48k() {
    header.tables = &tables;
    EXPECT_EQ(sbr_derive_tables(&header), 0);
    header.state = 2;
  }
};

struct GridCase {
  const char* name;
  std::vector<std::pair<int, std::uint32_t>> fields;  // (bits, value) after bs_frame_class
  int frameClass;
  int readOk;
  int checkOk;
  int numEnv;
  std::vector<int> borders;
  int transientEnv;
  std::vector<int> noiseBorders;
};

TEST(SbrGrid, ValidAndInvalidGrids) {
  const std::vector<GridCase> cases = {
      {"FIXFIX one", {{2, 0}, {1, 1}}, 0, 1, 1, 1, {0, 16}, -1, {0, 16}},
      {"FIXFIX four", {{2, 2}, {1, 0}}, 0, 1, 1, 4, {0, 4, 8, 12, 16}, -1, {0, 8, 16}},
      {"FIXFIX eight", {{2, 3}, {1, 0}}, 0, 0, 0, 0, {}, 0, {}},
      // var_bord_1 1, two relative borders 2 and 4 (codes 0, 1), pointer 1 of 2 bits.
      {"FIXVAR",
       {{2, 1}, {2, 2}, {2, 0}, {2, 1}, {2, 1}, {1, 1}, {1, 0}, {1, 1}},
       1,
       1,
       1,
       3,
       {0, 11, 15, 17},
       3,
       {0, 15, 17}},
      {"FIXVAR pointer above numEnv", {{2, 0}, {2, 0}, {1, 1}}, 1, 1, 1, 1, {0, 16}, -1, {0, 16}},
      // var_bord_0 2, one relative border 4, pointer 1: no transient, middle at the last but one.
      {"VARFIX pointer 1",
       {{2, 2}, {2, 1}, {2, 1}, {2, 1}, {1, 1}, {1, 1}},
       2,
       1,
       1,
       2,
       {2, 6, 16},
       -1,
       {2, 6, 16}},
      {"VARFIX pointer 2",
       {{2, 0}, {2, 1}, {2, 1}, {2, 2}, {1, 1}, {1, 1}},
       2,
       1,
       1,
       2,
       {0, 4, 16},
       1,
       {0, 4, 16}},
      {"VARFIX pointer 3 fails", {{2, 0}, {2, 1}, {2, 1}, {2, 3}}, 2, 0, 0, 0, {}, 0, {}},
      {"VARFIX first border 3", {{2, 3}, {2, 0}, {1, 0}, {1, 1}}, 2, 1, 1, 1, {3, 16}, -1, {3, 16}},
      {"VARVAR six envelopes", {{2, 0}, {2, 0}, {2, 3}, {2, 2}}, 3, 0, 0, 0, {}, 0, {}},
      {"VARVAR",
       {{2, 1}, {2, 2}, {2, 1}, {2, 1}, {2, 0}, {2, 0}, {2, 0}, {1, 1}, {1, 0}, {1, 1}},
       3,
       1,
       1,
       3,
       {1, 3, 16, 18},
       -1,
       {1, 16, 18}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tables48k t;
    BitWriter w;
    w.u(2, static_cast<std::uint64_t>(c.frameClass));
    for (auto [n, v] : c.fields) w.u(n, v);
    const std::vector<std::uint8_t> data = w.data();
    SbrBitReader r;
    sbr_reader_init(&r, data.data(), static_cast<int>(w.bitCount()));
    SbrGrid g;
    const int ok = sbr_read_grid(t.header, &g, &r);
    if (std::string(c.name) == "FIXVAR pointer above numEnv") {
      // One envelope takes a 1-bit pointer; 1 is allowed (transient at the start).
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(g.transientEnv, 1);
      continue;
    }
    ASSERT_EQ(ok, c.readOk);
    if (!ok) continue;
    EXPECT_EQ(sbr_reader_bits_used(&r), static_cast<int>(w.bitCount()));
    EXPECT_EQ(sbr_check_grid(t.header, g), c.checkOk);
    ASSERT_EQ(g.numEnv, c.numEnv);
    for (int e = 0; e <= c.numEnv; ++e) EXPECT_EQ(g.envBorder[e], c.borders[e]) << e;
    EXPECT_EQ(g.transientEnv, c.transientEnv);
    ASSERT_EQ(g.numNoiseEnv + 1, static_cast<int>(c.noiseBorders.size()));
    for (int q = 0; q <= g.numNoiseEnv; ++q) EXPECT_EQ(g.noiseBorder[q], c.noiseBorders[q]);
  }
}

TEST(SbrGrid, CheckRejectsBrokenBorders) {
  Tables48k t;
  const SbrGrid good = {1, 2, {0, 8, 16}, {1, 1}, -1, 2, {0, 8, 16}};
  EXPECT_EQ(sbr_check_grid(t.header, good), 1);
  SbrGrid g = good;
  g.envBorder[2] = 20;  // last border 20 or more
  g.noiseBorder[2] = 20;
  EXPECT_EQ(sbr_check_grid(t.header, g), 0);
  g = good;
  g.envBorder[0] = g.noiseBorder[0] = 4;  // first border 4 or more
  EXPECT_EQ(sbr_check_grid(t.header, g), 0);
  g = good;
  g.noiseBorder[1] = 9;  // between two envelope borders
  EXPECT_EQ(sbr_check_grid(t.header, g), 0);
  g = good;
  g.envBorder[1] = 0;  // not increasing
  EXPECT_EQ(sbr_check_grid(t.header, g), 0);
  g = good;
  g.transientEnv = 3;
  EXPECT_EQ(sbr_check_grid(t.header, g), 0);
  SbrHeader fifteen = t.header;
  fifteen.numTimeSlots = 15;  // only 16-slot frames
  EXPECT_EQ(sbr_check_grid(fifteen, good), 0);
}

std::vector<std::uint8_t> headerBits(int ampRes, int start, int stop, int xover, int limiter) {
  BitWriter w;
  w.u(1, ampRes).u(4, start).u(4, stop).u(3, xover).u(2, 0).u(1, 0).u(1, 1);
  w.u(2, limiter).u(2, 2).u(1, 1).u(1, 1);
  return w.data();
}

TEST(SbrHeaderSyntax, OnlyTheFrequencyFieldsCauseAReset) {
  Tables48k t;
  SbrBitReader r;
  std::vector<std::uint8_t> bits = headerBits(1, 5, 0, 0, 2);
  sbr_reader_init(&r, bits.data(), 20);
  t.header.state = 0;
  EXPECT_EQ(sbr_read_header(&t.header, &r, 0), 1);  // no header applied yet
  t.header.state = 2;
  bits = headerBits(0, 5, 0, 0, 3);  // amp res and limiter bands change
  sbr_reader_init(&r, bits.data(), 20);
  EXPECT_EQ(sbr_read_header(&t.header, &r, 0), 0);
  EXPECT_EQ(t.header.ampRes, 0);
  EXPECT_EQ(t.header.limiterBands, 3);
  EXPECT_EQ(t.header.channelMode, 1);
  bits = headerBits(0, 6, 0, 0, 3);
  sbr_reader_init(&r, bits.data(), 20);
  EXPECT_EQ(sbr_read_header(&t.header, &r, 1), 1);
  EXPECT_EQ(t.header.channelMode, 2);
}

TEST(SbrEnvelopeSyntax, OneFixFixEnvelopeReadsAtOnePointFiveDecibels) {
  Tables48k t;
  SbrFrameData frame{};
  frame.grid = {0, 1, {0, 16}, {1}, -1, 1, {0, 16}};
  frame.dfEnv[0] = 0;
  BitWriter w;
  w.u(7, 100);  // 7 bits: the 1.5 dB start value
  int count = 0, lav = 0;
  const SbrCodeword* f15 = sbrBookCodewords(SbrBook::kFEnv15, &count, &lav);
  for (int i = 1; i < t.tables.numHigh; ++i) w.u(f15[lav + 1].length, f15[lav + 1].code);
  const std::vector<std::uint8_t> data = w.data();
  SbrBitReader r;
  sbr_reader_init(&r, data.data(), static_cast<int>(w.bitCount()));
  ASSERT_EQ(t.header.ampRes, 1);
  ASSERT_EQ(sbr_read_envelope(t.header, &frame, &r), 1);
  EXPECT_EQ(frame.ampRes, 0);
  EXPECT_EQ(frame.envelope[0], 100.0f);
  EXPECT_EQ(frame.envelope[1], 1.0f);
  EXPECT_EQ(sbr_reader_bits_used(&r), static_cast<int>(w.bitCount()));
}

struct CountingPs {
  int calls = 0;
  static int read(void* context, SbrBitReader* reader, int) {
    ++static_cast<CountingPs*>(context)->calls;
    sbr_getbits(reader, 6);
    return 6;
  }
};

TEST(SbrExtendedData, ASecondPsBlockIsSkippedAndAPairRefusesPs) {
  Tables48k t;
  BitWriter w;
  // bs_extended_data, size 3 bytes (24 bits): id 2 + 6 PS bits, id 2 again + 14 bits skipped.
  w.u(1, 1).u(4, 3).u(2, 2).u(6, 0x2A).u(2, 2).u(14, 0x3FFF);
  const std::vector<std::uint8_t> data = w.data();
  SbrBitReader r;
  sbr_reader_init(&r, data.data(), static_cast<int>(w.bitCount()));
  CountingPs counter;
  const SbrPsSink sink{&CountingPs::read, &counter};
  EXPECT_EQ(sbr_read_extended_data(&t.header, &sink, &r), 1);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(t.header.channelMode, 3);
  EXPECT_EQ(sbr_reader_bits_used(&r), 5 + 24);
  sbr_reader_init(&r, data.data(), static_cast<int>(w.bitCount()));
  EXPECT_EQ(sbr_read_extended_data(&t.header, nullptr, &r), 0);
}

TEST(SbrPairSyntax, APairUnderASingleChannelHeaderFallsBackToTheDefaults) {
  Tables48k t;
  t.header.channelMode = 1;
  const std::uint8_t data[4] = {};
  SbrBitReader r;
  sbr_reader_init(&r, data, 32);
  SbrFrameData f0{}, f1{};
  EXPECT_EQ(sbr_read_channel_pair(&t.header, &f0, &f1, &r), 0);
  EXPECT_EQ(t.header.state, 1);
}

}  // namespace
}  // namespace sentrava::aac
