// Writes bit strings for hand-made RBSPs and Annex B streams in the tests.
#pragma once

#include <cstdint>
#include <vector>

class BitWriter {
 public:
  BitWriter& u(int bits, uint64_t value);
  BitWriter& flag(bool value) { return u(1, value ? 1 : 0); }
  BitWriter& ue(uint64_t codeNum);
  BitWriter& se(int64_t value);
  // rbsp_trailing_bits: the stop bit, then zeros to the byte boundary.
  BitWriter& trailing();
  BitWriter& bytes(const std::vector<uint8_t>& data);
  std::size_t bitCount() const { return bits_; }
  // The bits written, padded with zeros to a whole byte.
  std::vector<uint8_t> data() const;

 private:
  std::vector<uint8_t> data_;
  std::size_t bits_ = 0;
};

// The NAL unit payload with emulation_prevention_three_bytes inserted (clause 7.4.1).
std::vector<uint8_t> addEmulationPrevention(const std::vector<uint8_t>& rbsp);
// An Annex B byte stream of the units, each behind a four-byte start code.
std::vector<uint8_t> annexB(const std::vector<std::vector<uint8_t>>& units);
