#include "bits/Crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace sentrava::bits;

// The register shifted one bit at a time by the generator polynomial alone (no table).
uint16_t crc16BitByBit(uint16_t crc, const uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 7; k >= 0; --k) {
      const unsigned in = (data[i] >> k) & 1u;
      crc = uint16_t((crc << 1) ^ (((crc >> 15) ^ in) ? 0x8005u : 0u));
    }
  return crc;
}

// The catalogued check values of "123456789" for this polynomial without reflection or final
// inversion: CRC-16/UMTS (initial value 0) and CRC-16/CMS (initial value 0xFFFF).
TEST(Crc16, GivesTheCataloguedCheckValues) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16Bytes(0, text, sizeof text), 0xFEE8);
  EXPECT_EQ(crc16Bytes(0xFFFF, text, sizeof text), 0xAEE7);
  EXPECT_EQ(crc16Bits(0xFFFF, text, 0, 8 * sizeof text), 0xAEE7);
}

// Every length around the eight-byte groups, every starting register kind, any bit offset.
TEST(Crc16, GroupsOfEightBytesAndSingleBitsEqualTheBitByBitRegister) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(200);
  for (uint8_t& b : data) b = uint8_t(random());
  for (std::size_t n = 0; n <= 40; ++n)
    for (uint16_t start : {uint16_t(0), uint16_t(0xFFFF), uint16_t(random())}) {
      const uint16_t want = crc16BitByBit(start, data.data() + 3, n);
      EXPECT_EQ(crc16Bytes(start, data.data() + 3, n), want) << n;
      EXPECT_EQ(crc16BytesOneByOne(start, data.data() + 3, n), want) << n;
      EXPECT_EQ(crc16Bits(start, data.data() + 3, 0, 8 * n), want) << n;
    }
  // A bit run that starts and ends inside bytes: the same as shifting its bits one by one.
  for (std::size_t first = 0; first < 16; ++first)
    for (std::size_t count : {std::size_t(0), std::size_t(5), std::size_t(77), std::size_t(1000)}) {
      uint16_t want = 0xFFFF;
      for (std::size_t i = first; i < first + count; ++i) {
        const unsigned in = (data[i >> 3] >> (7 - (i & 7))) & 1u;
        want = uint16_t((want << 1) ^ (((want >> 15) ^ in) ? 0x8005u : 0u));
      }
      EXPECT_EQ(crc16Bits(0xFFFF, data.data(), first, count), want) << first << " " << count;
    }
}

}  // namespace
