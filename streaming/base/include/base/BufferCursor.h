#pragma once
// A read cursor over a shared chain of byte segments: big-endian reads, contiguous spans and
// sub-windows without copying, also where a value straddles two segments. Every move is
// clamped to the cursor's bounds and no read leaves the chain.
//
// A place in the data is (segment index, offset) with the offset below that segment's length;
// a place on a border is told as offset 0 of the later segment, and the chain's end as the
// index equal to the number of segments. A window starts at its source's current place.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/BufferChain.h"
#include "base/BufferSegment.h"

namespace orbel::abr {

// A {pointer, 32-bit length} span as fromSpans takes it.
struct ByteSpan {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

class BufferCursor {
 public:
  BufferCursor() = default;

  // A cursor on the source's chain from the source's current place, covering the smaller of
  // `limit` and what the source has left.
  static BufferCursor window(const BufferCursor& source, uint64_t limit);
  // A cursor over those of the two spans that have data and a non-zero length, in order.
  static BufferCursor fromSpans(ByteSpan first, ByteSpan second = {});

  // Appends one segment (creating the chain on first use), resets the segment index and
  // recomputes the size. Empty segments are not appended.
  void appendSegment(BufferSegment segment);
  void appendData(const uint8_t* data, uint64_t length) { appendSegment({data, length}); }
  // Appends the source's next `count` bytes from its current place as one segment per
  // contiguous piece; the source does not move and the size is not recomputed.
  void appendFrom(const BufferCursor& source, uint64_t count);
  // size := the sum of the segment lengths; segment index := 0.
  void recomputeSize();
  void release();

  // The contiguous bytes at the position inside the current segment (never across a
  // border), at most `maximum` (0: no maximum); {null, 0} at the end.
  BufferSegment peekSpan(uint64_t maximum = 0) const;
  const uint8_t* currentData() const { return peekSpan(0).data; }

  // Moves by `count`, clamped to [0, size]; true only when the whole count was moved and the
  // cursor did not reach either bound (0 moves nothing and answers "strictly inside").
  bool advance(int64_t count) {
    // Forward inside the current segment, the common case, inline.
    if (count > 0 && chain_ && static_cast<uint64_t>(count) < size_ - position_ &&
        segmentIndex_ < chain_->count() &&
        static_cast<uint64_t>(count) < chain_->segments()[segmentIndex_].length - offset_) {
      position_ += static_cast<uint64_t>(count);
      offset_ += static_cast<uint64_t>(count);
      return true;
    }
    return advanceAcross(count);
  }
  bool rewind() { return advance(-static_cast<int64_t>(position_)); }

  // The offset, within this cursor's chain, of the other cursor's current data.
  uint64_t offsetOf(const BufferCursor& other) const;
  // No bounds check.
  const BufferSegment& segmentAt(uint32_t index) const { return chain_->segments()[index]; }
  uint32_t segmentCount() const { return chain_ ? uint32_t(chain_->count()) : 0; }

  // Big-endian reads at the position, then an advance by `advanceBy`. Bytes missing at the
  // end read as zero low-order bytes; with no data at all the target keeps its value and the
  // cursor does not move.
  void readU8(uint8_t& target, int32_t advanceBy);
  void readBE16(uint16_t& target, int32_t advanceBy);
  void readBE32(uint32_t& target, int32_t advanceBy) {
    // The whole value inside the current segment, inline.
    if (chain_ && size_ - position_ >= 4 && segmentIndex_ < chain_->count()) {
      const BufferSegment& s = chain_->segments()[segmentIndex_];
      if (s.length - offset_ >= 4) {
        const uint8_t* p = s.data + offset_;
        target = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        advance(advanceBy);
        return;
      }
    }
    readBE32Across(target, advanceBy);
  }
  void readBE64(uint64_t& target, int32_t advanceBy);
  // Appends up to `count` bytes from the position to `out`, advancing; true when all were.
  bool copyTo(uint64_t count, std::vector<uint8_t>& out);

  void assignFrom(const BufferCursor& other) { *this = other; }

  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  uint64_t remaining() const { return size_ - position_; }
  uint64_t offset() const { return offset_; }
  uint32_t segmentIndex() const { return segmentIndex_; }
  bool hasChain() const { return chain_ != nullptr; }

 private:
  bool advanceAcross(int64_t count);
  void readBE32Across(uint32_t& target, int32_t advanceBy);
  // Reads up to `width` bytes; false when there is nothing to read.
  bool readBytes(int width, uint64_t& value);

  uint64_t size_ = 0;
  uint64_t position_ = 0;
  uint64_t offset_ = 0;
  std::shared_ptr<BufferChain> chain_;
  uint32_t segmentIndex_ = 0;
};

}  // namespace orbel::abr
