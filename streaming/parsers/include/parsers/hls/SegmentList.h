#pragma once
// The media segments of one media playlist, in playlist order, with the playlist values in
// force when the list was made. Copies of a segment share its URI, init section and key.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "parsers/UriEntry.h"
#include "parsers/hls/HlsKey.h"
#include "base/EpochTime.h"

namespace orbel::abr {

// UriEntry::flags bit of a segment or init section that names a byte range.
constexpr uint32_t kUriByteRange = 1;

struct HlsSegment {
  std::shared_ptr<UriEntry> uri;
  std::shared_ptr<UriEntry> initSection;  // null when no EXT-X-MAP was in force
  int32_t sequence = 0;
  int32_t durationMs = 0;
  EpochTime startTime;  // EXT-X-PROGRAM-DATE-TIME, running; invalid when none
  std::shared_ptr<const HlsKey> key;
  bool discontinuity = false;  // an EXT-X-DISCONTINUITY came before it
  int32_t discontinuitySequence = 0;
  // 0 before the first discontinuity; then 1, 2, ... within each run.
  int32_t runPosition = 0;
  // 0 until the run's end is known; then -1 for its last segment, -2 before it, ...
  int32_t reverseRunPosition = 0;
};

struct SegmentList {
  SegmentList() = default;
  SegmentList(int32_t targetDuration, int32_t playlistVersion, bool iFrames)
      : targetDurationMs(targetDuration), version(playlistVersion), iFramesOnly(iFrames) {}

  // The first segment with that sequence number; `sumMs` gets the durations before it (of all
  // segments when none matches).
  const HlsSegment* bySequence(int32_t sequence, int32_t& sumMs) const;
  // The first segment whose URI has the same written text, byte range and flags.
  const HlsSegment* byEntry(const UriEntry& entry, int32_t& sumMs) const;

  std::vector<HlsSegment> segments;
  int32_t targetDurationMs = 0;
  int32_t version = 1;
  bool iFramesOnly = false;
};

// The lookups over a list that may be missing: none, and the sum not written, without one.
const HlsSegment* segmentBySequence(const SegmentList* list, int32_t sequence, int32_t& sumMs);
const HlsSegment* segmentByEntry(const SegmentList* list, const UriEntry& entry, int32_t& sumMs);

}  // namespace orbel::abr
