// The transport-stream header bit reader against a byte-by-byte reading of the same rules:
// random runs of every read over buffers dense in zeros and 0x03 bytes, results, flags and the
// bytes consumed compared after each step.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tsp/TspBitReader.h"

namespace {

using orbel::tsp::TspBitReader;

// One bit at a time, stepping to the next byte past a 0x03 that follows two zero bytes.
class SerialReader {
 public:
  SerialReader(const uint8_t* bytes, size_t length, int32_t startBit)
      : start_(bytes), current_(bytes), end_(bytes + length), bit_(startBit & 7) {}
  uint32_t readBit() {
    if (current_ >= end_) {
      overrun_ = true;
      return 0;
    }
    uint32_t bit = (*current_ >> (7 - bit_)) & 1;
    if (++bit_ == 8) {
      ++current_;
      bit_ = 0;
      if (current_ < end_ && *current_ == 3 && current_ - start_ >= 2 && current_[-1] == 0 &&
          current_[-2] == 0)
        ++current_;
    }
    return bit;
  }
  uint32_t readBits(int32_t n) {
    uint32_t value = 0;
    for (int32_t i = 0; i < std::min(n, 32); ++i) value = value << 1 | readBit();
    return value;
  }
  uint32_t readUe() {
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
  size_t bytesConsumed() const {
    if (current_ >= end_) return size_t(end_ - start_);
    return size_t(current_ - start_) + (bit_ > 0 ? 1 : 0);
  }
  bool overrun_ = false;
  bool invalid_ = false;

 private:
  const uint8_t* start_;
  const uint8_t* current_;
  const uint8_t* end_;
  int32_t bit_;
};

TEST(TspBitReaderReference, RandomReadsEqualByteByByteReading) {
  std::mt19937 random(5);
  auto draw = [&](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
  for (int run = 0; run < 600; ++run) {
    const int size = draw(0, run % 3 == 0 ? 300 : 24);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    for (int i = 0; i < size; ++i) {
      int kind = draw(0, 9);
      block[i] = kind < 5 ? 0 : kind < 7 ? 3 : kind < 8 ? 1 : uint8_t(random());
    }
    const int32_t startBit = draw(0, 9);
    TspBitReader fast(block.get(), size_t(size), startBit);
    SerialReader serial(block.get(), size_t(size), startBit);
    std::string trail;
    while (!serial.overrun_ || draw(0, 3)) {
      const int op = draw(0, 4);
      trail += std::to_string(op) + " ";
      SCOPED_TRACE("size " + std::to_string(size) + ", operations " + trail);
      if (op == 0) {
        ASSERT_EQ(fast.readBit(), serial.readBit());
      } else if (op == 1) {
        int32_t n = draw(-2, 34);
        ASSERT_EQ(fast.readBits(n), serial.readBits(n)) << "readBits " << n;
      } else if (op == 2) {
        int32_t n = draw(0, 40);
        fast.skipBits(n);
        serial.readBits(n);
      } else if (op == 3) {
        ASSERT_EQ(fast.readUe(), serial.readUe());
      } else {
        uint32_t k = serial.readUe();
        int32_t expected = (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
        ASSERT_EQ(fast.readSe(), expected);
      }
      ASSERT_EQ(fast.overrun(), serial.overrun_);
      ASSERT_EQ(fast.invalid(), serial.invalid_);
      ASSERT_EQ(fast.ok(), !serial.overrun_ && !serial.invalid_);
      ASSERT_EQ(fast.bytesConsumed(), serial.bytesConsumed());
    }
  }
}

}  // namespace
