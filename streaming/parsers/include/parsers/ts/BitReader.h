#pragma once
// Reads fields of 1 to 64 bits, most significant bit first, from a BufferCursor: the bytes are
// read where they lie, across the chain's segment borders, and bits beyond the cursor's end
// read as zero. Callers lay the reader over a window of the exact field size, so a short
// field yields zero bits and never someone else's bytes.
//
// This is not the decoders' sentrava::bits::BitReader: that one wants one contiguous buffer,
// while the headers read here (ID3 tags, packet and PES headers of downloaded segments) may be
// cut by a download piece's border. The reader loads one byte at a time; its callers read a
// handful of fields per header.
//
// A reader must be primed with one loadNextByte before the first read.

#include <cstdint>

#include "base/BufferCursor.h"

namespace orbel::abr {

class BitReader {
 public:
  explicit BitReader(const BufferCursor& cursor) : cursor_(cursor) {}

  // Moves to the next byte: a new contiguous run of the cursor when the current one is used
  // up; byte 0 and not valid once the data is exhausted.
  void loadNextByte();

  // n bits for 1 <= n <= width; any other n reads nothing and gives 0.
  uint8_t readBits8(int n) { return uint8_t(readChecked(n, 8)); }
  uint16_t readBits16(int n) { return uint16_t(readChecked(n, 16)); }
  uint32_t readBits32(int n) { return uint32_t(readChecked(n, 32)); }
  uint64_t readBits64(int n) { return readChecked(n, 64); }
  uint8_t readBit() { return uint8_t(readBits(1)); }
  bool readFlag() { return readBits(1) != 0; }
  void skipBits(uint64_t n);

  // True while the current byte came from the data.
  bool valid() const { return valid_; }
  // 7 for the most significant bit of the current byte down to 0.
  int bitPosition() const { return bitPosition_; }

 private:
  uint64_t readChecked(int n, int width) { return n >= 1 && n <= width ? readBits(n) : 0; }
  uint64_t readBits(int n);
  void stepOneBit();

  BufferCursor cursor_;
  BufferSegment span_;
  uint64_t spanIndex_ = 0;
  uint8_t current_ = 0;
  uint8_t bitPosition_ = 7;
  bool valid_ = false;
};

}  // namespace orbel::abr
