#include "codectest/BitWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using codectest::BitWriter;

// The bits written, as text.
std::string bitsOf(const BitWriter& w) {
  std::string text;
  std::vector<uint8_t> data = w.data();
  for (std::size_t i = 0; i < w.bitCount(); ++i)
    text += (data[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return text;
}

TEST(BitWriterTest, CodeWordsAreTheTableOfClause91) {
  struct Case {
    int64_t value;
    bool isSigned;
    const char* bits;
  } cases[] = {
      {0, false, "1"},     {1, false, "010"},     {2, false, "011"},   {3, false, "00100"},
      {6, false, "00111"}, {7, false, "0001000"}, {0, true, "1"},      {1, true, "010"},
      {-1, true, "011"},   {2, true, "00100"},    {-2, true, "00101"}, {3, true, "00110"},

  };
  for (const Case& c : cases) {
    BitWriter w;
    if (c.isSigned)
      w.se(c.value);
    else
      w.ue(uint64_t(c.value));
    EXPECT_EQ(bitsOf(w), c.bits) << c.value;
  }
  BitWriter longest;  // 31 zeros, then codeNum + 1 in 32 bits
  longest.ue(0xFFFFFFFEu);
  EXPECT_EQ(bitsOf(longest), std::string(31, '0') + std::string(32, '1'));
}

TEST(BitWriterTest, FixedWidthsAlignmentAndTrailingBits) {
  BitWriter w;
  w.u(3, 0b101).flag(true).u(0, 1).align();
  EXPECT_EQ(bitsOf(w), "10110000");
  w.align();
  EXPECT_EQ(w.bitCount(), 8u) << "aligned already";
  w.u(2, 0b11).trailing();
  EXPECT_EQ(bitsOf(w), "1011000011100000");
  w.trailing();
  EXPECT_EQ(w.data(), (std::vector<uint8_t>{0xB0, 0xE0, 0x80})) << "a whole stop byte";
  w.bytes({0x12, 0x34}).u(64, 0x8000000000000001u);
  EXPECT_EQ(w.bitCount(), 104u);
  EXPECT_EQ(w.data()[5], 0x80);
  EXPECT_EQ(w.data()[12], 0x01);
}

TEST(BitWriterTest, EmulationPreventionGuardsEveryThreeByteStartPattern) {
  struct Case {
    std::vector<uint8_t> rbsp, payload;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 3, 0}},
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 2}, {0, 0, 3, 2}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 1, 0, 0}, {0, 1, 0, 0}},
      {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
      {{0x67, 0, 0, 1, 0x80}, {0x67, 0, 0, 3, 1, 0x80}},
  };
  for (const Case& c : cases) EXPECT_EQ(codectest::addEmulationPrevention(c.rbsp), c.payload);
  EXPECT_EQ(codectest::annexB({{0x09, 0xF0}, {0x0C, 0, 0, 0}}),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x0C, 0, 0, 3, 0}));
}

}  // namespace
