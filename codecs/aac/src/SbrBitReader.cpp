#include "SbrBitReader.h"

#include <algorithm>

namespace sentrava::aac {

void sbr_reader_init(SbrBitReader* reader, const std::uint8_t* data, int bitCount) {
  *reader = SbrBitReader{};
  reader->bitsTotal = bitCount < 0 ? 0 : bitCount;
  reader->bits.init(data, static_cast<std::size_t>((reader->bitsTotal + 7) / 8),
                    sentrava::bits::PastEnd::kOnes);
}

std::uint32_t sbr_read_to_end(SbrBitReader* reader, int n) {
  std::uint32_t value = 0;
  while (n > 0) {
    const int part = n > 8 ? 8 : n;
    n -= part;
    const int used = sbr_reader_bits_used(reader);
    if (used + part > reader->bitsTotal) reader->overrun = true;
    if (used >= reader->bitsTotal) {
      // Every part from here on yields ones and stays.
      reader->overrun = true;
      return ~(~std::uint64_t(0) << (part + n)) | (std::uint64_t(value) << (part + n));
    }
    value = (value << part) | reader->bits.read(part);
  }
  return value;
}

void sbr_skip_bits(SbrBitReader* reader, int n) {
  if (n <= 0) return;
  if (sbr_reader_bits_used(reader) + static_cast<std::int64_t>(n) <= reader->bitsTotal) {
    reader->bits.skipBits(n);
    return;
  }
  // In 32-bit reads, as a run of sbr_getbits: parts of eight, the remainder last.
  while (n > 0) {
    const int part = std::min(n, 32);
    sbr_read_to_end(reader, part);
    n -= part;
  }
}

int sbr_check_crc(SbrBitReader* reader, int coveredBits) {
  const std::uint32_t word = sbr_getbits(reader, 10);
  const int left = reader->bitsTotal - sbr_reader_bits_used(reader);
  const int count = std::min(coveredBits, left);
  if (coveredBits < 0 || count <= 0) return 0;
  SbrBitReader copy;
  sbr_reader_copy(reader, &copy);
  std::uint32_t reg = 0;
  const auto feed = [&reg](std::uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      const std::uint32_t bit = (bits >> i) & 1;
      const std::uint32_t top = (reg >> 9) & 1;
      reg = (reg << 1) & 0xFFFF;
      if (bit != top) reg ^= 0x233;
    }
  };
  int remaining = count;
  for (; remaining >= 16; remaining -= 16) feed(sbr_getbits(&copy, 16), 16);
  if (remaining) feed(sbr_getbits(&copy, remaining), remaining);
  return (reg & 0x3FF) == word ? 1 : 0;
}

}  // namespace sentrava::aac
