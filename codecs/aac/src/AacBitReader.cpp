#include "AacBitReader.h"

#include <algorithm>

namespace sentrava::aac {

int AacBitReader::setBuffer(const std::uint8_t* start, std::int32_t length) {
  if (!start || length < 0) return -2;
  bits_.init(start, static_cast<std::size_t>(length), bits::PastEnd::kOnes);
  saved_ = {start, 0};
  overrun_ = 0;
  return 0;
}

// The CRC is active, an overrun is flagged, or n lies outside 1..32.
std::uint32_t AacBitReader::readSlow(int n) {
  if (n <= 0) return 0;
  // Once the overrun is flagged every read yields 1-bits and stays where it is.
  if (overrun_) return n >= 32 ? ~0u : (1u << n) - 1;
  const std::int64_t limit = 8 * std::int64_t(length());
  std::uint32_t value = 0;
  while (n > 0) {
    // Of more than 32 bits, the last 32 are the value.
    int chunk = n > 32 ? std::min(n - 32, 32) : n;
    std::int64_t inside = std::clamp<std::int64_t>(limit - bits_.position(), 0, chunk);
    value = bits_.read(chunk);
    if (crcActive_) {
      for (int i = chunk - 1; i >= chunk - inside; --i) feedCrc((value >> i) & 1u);
    }
    n -= chunk;
  }
  return value;
}

void AacBitReader::moveTo(std::int64_t target) {
  if (bits_.overrun()) overrun_ = 1;
  std::int64_t ahead = target - bits_.position();
  if (ahead >= 0 && ahead <= 32)
    bits_.skip(static_cast<int>(ahead));
  else
    bits_.seek(target);
}

void AacBitReader::restore(const BitPosition& slot) {
  // A slot of this buffer lies in it; any other is held to its bounds.
  std::int64_t byte = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(slot.cur) -
                                                reinterpret_cast<std::uintptr_t>(bits_.start));
  byte = std::clamp<std::int64_t>(byte, 0, length());
  moveTo(std::min<std::int64_t>(8 * byte + (slot.bit & 7), 8 * std::int64_t(length())));
  overrun_ = 0;
}

std::uint32_t AacBitReader::peek(int n) {
  if (static_cast<unsigned>(n - 1) < 32u && !(crcActive_ | overrun_)) {
    // As a read would, a peek beyond the end flags the overrun.
    if (bits_.bitsLeft() < n) overrun_ = 1;
    return bits_.peek(n);
  }
  std::int32_t from = bitPosition();
  std::uint32_t v = read(n);
  moveTo(from);
  return v;
}

std::uint32_t AacBitReader::peek32() {
  std::int32_t at = bitPosition();
  if (at % 8 == 0 && bitsLeft() >= 32) return bits_.peek(32);
  if (bits_.overrun()) overrun_ = 1;
  int overrun = overrun_;
  std::uint32_t v = peek(32);
  overrun_ = overrun;
  return v;
}

void AacBitReader::skipBytes(std::int32_t n) {
  std::int64_t target = bitPosition() / 8 + static_cast<std::int64_t>(n);
  if (target > length()) {
    target = length();
    overrun_ = 1;
  } else if (target < 0) {
    target = 0;
  }
  moveTo(8 * target);
}

std::int32_t AacBitReader::skipBits(std::int32_t n) {
  std::int64_t from = bitPosition();
  std::int64_t target = from + n;
  std::int64_t limit = 8 * static_cast<std::int64_t>(length());
  if (target > limit) {
    target = limit;
    overrun_ = 1;
  } else if (target < 0) {
    target = 0;
  }
  moveTo(target);
  return static_cast<std::int32_t>(target - from);
}

void AacBitReader::byteAlign() {
  std::int32_t at = bitPosition();
  int bit = at % 8;
  if (bit == 0) return;
  if (crcActive_) {
    for (int i = bit; i < 8; ++i) feedCrc(0);
  }
  moveTo(at + 8 - bit);
}

void AacBitReader::crcFinish() {
  if (!crcActive_) return;
  if (crcLimit_ != 0) {
    while (crcCount_ < static_cast<std::uint32_t>(crcLimit_)) feedCrc(0);
  }
  crcActive_ = 0;
}

}  // namespace sentrava::aac
