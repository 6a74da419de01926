// Most-significant-bit-first reader over a byte buffer it does not own, with the ADTS CRC-16
// accumulated over exactly the bits read while the CRC is active.
//
// Reading past the end never touches memory outside the buffer: it sets a sticky overrun flag
// and yields 1-bits. The CRC sees every bit that read() returns while it is active; the fast
// path (whole words at a time) is taken only when the CRC is inactive and the bits are all in
// the buffer, so its results equal bit-by-bit reading.
#pragma once

#include <cstdint>

namespace sentrava::aac {

struct BitPosition {
  const std::uint8_t* cur = nullptr;
  int bit = 0;
};

class AacBitReader {
 public:
  // -2 when start is null or length negative; otherwise 0. The CRC fields are not touched.
  int setBuffer(const std::uint8_t* start, std::int32_t length);

  std::uint32_t readBit() {
    if (overrun_ || cur_ >= end()) {
      overrun_ = 1;
      return 1;
    }
    std::uint32_t b = (*cur_ >> (7 - bitPos_)) & 1u;
    if (++bitPos_ == 8) {
      bitPos_ = 0;
      ++cur_;
    }
    if (crcActive_) feedCrc(b);
    return b;
  }

  // n single-bit reads (n up to 32), most significant first.
  std::uint32_t read(int n) {
    if (n <= 0) return 0;
    if (!crcActive_ && !overrun_ && n <= 25 && end() - cur_ >= 4) {
      std::uint32_t w = load32(cur_);
      std::uint32_t v = (w << bitPos_) >> (32 - n);
      int bits = bitPos_ + n;
      cur_ += bits >> 3;
      bitPos_ = bits & 7;
      return v;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | readBit();
    return v;
  }

  std::uint32_t peek(int n);
  std::uint32_t peek32();
  // The next `n` bits (n up to 25) without moving, when at least four bytes remain and the CRC
  // is inactive; returns false otherwise (the caller then reads bit by bit).
  bool peekFast(int n, std::uint32_t* value) const {
    if (crcActive_ || overrun_ || end() - cur_ < 4) return false;
    *value = (load32(cur_) << bitPos_) >> (32 - n);
    return true;
  }
  // Advances by n bits already seen through peekFast (no CRC feeding; the CRC is inactive).
  void consumeFast(int n) {
    int bits = bitPos_ + n;
    cur_ += bits >> 3;
    bitPos_ = bits & 7;
  }

  void skipBytes(std::int32_t n);
  std::int32_t skipBits(std::int32_t n);
  void byteAlign();

  std::int32_t bytesLeft() const { return static_cast<std::int32_t>(end() - cur_); }
  std::int32_t bitsLeft() const { return 8 * bytesLeft() - bitPos_; }
  std::int32_t bytesConsumed() const {
    return static_cast<std::int32_t>(cur_ - start_) + (bitPos_ ? 1 : 0);
  }
  std::int32_t bitPosition() const {
    return 8 * static_cast<std::int32_t>(cur_ - start_) + bitPos_;
  }

  void save() { saved_ = {cur_, bitPos_}; }
  void restore() { restore(saved_); }
  void save(BitPosition& slot) const { slot = {cur_, bitPos_}; }
  void restore(const BitPosition& slot) {
    cur_ = slot.cur;
    bitPos_ = slot.bit;
    overrun_ = 0;
  }
  void save2() { saved2_ = {cur_, bitPos_}; }
  void restore2() { restore(saved2_); }
  BitPosition position() const { return {cur_, bitPos_}; }

  bool isOverrun() const { return overrun_ != 0; }
  const std::uint8_t* data() const { return start_; }
  std::int32_t length() const { return length_; }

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
  const std::uint8_t* end() const { return start_ + length_; }
  static std::uint32_t load32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
  }
  void feedCrc(std::uint32_t bit) {
    if (crcLimit_ != 0 && crcCount_ >= static_cast<std::uint32_t>(crcLimit_)) return;
    std::uint32_t top = (crc_ >> 15) & 1u;
    crc_ = (crc_ << 1) & 0xFFFFu;
    if (top != bit) crc_ ^= 0x8005u;
    ++crcCount_;
  }

  const std::uint8_t* start_ = nullptr;
  std::int32_t length_ = 0;
  const std::uint8_t* cur_ = nullptr;
  int bitPos_ = 0;
  BitPosition saved_;
  BitPosition saved2_;
  int overrun_ = 0;
  int crcActive_ = 0;
  std::int32_t crcLimit_ = 0;
  std::uint32_t crcCount_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace sentrava::aac
