// Test support for the row primitives: guarded row buffers and the levels' row widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace colconv_test {

inline constexpr const char* kLevelNames[4] = {"plain", "mmx", "mmxext", "sse2"};

// Widths at which each SIMD level's rows are checked: one, two and three of the entry's
// width steps (8 at the MMX level, 16 at MMX-ext, 32 at SSE2).
inline constexpr int kLevelWidths[4][3] = {{2, 6, 18}, {8, 16, 24}, {16, 32, 48}, {32, 64, 96}};

// A row of `bytes` bytes with 64 canary bytes on each side. The row starts on a 16-byte
// boundary, or for `eightOnly` on an 8-byte one that is not a 16-byte one (the most the MMX
// levels are promised). Under AddressSanitizer the canaries are poisoned as well, so a read
// outside the row is reported too.
class GuardedRow {
 public:
  GuardedRow(std::size_t bytes, bool eightOnly);
  ~GuardedRow();
  GuardedRow(const GuardedRow&) = delete;
  GuardedRow& operator=(const GuardedRow&) = delete;
  GuardedRow(GuardedRow&& other) noexcept;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return bytes_; }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data_, data_ + bytes_); }

  // True when no canary byte changed.
  bool canariesIntact() const;

 private:
  static constexpr std::size_t kGuard = 64;
  static constexpr uint8_t kCanary = 0xA5;
  void poison(bool on) const;

  uint8_t* storage_ = nullptr;
  uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// Row contents: random, all zero, all ones, alternating extremes.
enum class Fill { kRandom, kZero, kMax, kAlternate };
inline constexpr Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kAlternate};
void fill(uint8_t* row, std::size_t bytes, Fill how, std::mt19937& rng);

// A plain 16-byte aligned buffer.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t bytes);
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* data() { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  uint8_t* data_;
  std::size_t bytes_;
};

}  // namespace colconv_test
