#include "BitWriter.h"

BitWriter& BitWriter::u(int bits, uint64_t value) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bits_ % 8 == 0) data_.push_back(0);
    if ((value >> i) & 1) data_.back() |= uint8_t(0x80 >> (bits_ % 8));
    ++bits_;
  }
  return *this;
}

BitWriter& BitWriter::ue(uint64_t codeNum) {
  uint64_t v = codeNum + 1;
  int length = 0;
  while ((v >> length) > 1) ++length;
  u(length, 0);
  return u(length + 1, v);
}

BitWriter& BitWriter::se(int64_t value) {
  return ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value));
}

BitWriter& BitWriter::trailing() {
  u(1, 1);
  while (bits_ % 8) u(1, 0);
  return *this;
}

BitWriter& BitWriter::bytes(const std::vector<uint8_t>& data) {
  for (uint8_t b : data) u(8, b);
  return *this;
}

std::vector<uint8_t> BitWriter::data() const { return data_; }

std::vector<uint8_t> addEmulationPrevention(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> annexB(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> stream;
  for (const auto& unit : units) {
    stream.insert(stream.end(), {0, 0, 0, 1});
    auto payload = addEmulationPrevention(unit);
    stream.insert(stream.end(), payload.begin(), payload.end());
  }
  return stream;
}
