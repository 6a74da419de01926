#include "AacBitReader.h"

namespace sentrava::aac {

int AacBitReader::setBuffer(const std::uint8_t* start, std::int32_t length) {
  if (!start || length < 0) return -2;
  start_ = start;
  length_ = length;
  cur_ = start;
  bitPos_ = 0;
  saved_ = {start, 0};
  overrun_ = 0;
  return 0;
}

std::uint32_t AacBitReader::peek(int n) {
  const std::uint8_t* cur = cur_;
  int bit = bitPos_;
  std::uint32_t v = read(n);
  cur_ = cur;
  bitPos_ = bit;
  return v;
}

std::uint32_t AacBitReader::peek32() {
  if (bitPos_ == 0 && end() - cur_ >= 4) return load32(cur_);
  int overrun = overrun_;
  std::uint32_t v = peek(32);
  overrun_ = overrun;
  return v;
}

void AacBitReader::skipBytes(std::int32_t n) {
  std::int64_t target = (cur_ - start_) + static_cast<std::int64_t>(n);
  bitPos_ = 0;
  if (target > length_) {
    cur_ = end();
    overrun_ = 1;
  } else if (target < 0) {
    cur_ = start_;
  } else {
    cur_ = start_ + target;
  }
}

std::int32_t AacBitReader::skipBits(std::int32_t n) {
  std::int64_t from = bitPosition();
  std::int64_t target = from + n;
  std::int64_t limit = 8 * static_cast<std::int64_t>(length_);
  if (target > limit) {
    target = limit;
    overrun_ = 1;
  } else if (target < 0) {
    target = 0;
  }
  cur_ = start_ + (target >> 3);
  bitPos_ = static_cast<int>(target & 7);
  return static_cast<std::int32_t>(target - from);
}

void AacBitReader::byteAlign() {
  if (bitPos_ == 0) return;
  if (crcActive_) {
    for (int i = bitPos_; i < 8; ++i) feedCrc(0);
  }
  bitPos_ = 0;
  if (cur_ < end()) ++cur_;
}

void AacBitReader::crcFinish() {
  if (!crcActive_) return;
  if (crcLimit_ != 0) {
    while (crcCount_ < static_cast<std::uint32_t>(crcLimit_)) feedCrc(0);
  }
  crcActive_ = 0;
}

}  // namespace sentrava::aac
