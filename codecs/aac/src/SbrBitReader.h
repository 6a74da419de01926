// The SBR decoder's bit reader over one stored extension payload, most significant bit first:
// the shared reader (bits/BitReader.h) over the payload's bytes with the fill of ones, and the
// payload's bit count beside it. At and past the end it reads all-one bits and never touches
// memory beyond the payload.
//
// The rule at the end: a read takes its bits in parts of eight, the remainder last (a skip
// likewise); a part that starts before `bitsTotal` takes the stream's bits (the payload's last
// byte, then ones) and moves, a part that starts at or beyond it yields ones and stays, and a
// part that ends beyond it flags `overrun`. A read that ends at or before `bitsTotal` is one
// read of the shared reader.
#pragma once

#include <cstdint>

#include "bits/BitReader.h"

namespace sentrava::aac {

struct SbrBitReader {
  sentrava::bits::BitReader bits;  // over the payload's whole bytes, ones past them
  std::int32_t bitsTotal = 0;
  bool overrun = false;  // a read reached past bitsTotal
};

void sbr_reader_init(SbrBitReader* reader, const std::uint8_t* data, int bitCount);
inline int sbr_reader_bits_used(const SbrBitReader* reader) {
  return static_cast<int>(reader->bits.position());
}
// A read or skip of n bits that may reach bitsTotal: the parts of eight of the rule above.
std::uint32_t sbr_read_to_end(SbrBitReader* reader, int n);
// The next n bits (1 to 32); all ones without consuming anything once bitsUsed reaches
// bitsTotal (checked again for every 8-bit part of a longer read).
inline std::uint32_t sbr_getbits(SbrBitReader* reader, int n) {
  if (static_cast<unsigned>(n - 1) < 32u && sbr_reader_bits_used(reader) + n <= reader->bitsTotal)
    return reader->bits.read(n);
  if (n <= 0) return 0;
  return sbr_read_to_end(reader, n > 32 ? 32 : n);
}
inline void sbr_reader_copy(const SbrBitReader* from, SbrBitReader* to) { *to = *from; }
// Skips n bits (n may be large); reads past the end are counted like any other read.
void sbr_skip_bits(SbrBitReader* reader, int n);

// 1 when the 10-bit CRC word that follows matches the covered bits (EXT_SBR_DATA_CRC).
int sbr_check_crc(SbrBitReader* reader, int coveredBits);

}  // namespace sentrava::aac
