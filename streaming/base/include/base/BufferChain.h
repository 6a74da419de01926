#pragma once
// The ordered segments a BufferCursor walks, shared by every cursor over them, with the chain
// offset at which each segment starts (so a cursor finds a place by binary search). The chain
// never owns the bytes; its segments are never empty.

#include <cstdint>
#include <vector>

#include "base/BufferSegment.h"

namespace orbel::abr {

class BufferChain {
 public:
  // Empty segments are not appended.
  void append(BufferSegment segment) {
    if (segment.data == nullptr || segment.length == 0) return;
    starts_.push_back(total_);
    segments_.push_back(segment);
    total_ += segment.length;
  }
  const std::vector<BufferSegment>& segments() const { return segments_; }
  size_t count() const { return segments_.size(); }
  uint64_t total() const { return total_; }
  // Where segment `index` starts in the chain; the total for the end (index == count()).
  uint64_t startOf(size_t index) const { return index < starts_.size() ? starts_[index] : total_; }
  // The segment that holds chain offset `at` (count() when `at` is the total or beyond).
  size_t segmentHolding(uint64_t at) const {
    if (at >= total_) return segments_.size();
    // The last start at or below `at`, by a search whose steps compile to conditional moves.
    const uint64_t* base = starts_.data();
    size_t length = starts_.size();
    while (length > 1) {
      const size_t half = length / 2;
      base = base[half] <= at ? base + half : base;
      length -= half;
    }
    return static_cast<size_t>(base - starts_.data());
  }

 private:
  std::vector<BufferSegment> segments_;
  std::vector<uint64_t> starts_;
  uint64_t total_ = 0;
};

}  // namespace orbel::abr
