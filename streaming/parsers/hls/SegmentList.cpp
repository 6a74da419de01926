#include "parsers/hls/SegmentList.h"

namespace orbel::abr {

namespace {

template <typename Match>
const HlsSegment* findSegment(const std::vector<HlsSegment>& segments, int32_t& sumMs,
                              Match match) {
  uint32_t sum = 0;
  for (const HlsSegment& segment : segments) {
    if (match(segment)) {
      sumMs = static_cast<int32_t>(sum);
      return &segment;
    }
    sum += static_cast<uint32_t>(segment.durationMs);
  }
  sumMs = static_cast<int32_t>(sum);
  return nullptr;
}

}  // namespace

const HlsSegment* SegmentList::bySequence(int32_t sequence, int32_t& sumMs) const {
  return findSegment(segments, sumMs,
                     [sequence](const HlsSegment& s) { return s.sequence == sequence; });
}

const HlsSegment* SegmentList::byEntry(const UriEntry& entry, int32_t& sumMs) const {
  return findSegment(segments, sumMs, [&entry](const HlsSegment& s) {
    return s.uri != nullptr && s.uri->uri.written == entry.uri.written &&
           s.uri->rangeStart == entry.rangeStart && s.uri->rangeLength == entry.rangeLength &&
           s.uri->flags == entry.flags;
  });
}

const HlsSegment* segmentBySequence(const SegmentList* list, int32_t sequence, int32_t& sumMs) {
  return list == nullptr ? nullptr : list->bySequence(sequence, sumMs);
}

const HlsSegment* segmentByEntry(const SegmentList* list, const UriEntry& entry, int32_t& sumMs) {
  return list == nullptr ? nullptr : list->byEntry(entry, sumMs);
}

}  // namespace orbel::abr
