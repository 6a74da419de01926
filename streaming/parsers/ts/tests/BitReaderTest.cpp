// The bit reader over buffer cursors: the widths and examples of its reading rules, reads
// across segment borders, and zero bits beyond the window.

#include "parsers/ts/BitReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orbel::abr::BitReader;
using orbel::abr::BufferCursor;

BufferCursor cursorOver(const std::vector<std::vector<uint8_t>>& pieces) {
  BufferCursor c;
  for (const auto& p : pieces) c.appendData(p.data(), p.size());
  return c;
}

BitReader primed(const BufferCursor& c) {
  BitReader r(c);
  r.loadNextByte();
  return r;
}

TEST(TsBitReader, ThreeBitsOfB4GiveFiveAndLeavePositionFour) {
  const std::vector<std::vector<uint8_t>> bytes = {{0xB4, 0x00}};
  BitReader r = primed(cursorOver(bytes));
  EXPECT_EQ(r.readBits8(3), 5);
  EXPECT_EQ(r.bitPosition(), 4);
}

TEST(TsBitReader, TwelveBitsOfABCDGiveABC) {
  const std::vector<std::vector<uint8_t>> bytes = {{0xAB, 0xCD}};
  BitReader r = primed(cursorOver(bytes));
  EXPECT_EQ(r.readBits32(12), 0xABCu);
  EXPECT_EQ(r.readBits8(4), 0xD);
}

TEST(TsBitReader, WidthsOutsideTheRangeReadNothing) {
  const std::vector<std::vector<uint8_t>> bytes = {{0xAB, 0xCD}};
  BitReader r = primed(cursorOver(bytes));
  EXPECT_EQ(r.readBits16(0), 0);
  EXPECT_EQ(r.readBits8(9), 0);
  EXPECT_EQ(r.readBits32(33), 0u);
  EXPECT_EQ(r.readBits64(65), 0u);
  EXPECT_EQ(r.readBits8(8), 0xAB);  // nothing was consumed
}

TEST(TsBitReader, SixtyFourBitsAcrossEverySplitOfTheEightBytes) {
  const std::vector<uint8_t> flat = {0, 0, 0, 1, 0, 0, 0, 2};
  for (size_t cut = 0; cut <= flat.size(); ++cut) {
    const std::vector<std::vector<uint8_t>> pieces = {
        std::vector<uint8_t>(flat.begin(), flat.begin() + cut),
        std::vector<uint8_t>(flat.begin() + cut, flat.end())};
    BitReader r = primed(cursorOver(pieces));
    EXPECT_EQ(r.readBits64(64), (uint64_t{1} << 32) + 2) << "cut " << cut;
  }
}

TEST(TsBitReader, ReadsPastTheWindowGiveZeroBits) {
  const std::vector<std::vector<uint8_t>> bytes = {{0xFF, 0xFF, 0xFF, 0xFF}};
  const BufferCursor all = cursorOver(bytes);
  BitReader r = primed(BufferCursor::window(all, 2));  // two bytes of the four
  EXPECT_EQ(r.readBits32(12), 0xFFFu);
  EXPECT_TRUE(r.valid());
  EXPECT_EQ(r.readBits32(12), 0xF00u);  // four bits of data, then zeros
  EXPECT_FALSE(r.valid());
  EXPECT_EQ(r.readBits64(40), 0u);
  EXPECT_EQ(r.readBit(), 0);
}

TEST(TsBitReader, SkipsAcrossBordersLandOnTheRightBit) {
  std::vector<uint8_t> flat(40);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = uint8_t(i * 37 + 11);
  for (uint64_t skip : {0u, 1u, 3u, 7u, 8u, 9u, 31u, 64u, 100u, 250u}) {
    for (size_t cut : {size_t(1), size_t(5), size_t(17)}) {
      const std::vector<std::vector<uint8_t>> pieces = {
          std::vector<uint8_t>(flat.begin(), flat.begin() + cut),
          std::vector<uint8_t>(flat.begin() + cut, flat.end())};
      BitReader r = primed(cursorOver(pieces));
      r.readBits8(3);
      r.skipBits(skip);
      const uint64_t at = 3 + skip;
      uint32_t expected = 0;
      for (int i = 0; i < 13; ++i) {
        const uint64_t bit = at + uint64_t(i);
        expected = expected << 1 | ((flat[bit / 8] >> (7 - bit % 8)) & 1u);
      }
      EXPECT_EQ(r.readBits16(13), expected) << "skip " << skip << " cut " << cut;
    }
  }
}

}  // namespace
