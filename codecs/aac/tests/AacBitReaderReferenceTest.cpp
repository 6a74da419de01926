// The AAC bit reader against a bit-serial reading of the same rules: random runs of every
// operation over short buffers, each result and every position, flag and CRC field compared
// after each step.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AacBitReader.h"

namespace sentrava::aac {
namespace {

// One bit at a time: past the end, 1-bits and a sticky overrun flag, the position held at the
// end; the CRC fed with each bit taken from the buffer while active.
class SerialReader {
 public:
  void setBuffer(const std::uint8_t* start, std::int32_t length) {
    start_ = start;
    length_ = length;
    at_ = 0;
    saved_ = 0;
    overrun_ = false;
  }
  std::uint32_t readBit() {
    if (overrun_ || at_ >= 8 * length_) {
      overrun_ = true;
      return 1;
    }
    std::uint32_t b = (start_[at_ / 8] >> (7 - at_ % 8)) & 1u;
    ++at_;
    if (crcActive_) feedCrc(b);
    return b;
  }
  std::uint32_t read(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | readBit();
    return v;
  }
  std::uint32_t peek(int n) {
    std::int32_t at = at_;
    std::uint32_t v = read(n);
    at_ = at;
    return v;
  }
  std::uint32_t peek32() {
    if (at_ % 8 == 0 && length_ - at_ / 8 >= 4) {
      const std::uint8_t* p = start_ + at_ / 8;
      return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
             p[3];
    }
    bool overrun = overrun_;
    std::uint32_t v = peek(32);
    overrun_ = overrun;
    return v;
  }
  void skipBytes(std::int32_t n) {
    std::int64_t target = at_ / 8 + std::int64_t(n);
    if (target > length_) {
      target = length_;
      overrun_ = true;
    } else if (target < 0) {
      target = 0;
    }
    at_ = std::int32_t(8 * target);
  }
  std::int32_t skipBits(std::int32_t n) {
    std::int64_t target = std::int64_t(at_) + n;
    if (target > 8 * length_) {
      target = 8 * length_;
      overrun_ = true;
    } else if (target < 0) {
      target = 0;
    }
    std::int32_t moved = std::int32_t(target - at_);
    at_ = std::int32_t(target);
    return moved;
  }
  void byteAlign() {
    if (at_ % 8 == 0) return;
    if (crcActive_) {
      for (int i = at_ % 8; i < 8; ++i) feedCrc(0);
    }
    at_ += 8 - at_ % 8;
  }
  void save() { saved_ = at_; }
  void restore() { restoreTo(saved_); }
  void restoreTo(std::int32_t at) {
    at_ = at;
    overrun_ = false;
  }
  std::int32_t bitPosition() const { return at_; }
  std::int32_t length() const { return length_; }
  bool isOverrun() const { return overrun_; }

  void crcReset() {
    crc_ = 0xFFFF;
    crcLimit_ = 0;
    crcCount_ = 0;
  }
  void crcStart(std::int32_t limit) {
    crcActive_ = true;
    crcLimit_ = limit;
    crcCount_ = 0;
  }
  void crcPause() { crcActive_ = false; }
  void crcResume() { crcActive_ = true; }
  void crcFinish() {
    if (!crcActive_) return;
    if (crcLimit_ != 0) {
      while (crcCount_ < std::uint32_t(crcLimit_)) feedCrc(0);
    }
    crcActive_ = false;
  }
  std::uint32_t crc_ = 0, crcCount_ = 0;
  std::int32_t crcLimit_ = 0;
  bool crcActive_ = false;

 private:
  void feedCrc(std::uint32_t bit) {
    if (crcLimit_ != 0 && crcCount_ >= std::uint32_t(crcLimit_)) return;
    std::uint32_t top = (crc_ >> 15) & 1u;
    crc_ = (crc_ << 1) & 0xFFFFu;
    if (top != bit) crc_ ^= 0x8005u;
    ++crcCount_;
  }

