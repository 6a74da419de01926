// Bit reader over H.264 RBSP data carried with emulation prevention: reads fields most
// significant bit first, steps over every 0x03 that follows two 0x00 bytes, and decodes the
// Exp-Golomb codes ue(v) and se(v).
//
// Every reader has an end bound: a read past the end yields zero bits and marks the reader
// overrun, and a ue(v) code with more than 31 leading zero bits marks it invalid, so callers
// read freely and check ok() once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbel::tsp {

class TspBitReader {
 public:
  TspBitReader() = default;
  TspBitReader(const uint8_t* bytes, size_t length, int32_t startBit = 0) {
    init(bytes, length, startBit);
  }

  // The first byte of bytes is the current one; the bit index is startBit & 7. 0.
  int32_t init(const uint8_t* bytes, size_t length, int32_t startBit = 0);

  uint32_t readBit();
  // The next n bits (n up to 32), first bit most significant; 0 without reading for n <= 0.
  uint32_t readBits(int32_t n);
  uint32_t readUe();
  int32_t readSe();
  void skipBits(int32_t n) { (void)readBits(n); }
  // For callers that find a value outside its syntax element's range.
  void markInvalid() { invalid_ = true; }

  bool overrun() const { return overrun_; }
  bool invalid() const { return invalid_; }
  bool ok() const { return !overrun_ && !invalid_; }
  // Bytes from the start up to and including a partly read current byte.
  size_t bytesConsumed() const;

 private:
  void advance();

  const uint8_t* start_ = nullptr;
  const uint8_t* current_ = nullptr;
  const uint8_t* end_ = nullptr;
  int32_t bit_ = 0;  // bits of the current byte already read, from its most significant bit
  bool overrun_ = false;
  bool invalid_ = false;
};

}  // namespace orbel::tsp
