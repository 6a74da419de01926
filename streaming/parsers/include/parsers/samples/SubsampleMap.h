#pragma once
// The clear and protected byte ranges of one sample: entries of a clear count and a protected
// count, counted from the start of the sample's bytes. Every change the sample-byte conversion
// makes to the layout (parameter sets put in front, length prefixes replaced by start codes, a
// frame header added) is applied here too, so that the ranges stay aligned with the output.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/BufferCursor.h"

namespace orbel::abr {

struct SubsampleRange {
  uint16_t clearBytes = 0;
  uint32_t protectedBytes = 0;
  uint8_t firstByte = 0;  // the byte at the start of the range (a unit header); 0: not known
  uint8_t tag = 0;

  uint64_t length() const { return uint64_t{clearBytes} + protectedBytes; }
};

// How one sample is protected, as its common-encryption records give it: read as format
// only and handed on to the decoder side with the ranges.
struct SampleProtection {
  uint8_t marker = 0;  // 1: made from a sample's encryption record
  std::array<uint8_t, 16> kid{};
  uint8_t isProtected = 0;
  uint8_t cryptSkip = 0;         // crypt_byte_block << 4 | skip_byte_block (0: no pattern)
  std::array<uint8_t, 16> iv{};  // padded with zero bytes after ivLength
  uint32_t ivLength = 0;
};

class SubsampleMap {
 public:
  SubsampleMap() = default;
  explicit SubsampleMap(std::vector<SubsampleRange> entries) : entries_(std::move(entries)) {}

  // `count` clear bytes (in entries of at most 65535) before the entry reached at `offset`
  // (appended when the offset lies past the last entry), with the template's bytes.
  void insertClear(uint64_t offset, uint64_t count, const SubsampleRange& pattern);
  // The same at the start.
  void insertClearFront(uint64_t count, const SubsampleRange& pattern) {
    insertClear(0, count, pattern);
  }
  // Removes `count` bytes from the entry reached at `offset` onwards, clear bytes first,
  // dropping entries that become empty.
  void removeBytes(uint64_t offset, uint64_t count);
  // Splits the entry reached at `offset` so that a boundary falls `count` bytes after it.
  void splitAt(uint64_t offset, uint64_t count);
  // Gives each entry whose first byte is not known the output byte at the start of its range.
  void finalize(const BufferCursor& output);
  std::shared_ptr<SubsampleMap> copy() const { return std::make_shared<SubsampleMap>(*this); }

  const std::vector<SubsampleRange>& entries() const { return entries_; }
  uint64_t totalBytes() const;

  SampleProtection protection;

 private:
  // The index of the entry whose range holds `offset` (entries_.size() past the end), and
  // the entry's start.
  size_t entryAt(uint64_t offset, uint64_t& start) const;

  std::vector<SubsampleRange> entries_;
};

}  // namespace orbel::abr