  const std::uint8_t* start_ = nullptr;
  std::int32_t length_ = 0;
  std::int32_t at_ = 0;
  std::int32_t saved_ = 0;
  bool overrun_ = false;
};

TEST(AacBitReaderReference, RandomRunsOfEveryOperationEqualBitSerialReading) {
  std::mt19937 random(11);
  auto draw = [&](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
  for (int run = 0; run < 400; ++run) {
    const int size = draw(0, 40);
    // An exact-size block: AddressSanitizer sees any load beyond it.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size ? size : 1]);
    for (int i = 0; i < size; ++i) block[i] = std::uint8_t(random());
    AacBitReader fast;
    SerialReader serial;
    ASSERT_EQ(fast.setBuffer(block.get(), size), 0);
    serial.setBuffer(block.get(), size);
    fast.crcReset();
    serial.crcReset();
    BitPosition slot;
    std::int32_t slotAt = 0;
    bool slotSet = false;
    std::string trail;
    for (int step = 0; step < 120; ++step) {
      const int op = draw(0, 13);
      trail += std::to_string(op) + " ";
      SCOPED_TRACE("size " + std::to_string(size) + ", operations " + trail);
      switch (op) {
        case 0:
        case 1: {
          int n = draw(-2, 34);
          ASSERT_EQ(fast.read(n), serial.read(n)) << "read " << n;
          break;
        }
        case 2: ASSERT_EQ(fast.readBit(), serial.readBit()); break;
        case 3: {
          int n = draw(0, 32);
          ASSERT_EQ(fast.peek(n), serial.peek(n)) << "peek " << n;
          break;
        }
        case 4: ASSERT_EQ(fast.peek32(), serial.peek32()); break;
        case 5: {
          int n = draw(-40, 60);
          ASSERT_EQ(fast.skipBits(n), serial.skipBits(n)) << "skipBits " << n;
          break;
        }
        case 6: {
          int n = draw(-5, 10);
          fast.skipBytes(n);
          serial.skipBytes(n);
          break;
        }
        case 7:
          fast.byteAlign();
          serial.byteAlign();
          break;
        case 8:
          if (draw(0, 1)) {
            fast.save();
            serial.save();
          } else {
            fast.restore();
            serial.restore();
          }
          break;
        case 9:
          if (!slotSet || draw(0, 1)) {
            fast.save(slot);
            slotAt = serial.bitPosition();
            slotSet = true;
          } else {
            fast.restore(slot);
            serial.restoreTo(slotAt);
          }
          break;
        case 10: {
          static const std::int32_t kLimits[] = {0, 13, 56, 192};
          std::int32_t limit = kLimits[draw(0, 3)];
          fast.crcStart(limit);
          serial.crcStart(limit);
          break;
        }
        case 11:
          switch (draw(0, 3)) {
            case 0:
              fast.crcPause();
              serial.crcPause();
              break;
            case 1:
              fast.crcResume();
              serial.crcResume();
              break;
            case 2:
              fast.crcFinish();
              serial.crcFinish();
              break;
            default: fast.crcReset(); serial.crcReset();
          }
          break;
        default: {
          // A table decoder: the fast peek where it is allowed, bit by bit otherwise.
          int n = draw(1, 25);
          std::uint32_t value = 0;
          if (fast.peekFast(n, &value)) {
            ASSERT_FALSE(serial.isOverrun());
            ASSERT_FALSE(serial.crcActive_);
            ASSERT_LE(serial.bitPosition() + n, 8 * size) << "a fast peek beyond the end";
            ASSERT_EQ(value, serial.peek(n));
            int used = draw(1, n);
            fast.consumeFast(used);
            serial.skipBits(used);
          } else {
            ASSERT_TRUE(serial.isOverrun() || serial.crcActive_ ||
                        serial.bitPosition() + n > 8 * size)
                << "the fast peek refused bits it may give";
            ASSERT_EQ(fast.read(n), serial.read(n));
          }
        }
      }
      ASSERT_EQ(fast.bitPosition(), serial.bitPosition());
      ASSERT_EQ(fast.bitsLeft(), 8 * size - serial.bitPosition());
      ASSERT_EQ(fast.bytesLeft(), size - serial.bitPosition() / 8);
      ASSERT_EQ(fast.bytesConsumed(), (serial.bitPosition() + 7) / 8);
      ASSERT_EQ(fast.position().cur, block.get() + serial.bitPosition() / 8);
      ASSERT_EQ(fast.position().bit, serial.bitPosition() % 8);
      ASSERT_EQ(fast.isOverrun(), serial.isOverrun());
      ASSERT_EQ(fast.crcActive(), serial.crcActive_);
      ASSERT_EQ(fast.crcCount(), serial.crcCount_);
      ASSERT_EQ(fast.crcValue(), serial.crc_);
    }
  }
}

}  // namespace
}  // namespace sentrava::aac
