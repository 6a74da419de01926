// Writes the bit strings of hand-made test bitstreams, most significant bit first: u(n), ue(v),
// se(v), byte alignment and rbsp_trailing_bits, and the H.264 framing around an RBSP
// (emulation_prevention_three_bytes, Annex B start codes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codectest {

class BitWriter {
 public:
  // u(n): the low `bits` bits of `value` (0 <= bits <= 64).
  BitWriter& u(int bits, uint64_t value) {
    for (int i = bits - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) data_.push_back(0);
      if ((value >> i) & 1) data_.back() |= uint8_t(0x80 >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  BitWriter& flag(bool value) { return u(1, value ? 1 : 0); }
  // ue(v) (ITU-T H.264 clause 9.1) for codeNum below 2^64 - 1: as many zeros as codeNum + 1
  // has bits after its leading one, then codeNum + 1.
  BitWriter& ue(uint64_t codeNum) {
    uint64_t v = codeNum + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    u(length, 0);
    return u(length + 1, v);
  }
  // se(v) (clause 9.1.1): 0, 1, -1, 2, -2 are codeNum 0, 1, 2, 3, 4.
  BitWriter& se(int64_t value) {
    return ue(value > 0 ? 2 * uint64_t(value) - 1 : 2 * (0 - uint64_t(value)));
  }
  // Zero bits up to the next byte boundary.
  BitWriter& align() {
    while (bits_ % 8) u(1, 0);
    return *this;
  }
  // rbsp_trailing_bits (clause 7.3.2.11): the stop bit, then zeros to the byte boundary.
  BitWriter& trailing() {
    u(1, 1);
    return align();
  }
  BitWriter& bytes(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) u(8, b);
    return *this;
  }

  std::size_t bitCount() const { return bits_; }
  // The bits written, padded with zeros to a whole byte.
  std::vector<uint8_t> data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  std::size_t bits_ = 0;
};

// The NAL unit payload of an RBSP: an emulation_prevention_three_byte before every byte of 0 to 3
// that follows two zero bytes (clause 7.4.1).
inline std::vector<uint8_t> addEmulationPrevention(const std::vector<uint8_t>& rbsp) {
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

// An Annex B byte stream of the RBSPs, each with emulation prevention behind a four-byte start
// code.
inline std::vector<uint8_t> annexB(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> stream;
  for (const auto& unit : units) {
    stream.insert(stream.end(), {0, 0, 0, 1});
    std::vector<uint8_t> payload = addEmulationPrevention(unit);
    stream.insert(stream.end(), payload.begin(), payload.end());
  }
  return stream;
}

}  // namespace codectest
