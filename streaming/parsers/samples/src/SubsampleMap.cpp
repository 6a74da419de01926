#include "parsers/samples/SubsampleMap.h"

#include <algorithm>

namespace orbel::abr {

size_t SubsampleMap::entryAt(uint64_t offset, uint64_t& start) const {
  start = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint64_t length = entries_[i].length();
    if (offset < start + length) return i;
    start += length;
  }
  return entries_.size();
}

uint64_t SubsampleMap::totalBytes() const {
  uint64_t total = 0;
  for (const SubsampleRange& e : entries_) total += e.length();
  return total;
}

void SubsampleMap::insertClear(uint64_t offset, uint64_t count, const SubsampleRange& pattern) {
  if (count == 0) return;
  uint64_t start = 0;
  size_t at = entryAt(offset, start);
  // An offset inside an entry: the entry is split there first, so the bytes go in at the
  // offset itself.
  if (at < entries_.size() && offset > start) {
    splitAt(start, offset - start);
    ++at;
  }
  std::vector<SubsampleRange> inserted;
  while (count > 0) {
    SubsampleRange e = pattern;
    e.clearBytes = uint16_t(std::min<uint64_t>(count, 0xFFFF));
    e.protectedBytes = 0;
    count -= e.clearBytes;
    inserted.push_back(e);
  }
  entries_.insert(entries_.begin() + std::ptrdiff_t(at), inserted.begin(), inserted.end());
}

void SubsampleMap::removeBytes(uint64_t offset, uint64_t count) {
  uint64_t start = 0;
  size_t i = entryAt(offset, start);
  while (count > 0 && i < entries_.size()) {
    SubsampleRange& e = entries_[i];
    const uint64_t fromClear = std::min<uint64_t>(count, e.clearBytes);
    e.clearBytes = uint16_t(e.clearBytes - fromClear);
    count -= fromClear;
    const uint64_t fromProtected = std::min<uint64_t>(count, e.protectedBytes);
    e.protectedBytes -= uint32_t(fromProtected);
    count -= fromProtected;
    if (e.length() == 0) {
      entries_.erase(entries_.begin() + std::ptrdiff_t(i));
    } else {
      e.firstByte = 0;  // its first byte changed
      ++i;
    }
  }
}

void SubsampleMap::splitAt(uint64_t offset, uint64_t count) {
  uint64_t start = 0;
  const size_t i = entryAt(offset + count, start);
  if (i >= entries_.size()) return;
  const uint64_t k = offset + count - start;  // inside the entry
  if (k == 0) return;                         // already a boundary
  SubsampleRange first = entries_[i];
  SubsampleRange second = first;
  second.firstByte = 0;
  if (k <= first.clearBytes) {
    first.clearBytes = uint16_t(k);
    first.protectedBytes = 0;
    second.clearBytes = uint16_t(second.clearBytes - k);
  } else {
    const uint64_t p = k - first.clearBytes;
    first.protectedBytes = uint32_t(p);
    second.clearBytes = 0;
    second.protectedBytes = uint32_t(second.protectedBytes - p);
  }
  entries_[i] = first;
  entries_.insert(entries_.begin() + std::ptrdiff_t(i) + 1, second);
}

void SubsampleMap::finalize(const BufferCursor& output) {
  BufferCursor c = output;
  c.rewind();
  uint64_t position = 0;
  for (SubsampleRange& e : entries_) {
    if (e.firstByte == 0 && position < c.size()) {
      BufferCursor at = c;
      at.advance(static_cast<int64_t>(position));
      at.readU8(e.firstByte, 0);
    }
    position += e.length();
  }
}

}  // namespace orbel::abr
