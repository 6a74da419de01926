// Most-significant-bit-first reader over a byte buffer it does not own, with the ADTS CRC-16
// accumulated over exactly the bits read while the CRC is active: the shared bit reader
// (bits/BitReader.h) filling with 1-bits past the end, behind a sticky overrun flag and the CRC.
//
// Reading past the end never touches memory outside the buffer: it sets the sticky overrun flag
// and yields 1-bits, and positions stop at the end. The CRC sees every bit that read() takes
// from the buffer while it is active. With the CRC inactive and no overrun flagged, reads go
// straight to the shared reader.
#pragma once

#include <cstdint>

#include "bits/BitReader.h"

namespace sentrava::aac {

struct BitPosition {
  const std::uint8_t* cur = nullptr;
  int bit = 0;
};

class AacBitReader {
 public:
  // -2 when start is null or length negative; otherwise 0. The CRC fields are not touched.
  int setBuffer(const std::uint8_t* start, std::int32_t length);

  std::uint32_t readBit() { return read(1); }

  // n single-bit reads (n up to 32), most significant first.
  std::uint32_t read(int n) {
    if (static_cast<unsigned>(n - 1) < 32u && !(crcActive_ | overrun_)) return bits_.read(n);
    return readSlow(n);
  }

  std::uint32_t peek(int n);
  std::uint32_t peek32();
  // The next `n` bits (n up to 32) without moving, when all of them lie in the buffer and the
  // CRC is inactive; returns false otherwise (the caller then reads bit by bit).
  bool peekFast(int n, std::uint32_t* value) {
    if (crcActive_ | overrun_) return false;
    return bits_.peekInside(n, value);
  }
  // Advances by n bits already seen through peekFast (no CRC feeding; the CRC is inactive).
  void consumeFast(int n) { bits_.consume(n); }
  // Whether a caller may read through the shared reader itself: no overrun is flagged and the
  // CRC takes no more bits (inactive, or its window is full). Reads on a copy of it, stored
  // back, then read as the same calls here would, past the end of the buffer too (1-bits).
  bool sharedReads() const {
    return !overrun_ &&
           (!crcActive_ || (crcLimit_ != 0 && crcCount_ >= static_cast<std::uint32_t>(crcLimit_)));
  }
  bits::BitReader& shared() { return bits_; }

  void skipBytes(std::int32_t n);
  std::int32_t skipBits(std::int32_t n);
  void byteAlign();

  std::int32_t bytesLeft() const { return length() - bitPosition() / 8; }
  std::int32_t bitsLeft() const { return 8 * length() - bitPosition(); }
  std::int32_t bytesConsumed() const { return (bitPosition() + 7) / 8; }
  std::int32_t bitPosition() const {
    std::int64_t position = bits_.position();
    std::int64_t limit = 8 * std::int64_t(length());
    return static_cast<std::int32_t>(position < limit ? position : limit);
  }

  void save() { saved_ = position(); }
  void restore() { restore(saved_); }
  void save(BitPosition& slot) const { slot = position(); }
  void restore(const BitPosition& slot);
  void save2() { saved2_ = position(); }
  void restore2() { restore(saved2_); }
  BitPosition position() const {
    std::int32_t at = bitPosition();
    return {bits_.start + at / 8, at % 8};
  }

  bool isOverrun() const { return overrun_ != 0 || bits_.overrun(); }
  const std::uint8_t* data() const { return bits_.start; }
  std::int32_t length() const { return static_cast<std::int32_t>(bits_.end - bits_.start); }

  // CRC control (ISO/IEC 13818-7 CRC-16, generator 0x8005, initial 0xFFFF, no final inversion).
  void crcReset() {
    crc_ = 0xFFFF;
    crcLimit_ = 0;
    crcCount_ = 0;
  }
  void crcStart(std::int32_t limit) {
    crcActive_ = 1;
    crcLimit_ = limit;
    crcCount_ = 0;
  }
  void crcPause() { crcActive_ = 0; }
  void crcResume() { crcActive_ = 1; }
  void crcFinish();
  std::uint32_t crcValue() const { return crc_; }
  bool crcActive() const { return crcActive_ != 0; }
  std::int32_t crcLimit() const { return crcLimit_; }
  std::uint32_t crcCount() const { return crcCount_; }

 private:
  std::uint32_t readSlow(int n);
  // Moves the shared reader to `target` (0 .. 8 * length()), keeping an overrun it had
  // reached in the sticky flag.
  void moveTo(std::int64_t target);
  // The low n bits of value (most significant first) into the CRC, as n calls of feedCrc.
  void feedCrcBits(std::uint32_t value, int n);
  void feedCrc(std::uint32_t bit) {
    if (crcLimit_ != 0 && crcCount_ >= static_cast<std::uint32_t>(crcLimit_)) return;
    std::uint32_t top = (crc_ >> 15) & 1u;
    crc_ = (crc_ << 1) & 0xFFFFu;
    if (top != bit) crc_ ^= 0x8005u;
    ++crcCount_;
  }

  bits::BitReader bits_{};
  BitPosition saved_;
  BitPosition saved2_;
  int overrun_ = 0;
  int crcActive_ = 0;
  std::int32_t crcLimit_ = 0;
  std::uint32_t crcCount_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace sentrava::aac
