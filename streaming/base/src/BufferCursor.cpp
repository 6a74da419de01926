#include "base/BufferCursor.h"

#include <algorithm>

namespace orbel::abr {

BufferCursor BufferCursor::window(const BufferCursor& source, uint64_t limit) {
  BufferCursor w;
  w.chain_ = source.chain_;
  w.segmentIndex_ = source.segmentIndex_;
  w.offset_ = source.offset_;
  w.position_ = 0;
  // What the source has left, not its whole size: a window opened after the source's start
  // must not claim bytes past the chain's end.
  w.size_ = std::min(limit, source.remaining());
  return w;
}

BufferCursor BufferCursor::fromSpans(ByteSpan first, ByteSpan second) {
  BufferCursor c;
  for (const ByteSpan& s : {first, second}) {
    if (s.data != nullptr && s.length != 0) c.appendSegment({s.data, s.length});
  }
  return c;
}

void BufferCursor::appendSegment(BufferSegment segment) {
  if (!chain_) chain_ = std::make_shared<BufferChain>();
  chain_->append(segment);
  recomputeSize();
}

void BufferCursor::appendFrom(const BufferCursor& source, uint64_t count) {
  if (count == 0) return;
  if (!chain_) chain_ = std::make_shared<BufferChain>();
  BufferCursor walker = source;
  while (count > 0) {
    const BufferSegment span = walker.peekSpan(count);
    if (span.data == nullptr) break;
    walker.advance(static_cast<int64_t>(span.length));
    chain_->append(span);
    count -= span.length;
  }
}

void BufferCursor::recomputeSize() {
  size_ = chain_ ? chain_->total() : 0;
  segmentIndex_ = 0;
}

void BufferCursor::release() {
  chain_.reset();
  size_ = position_ = offset_ = 0;
}

BufferSegment BufferCursor::peekSpan(uint64_t maximum) const {
  const uint64_t left = remaining();
  if (maximum == 0 || maximum > left) maximum = left;
  if (size_ == 0 || !chain_ || segmentIndex_ >= chain_->count()) return {};
  const BufferSegment& s = chain_->segments()[segmentIndex_];
  if (offset_ >= s.length || maximum == 0) return {};
  return {s.data + offset_, std::min(maximum, s.length - offset_)};
}

bool BufferCursor::advanceAcross(int64_t count) {
  if (!chain_) return false;
  if (count == 0) return position_ != 0 && position_ != size_;
  const auto& segments = chain_->segments();
  bool whole;
  uint64_t target;  // the new place as a chain offset
  if (count > 0) {
    const uint64_t left = remaining();
    uint64_t n = static_cast<uint64_t>(count);
    whole = n < left;
    n = std::min(n, left);
    position_ += n;
    if (segmentIndex_ < segments.size() && n < segments[segmentIndex_].length - offset_) {
      offset_ += n;  // inside the current segment
      return whole;
    }
    target = chain_->startOf(segmentIndex_) + offset_ + n;
  } else {
    uint64_t n = static_cast<uint64_t>(0) - static_cast<uint64_t>(count);
    whole = n < position_;
    n = std::min(n, position_);
    position_ -= n;
    if (n <= offset_) {
      offset_ -= n;
      return whole;
    }
    target = chain_->startOf(segmentIndex_) + offset_ - n;
  }
  // A place on a border is offset 0 of the later segment; the chain's end is (count, 0).
  segmentIndex_ = static_cast<uint32_t>(chain_->segmentHolding(target));
  offset_ = segmentIndex_ < segments.size() ? target - chain_->startOf(segmentIndex_) : 0;
  return whole;
}

uint64_t BufferCursor::offsetOf(const BufferCursor& other) const {
  if (!chain_) return 0;
  const auto p = reinterpret_cast<uintptr_t>(other.currentData());
  uint64_t sum = 0;
  for (const BufferSegment& s : chain_->segments()) {
    const auto begin = reinterpret_cast<uintptr_t>(s.data);
    if (p != 0 && p >= begin && p <= begin + s.length) return sum + (p - begin);
    sum += s.length;
  }
  return sum;
}

bool BufferCursor::readBytes(int width, uint64_t& value) {
  if (!chain_ || position_ >= size_) return false;
  const auto& segments = chain_->segments();
  if (segmentIndex_ >= segments.size() || offset_ >= segments[segmentIndex_].length) return false;
  const uint64_t n = std::min<uint64_t>(width, size_ - position_);
  const BufferSegment& current = segments[segmentIndex_];
  if (n == static_cast<uint64_t>(width) && current.length - offset_ >= n) {
    // The whole value inside the current segment: one load.
    const uint8_t* p = current.data + offset_;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[i];
    value = v;
    return true;
  }
  uint64_t v = 0;
  size_t index = segmentIndex_;
  uint64_t at = offset_;
  uint64_t got = 0;
  while (got < n && index < segments.size()) {
    v = v << 8 | segments[index].data[at];
    ++got;
    if (++at == segments[index].length) {
      ++index;
      at = 0;
    }
  }
  // Bytes that are there form the high-order part.
  const uint64_t missing = static_cast<uint64_t>(width) - got;
  value = missing >= 8 ? 0 : v << (8 * missing);
  return true;
}

void BufferCursor::readU8(uint8_t& target, int32_t advanceBy) {
  uint64_t v;
  if (!readBytes(1, v)) return;
  target = static_cast<uint8_t>(v);
  advance(advanceBy);
}

void BufferCursor::readBE16(uint16_t& target, int32_t advanceBy) {
  uint64_t v;
  if (!readBytes(2, v)) return;
  target = static_cast<uint16_t>(v);
  advance(advanceBy);
}

void BufferCursor::readBE32Across(uint32_t& target, int32_t advanceBy) {
  uint64_t v;
  if (!readBytes(4, v)) return;
  target = static_cast<uint32_t>(v);
  advance(advanceBy);
}

void BufferCursor::readBE64(uint64_t& target, int32_t advanceBy) {
  uint64_t v;
  if (!readBytes(8, v)) return;
  target = v;
  advance(advanceBy);
}

bool BufferCursor::copyTo(uint64_t count, std::vector<uint8_t>& out) {
  while (count > 0) {
    const BufferSegment span = peekSpan(count);
    if (span.data == nullptr) return false;
    out.insert(out.end(), span.data, span.data + span.length);
    advance(static_cast<int64_t>(span.length));
    count -= span.length;
  }
  return true;
}

}  // namespace orbel::abr
