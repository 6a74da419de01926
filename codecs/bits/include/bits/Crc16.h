// CRC-16 with generator x^16 + x^15 + x^2 + 1 (0x8005), most significant bit first, without
// reflection or final inversion: the error check of MPEG audio (ISO/IEC 11172-3 clause 2.4.3.1)
// and of AC-3 (ATSC A/52 clause 7.10). Callers choose the initial value (0xFFFF for MPEG audio,
// 0 or a previous remainder for AC-3).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sentrava::bits {

// Entry b: the register change that shifting byte b through a zero register causes.
constexpr std::array<uint16_t, 256> makeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x8005u : crc << 1;
    table[b] = uint16_t(crc);
  }
  return table;
}
inline constexpr std::array<uint16_t, 256> kCrc16Table = makeCrc16Table();

// Eight bytes at a time ("slicing by 8"): entry [k][b] is the register change of byte b
// followed by k zero bytes, so eight table reads replace eight dependent steps. The register
// enters as the first two bytes of the group (after two bytes it has been shifted out whole).
constexpr std::array<std::array<uint16_t, 256>, 8> makeCrc16Slices() {
  std::array<std::array<uint16_t, 256>, 8> slices{};
  slices[0] = makeCrc16Table();
  for (std::size_t k = 1; k < 8; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const uint16_t before = slices[k - 1][b];
      slices[k][b] = uint16_t((before << 8) ^ slices[0][before >> 8]);
    }
  return slices;
}
inline constexpr std::array<std::array<uint16_t, 256>, 8> kCrc16Slices = makeCrc16Slices();

// The register after shifting n bytes through it, one at a time.
inline uint16_t crc16BytesOneByOne(uint16_t crc, const uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    crc = uint16_t((crc << 8) ^ kCrc16Table[(crc >> 8) ^ data[i]]);
  return crc;
}

// The register after shifting n bytes through it.
inline uint16_t crc16Bytes(uint16_t crc, const uint8_t* data, std::size_t n) {
  const auto& t = kCrc16Slices;
  for (; n >= 8; n -= 8, data += 8) {
    crc = uint16_t(t[7][(crc >> 8) ^ data[0]] ^ t[6][(crc & 0xFFu) ^ data[1]] ^ t[5][data[2]] ^
                   t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^
                   t[0][data[7]]);
  }
  return crc16BytesOneByOne(crc, data, n);
}

// The register after shifting `count` bits through it, starting at bit `first` of `data`
// (bit 0 is the most significant bit of data[0]). Whole bytes go through the table.
inline uint16_t crc16Bits(uint16_t crc, const uint8_t* data, std::size_t first, std::size_t count) {
  auto bitAt = [data](std::size_t i) { return unsigned(data[i >> 3] >> (7 - (i & 7))) & 1u; };
  std::size_t i = first;
  const std::size_t end = first + count;
  for (; i < end && (i & 7); ++i)
    crc = uint16_t((crc << 1) ^ (((crc >> 15) ^ bitAt(i)) ? 0x8005u : 0u));
  if (std::size_t whole = (end - i) >> 3) {
    crc = crc16Bytes(crc, data + (i >> 3), whole);
    i += whole * 8;
  }
  for (; i < end; ++i) crc = uint16_t((crc << 1) ^ (((crc >> 15) ^ bitAt(i)) ? 0x8005u : 0u));
  return crc;
}

}  // namespace sentrava::bits
