#include "SbrBitReader.h"

#include <algorithm>

namespace sentrava::aac {
namespace {

std::uint32_t readByteOrLess(SbrBitReader* r, int n) {
  if (r->windowBits <= 8 && r->windowBits < n) {
    const std::uint8_t byte = r->cursor < r->end ? *r->cursor : 0xFF;
    if (r->cursor < r->end) ++r->cursor;
    r->window = static_cast<std::uint16_t>((r->window << 8) | byte);
    r->windowBits = static_cast<std::uint8_t>(r->windowBits + 8);
  }
  const std::uint32_t value = (r->window >> (r->windowBits - n)) & ((1u << n) - 1);
  r->windowBits = static_cast<std::uint8_t>(r->windowBits - n);
  r->bitsUsed += n;
  return value;
}

std::uint32_t readPart(SbrBitReader* r, int n) {
  if (r->bitsUsed + n > r->bitsTotal) r->overrun = true;
  if (r->bitsUsed >= r->bitsTotal) return (1u << n) - 1;
  return readByteOrLess(r, n);
}

}  // namespace

void sbr_reader_init(SbrBitReader* reader, const std::uint8_t* data, int bitCount) {
  *reader = SbrBitReader{};
  reader->cursor = data;
  reader->bitsTotal = bitCount < 0 ? 0 : bitCount;
  reader->end = data + (reader->bitsTotal + 7) / 8;
}

std::uint32_t sbr_getbits(SbrBitReader* reader, int n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  std::uint32_t value = 0;
  while (n > 8) {
    value = (value << 8) | readPart(reader, 8);
    n -= 8;
  }
  return (value << n) | readPart(reader, n);
}

void sbr_reader_copy(const SbrBitReader* from, SbrBitReader* to) { *to = *from; }

void sbr_skip_bits(SbrBitReader* reader, int n) {
  while (n > 0) {
    const int part = std::min(n, 32);
    sbr_getbits(reader, part);
    n -= part;
  }
}

int sbr_check_crc(SbrBitReader* reader, int coveredBits) {
  const std::uint32_t word = sbr_getbits(reader, 10);
  const int left = reader->bitsTotal - reader->bitsUsed;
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
