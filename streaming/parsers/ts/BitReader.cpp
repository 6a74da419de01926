#include "parsers/ts/BitReader.h"

namespace orbel::abr {

void BitReader::loadNextByte() {
  if (spanIndex_ >= span_.length) {
    cursor_.advance(static_cast<int64_t>(span_.length));
    span_ = cursor_.peekSpan(0);
    spanIndex_ = 0;
  }
  bitPosition_ = 7;
  if (span_.data != nullptr && spanIndex_ < span_.length) {
    current_ = span_.data[spanIndex_++];
    valid_ = true;
  } else {
    current_ = 0;
    valid_ = false;
  }
}

void BitReader::stepOneBit() {
  if (bitPosition_ == 0) {
    loadNextByte();
  } else {
    --bitPosition_;
  }
}

uint64_t BitReader::readBits(int n) {
  if (n == 1) {
    const uint64_t bit = (current_ >> bitPosition_) & 1;
    stepOneBit();
    return bit;
  }
  const int a = bitPosition_ + 1 < 8 ? bitPosition_ + 1 : 8;  // bits left in the current byte
  if (n < a && n <= 8) {
    const uint64_t value = (current_ >> (a - n)) & ((1u << n) - 1);
    bitPosition_ = uint8_t(bitPosition_ - n);
    return value;
  }
  uint64_t value = current_ & ((1u << a) - 1);
  loadNextByte();
  n -= a;
  while (n >= 8) {
    value = value << 8 | current_;
    loadNextByte();
    n -= 8;
  }
  if (n > 0) {
    value = value << n | uint64_t(current_ >> (8 - n));
    bitPosition_ = uint8_t(bitPosition_ - n);
  }
  return value;
}

void BitReader::skipBits(uint64_t n) {
  if (bitPosition_ != 7 && n > bitPosition_) {
    n -= uint64_t(bitPosition_) + 1;
    loadNextByte();
  }
  while (n >= 8) {
    loadNextByte();
    n -= 8;
  }
  for (; n > 0; --n) stepOneBit();
}

}  // namespace orbel::abr
