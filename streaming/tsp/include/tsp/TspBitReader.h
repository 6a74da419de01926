// Bit reader over H.264 RBSP data carried with emulation prevention: reads fields most
// significant bit first, steps over every 0x03 that follows two 0x00 bytes, and decodes the
// Exp-Golomb codes ue(v) and se(v). It is the shared bit reader (bits/BitReader.h) over the
// bytes as they are, stepping over each emulation prevention byte when its position reaches
// one; the bytes are searched for them a little ahead of the position, as reading goes on.
//
// Every reader has an end bound: a read past the end yields zero bits and marks the reader
// overrun, and a ue(v) code with more than 31 leading zero bits marks it invalid, so callers
// read freely and check ok() once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bits/BitReader.h"

namespace orbel::tsp {

class TspBitReader {
 public:
  TspBitReader() = default;
  TspBitReader(const uint8_t* bytes, size_t length, int32_t startBit = 0) {
    init(bytes, length, startBit);
  }

  // The first byte of bytes is the current one; the bit index is startBit & 7. 0.
  int32_t init(const uint8_t* bytes, size_t length, int32_t startBit = 0);

  uint32_t readBit() { return readBits(1); }
  // The next n bits (n up to 32), first bit most significant; 0 without reading for n <= 0.
  uint32_t readBits(int32_t n);
  uint32_t readUe();
  int32_t readSe();
  void skipBits(int32_t n) { (void)readBits(n); }
  // For callers that find a value outside its syntax element's range.
  void markInvalid() { invalid_ = true; }

  bool overrun() const { return bits_.overrun(); }
  bool invalid() const { return invalid_; }
  bool ok() const { return !overrun() && !invalid_; }
  // Bytes from the start up to and including a partly read current byte.
  size_t bytesConsumed() const;

 private:
  // Finds the next emulation prevention byte at or after `byte`, looking a bounded distance
  // ahead; the mark is where it is, or where the search stopped.
  void findMark(int64_t byte);
  // At the mark: steps over the emulation prevention byte there, or searches on.
  void passMark();

  sentrava::bits::BitReader bits_{};
  int64_t mark_ = INT64_MAX;  // bit position: reads stop there (never beyond the end)
  bool markIsPrevention_ = false;
  bool invalid_ = false;
};

}  // namespace orbel::tsp
