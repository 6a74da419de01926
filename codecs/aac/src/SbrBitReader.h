// The SBR decoder's bit reader over one stored extension payload, most significant bit first.
// At and past the end it reads all-one bits and never touches memory beyond the payload.
#pragma once

#include <cstdint>

namespace sentrava::aac {

struct SbrBitReader {
  const std::uint8_t* cursor = nullptr;  // next unread byte
  std::uint8_t windowBits = 0;           // unread bits held in window
  std::uint16_t window = 0;              // the last two bytes fetched, newest in the low byte
  std::int32_t bitsUsed = 0;
  std::int32_t bitsTotal = 0;
  const std::uint8_t* end = nullptr;  // one past the last payload byte
  bool overrun = false;               // a read reached past bitsTotal
};

void sbr_reader_init(SbrBitReader* reader, const std::uint8_t* data, int bitCount);
// The next n bits (1 to 32); all ones without consuming anything once bitsUsed reaches
// bitsTotal (checked again for every 8-bit part of a longer read).
std::uint32_t sbr_getbits(SbrBitReader* reader, int n);
void sbr_reader_copy(const SbrBitReader* from, SbrBitReader* to);
inline int sbr_reader_bits_used(const SbrBitReader* reader) { return reader->bitsUsed; }
// Skips n bits (n may be large); reads past the end are counted like any other read.
void sbr_skip_bits(SbrBitReader* reader, int n);

// 1 when the 10-bit CRC word that follows matches the covered bits (EXT_SBR_DATA_CRC).
int sbr_check_crc(SbrBitReader* reader, int coveredBits);

}  // namespace sentrava::aac
