#include <gtest/gtest.h>

#include <array>
#include <string>

#include "AacBitReader.h"
#include "AacTestSupport.h"

namespace sentrava::aac {
namespace {

// The ADTS CRC (CRC-16, generator 0x8005, initial 0xFFFF, MSB first, no final XOR; known as
// CRC-16/CMS) computed independently, a byte at a time from a table.
std::uint16_t referenceCrc(const std::vector<std::uint8_t>& bytes) {
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      std::uint16_t c = static_cast<std::uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k)
        c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
      t[static_cast<std::size_t>(i)] = c;
    }
    return t;
  }();
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes)
    crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

TEST(AacBitReader, ReferenceCrcHasTheKnownCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(referenceCrc(std::vector<std::uint8_t>(check.begin(), check.end())), 0xAEE7);
}

TEST(AacBitReader, ReadPastEndYieldsOnesUntilRestore) {
  const std::uint8_t data[] = {0xA5};
  AacBitReader r;
  ASSERT_EQ(r.setBuffer(data, 1), 0);
  EXPECT_EQ(r.read(12), 0xA5Fu);
  EXPECT_TRUE(r.isOverrun());
  r.restore();
  EXPECT_FALSE(r.isOverrun());
  EXPECT_EQ(r.read(8), 0xA5u);
  EXPECT_EQ(r.setBuffer(nullptr, 1), -2);
  EXPECT_EQ(r.setBuffer(data, -1), -2);
}

TEST(AacBitReader, Peek32FastPathAndShortTail) {
  const std::uint8_t data[] = {0x12, 0x34, 0x56, 0x78};
  AacBitReader r;
  r.setBuffer(data, 4);
  EXPECT_EQ(r.peek32(), 0x12345678u);
  EXPECT_FALSE(r.isOverrun());
  r.setBuffer(data, 3);
  EXPECT_EQ(r.peek32(), 0x123456FFu);
  EXPECT_FALSE(r.isOverrun());
  EXPECT_EQ(r.bitPosition(), 0);
}

TEST(AacBitReader, SkipBitsBothWaysAndClamped) {
  const std::uint8_t data[] = {0xF0, 0x0F, 0xAA};
  AacBitReader r;
  r.setBuffer(data, 3);
  r.read(11);  // byte 1, bit 3
  EXPECT_EQ(r.skipBits(-5), -5);
  EXPECT_EQ(r.bitPosition(), 6);
  EXPECT_EQ(r.read(4), 0x0u);  // bits 6..9: 0,0,0,0
  EXPECT_EQ(r.skipBits(100), 24 - 10);
  EXPECT_TRUE(r.isOverrun());
  EXPECT_EQ(r.bytesLeft(), 0);
  EXPECT_EQ(r.skipBits(-1000), -24);
  EXPECT_EQ(r.bitPosition(), 0);
}

TEST(AacBitReader, AccountsConsumedAndLeft) {
  const std::uint8_t data[] = {1, 2, 3, 4, 5};
  AacBitReader r;
  r.setBuffer(data, 5);
  r.read(9);
  EXPECT_EQ(r.bytesConsumed(), 2);
  EXPECT_EQ(r.bitsLeft(), 31);
  r.byteAlign();
  EXPECT_EQ(r.bitPosition(), 16);
  r.skipBytes(10);
  EXPECT_TRUE(r.isOverrun());
  EXPECT_EQ(r.bytesLeft(), 0);
}

TEST(AacBitReader, CrcMatchesIndependentCrcOverHeaderAndElement) {
  std::vector<std::uint8_t> data(40);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  AacBitReader r;
  r.setBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  r.crcReset();
  r.crcStart(56);
  r.read(28);
  r.read(28);
  r.crcPause();
  r.read(16);  // crc_check, not protected
  r.crcResume();
  r.crcFinish();
  r.crcStart(192);
  for (int i = 0; i < 24; ++i) r.read(8);
  r.crcFinish();
  std::vector<std::uint8_t> covered(data.begin(), data.begin() + 7);
  covered.insert(covered.end(), data.begin() + 9, data.begin() + 33);
  EXPECT_EQ(r.crcValue(), referenceCrc(covered));
}

TEST(AacBitReader, CrcFinishPadsShortElementWithZeros) {
  std::vector<std::uint8_t> data(20, 0x5A);
  AacBitReader r;
  r.setBuffer(data.data(), 20);
  r.crcReset();
  r.crcStart(192);
  r.read(25);
  r.read(25);
  r.read(25);
  r.read(25);
  EXPECT_EQ(r.crcCount(), 100u);
  r.crcFinish();
  EXPECT_EQ(r.crcCount(), 192u);
  std::vector<std::uint8_t> padded(data.begin(), data.begin() + 13);
  padded[12] &= 0xF0;  // 100 bits: 12 bytes and a half
  padded.resize(24, 0);
  EXPECT_EQ(r.crcValue(), referenceCrc(padded));
}

}  // namespace
}  // namespace sentrava::aac
