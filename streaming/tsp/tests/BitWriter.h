// Writes bit fields and Exp-Golomb codes, for building headers in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tsp_test {

class BitWriter {
 public:
  BitWriter& bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
    return *this;
  }
  BitWriter& bit(uint32_t b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> used_);
    used_ = (used_ + 1) & 7;
    return *this;
  }
  BitWriter& ue(uint32_t value) {
    const uint64_t v = uint64_t(value) + 1;
    int width = 0;
    while ((v >> width) > 1) ++width;
    bits(0, width);
    return bits(v, width + 1);
  }
  BitWriter& se(int32_t value) {
    return ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t(value)));
  }
  // rbsp_trailing_bits, then emulation prevention as a NAL payload carries it.
  std::vector<uint8_t> rbsp() {
    bit(1);
    while (used_ != 0) bit(0);
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

}  // namespace tsp_test
