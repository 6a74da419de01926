#pragma once
// One entry of a sample-group container: a media piece or sample with spans into the
// segment's buffers, or a marker unit without data (segment start and end, transport start,
// the final unit). The spans stay valid while the pipeline keeps the segment's buffers.

#include <cstdint>
#include <vector>

#include "base/ClockTime.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

enum class SampleUnitKind : int32_t {
  MediaPiece = 0,
  SegmentStart = 1,
  SegmentEnd = 2,
  TransportStart = 5,
  Final = 100,
};

struct SampleUnit {
  static constexpr int32_t kFirstPiece = 1;  // flag bit 0: the segment's first media piece
  static constexpr int32_t kLastPiece = 2;   // flag bit 1: its last

  SampleUnit(std::vector<ByteSpan> spans, ClockTime time, bool startsGroup, SampleUnitKind unitKind)
      : kind(unitKind),
        presentationTime(time),
        decodingTime(time),
        newGroup(startsGroup),
        data(std::move(spans)) {}

  SampleUnitKind kind;
  ClockTime presentationTime;
  ClockTime decodingTime;
  bool newGroup;
  int32_t flags = 0;
  std::vector<ByteSpan> data;
  int32_t averageDurationMs = 0;
};

}  // namespace orbel::abr
