#include "tsp/TspBitReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orbel::tsp::TspBitReader;

TEST(TspBitReader, StepsOverEmulationPreventionBytesOnly) {
  struct Case {
    std::vector<uint8_t> bytes;
    int bits;
    uint32_t expected;
  } cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, 24, 0x000001},        // 03 after two zeros is skipped
      {{0x01, 0x00, 0x03, 0x00}, 32, 0x01000300},      // 03 after one zero is data
      {{0x00, 0x00, 0x03, 0x03, 0x01}, 24, 0x000003},  // the byte after a skipped 03 is data
      {{0x03, 0x00, 0x00}, 8, 0x03},                   // nothing before the start counts as zero
  };
  for (const auto& c : cases) {
    TspBitReader r(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.readBits(c.bits), c.expected);
    EXPECT_TRUE(r.ok());
  }
  const std::vector<uint8_t> twice = {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01};
  TspBitReader r(twice.data(), twice.size());
  EXPECT_EQ(r.readBits(32), 0u);
  EXPECT_EQ(r.readBits(8), 0x01u);
  EXPECT_TRUE(r.ok());
}

TEST(TspBitReader, StartsAtAnyBitOfTheFirstByte) {
  const uint8_t bytes[] = {0xFF, 0x00};
  TspBitReader r(bytes, 2, 3);
  EXPECT_EQ(r.readBits(5), 0x1Fu);
  EXPECT_EQ(r.readBit(), 0u);
  EXPECT_EQ(r.bytesConsumed(), 2u);
  EXPECT_EQ(r.readBits(0), 0u);
  EXPECT_EQ(r.readBits(-3), 0u);
  EXPECT_EQ(r.bytesConsumed(), 2u);
}

TEST(TspBitReader, DecodesExpGolombCodes) {
  // 1 | 010 | 011 | 00100 | 00101 | 0001000 : ue 0, 1, 2, 3, 4, 7
  const uint8_t ue[] = {0b10100110, 0b01000010, 0b10001000};
  TspBitReader r(ue, sizeof ue);
  for (uint32_t expected : {0u, 1u, 2u, 3u, 4u, 7u}) EXPECT_EQ(r.readUe(), expected);
  EXPECT_TRUE(r.ok());

  TspBitReader s(ue, sizeof ue);
  for (int32_t expected : {0, 1, -1, 2, -2, 4}) EXPECT_EQ(s.readSe(), expected);
}

TEST(TspBitReader, ReadsPastTheEndAsZerosAndSaysSo) {
  const uint8_t bytes[] = {0xA5};
  TspBitReader r(bytes, 1);
  EXPECT_EQ(r.readBits(8), 0xA5u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.readBits(8), 0u);
  EXPECT_TRUE(r.overrun());
  EXPECT_FALSE(r.ok());

  const uint8_t zeros[] = {0x00, 0x00};
  TspBitReader u(zeros, 2);
  EXPECT_EQ(u.readUe(), 0u);
  EXPECT_TRUE(u.overrun());
}

TEST(TspBitReader, RefusesAnExpGolombCodeWiderThan32Bits) {
  // 32 zero bits before the first 1: no 32-bit value has such a code.
  const uint8_t bytes[] = {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
  TspBitReader r(bytes, sizeof bytes);
  r.readUe();
  EXPECT_TRUE(r.invalid());

  // 31 zeros is the widest code that fits: 2^31 - 1 + 31 one bits.
  const uint8_t widest[] = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
  TspBitReader w(widest, sizeof widest);
  EXPECT_EQ(w.readUe(), 0xFFFFFFFEu);
  EXPECT_TRUE(w.ok());
}

}  // namespace
