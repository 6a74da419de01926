#include "AacBitReader.h"

#include <algorithm>
#include <array>

namespace sentrava::aac {

namespace {

// The CRC-16 of generator 0x8005 a byte at a time: entry b is the register change that the
// eight bits of b cause when they meet the register's top byte.
constexpr auto kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    std::uint32_t crc = static_cast<std::uint32_t>(b) << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x8005u : crc << 1;
    table[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

}  // namespace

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
    if (crcActive_ && inside > 0) {
      feedCrcBits(value >> (chunk - inside), static_cast<int>(inside));
    }
    n -= chunk;
  }
  return value;
}

void AacBitReader::feedCrcBits(std::uint32_t value, int n) {
  const int original = n;
  if (crcLimit_ != 0) {
    std::int64_t room = std::int64_t(static_cast<std::uint32_t>(crcLimit_)) - crcCount_;
    if (room < n) {
      // The first bits fill the window; the rest fall outside it.
      n = room > 0 ? static_cast<int>(room) : 0;
      value = n > 0 ? value >> (original - n) : 0;
    }
  }
  crcCount_ += static_cast<std::uint32_t>(n);
  std::uint32_t crc = crc_;
  for (; n >= 8; n -= 8) {
    std::uint32_t byte = (value >> (n - 8)) & 0xFFu;
    crc = ((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFFu]) & 0xFFFFu;
  }
  for (; n > 0; --n) {
    std::uint32_t bit = (value >> (n - 1)) & 1u;
    crc = ((crc << 1) ^ (((crc >> 15) ^ bit) & 1u ? 0x8005u : 0u)) & 0xFFFFu;
  }
  crc_ = crc;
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
