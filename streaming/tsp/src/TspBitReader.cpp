#include "tsp/TspBitReader.h"

namespace orbel::tsp {

int32_t TspBitReader::init(const uint8_t* bytes, size_t length, int32_t startBit) {
  start_ = bytes;
  current_ = bytes;
  end_ = bytes ? bytes + length : bytes;
  bit_ = startBit & 7;
  overrun_ = false;
  invalid_ = false;
  return 0;
}

// Moves to the next byte, past an emulation prevention byte: a 0x03 whose two predecessors
// are 0x00. Bytes before the reader's start never count.
void TspBitReader::advance() {
  ++current_;
  bit_ = 0;
  if (current_ < end_ && *current_ == 0x03 && current_ - start_ >= 2 && current_[-1] == 0 &&
      current_[-2] == 0)
    ++current_;
}

uint32_t TspBitReader::readBit() {
  if (current_ >= end_) {
    overrun_ = true;
    return 0;
  }
  const uint32_t bit = (*current_ >> (7 - bit_)) & 1;
  if (++bit_ == 8) advance();
  return bit;
}

uint32_t TspBitReader::readBits(int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  uint32_t value = 0;
  for (int32_t i = 0; i < n; ++i) value = value << 1 | readBit();
  return value;
}

uint32_t TspBitReader::readUe() {
  int32_t zeros = 0;
  while (readBit() == 0) {
    if (overrun_) return 0;
    if (++zeros > 31) {
      invalid_ = true;
      return 0;
    }
  }
  return readBits(zeros) + ((uint32_t(1) << zeros) - 1);
}

int32_t TspBitReader::readSe() {
  const uint32_t k = readUe();
  return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

size_t TspBitReader::bytesConsumed() const {
  if (current_ >= end_) return static_cast<size_t>(end_ - start_);
  return static_cast<size_t>(current_ - start_) + (bit_ > 0 ? 1 : 0);
}

}  // namespace orbel::tsp
