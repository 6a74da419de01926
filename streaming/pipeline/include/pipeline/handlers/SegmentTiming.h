#pragma once
// What a segment handler's parse finds of a segment: its table packets, whether the tables
// changed, and its first and presentation time stamps (90 kHz).

#include <cstdint>

namespace orbel::abr {

struct SegmentTiming {
  static constexpr uint64_t kNone = ~uint64_t{0};

  const uint8_t* patPacket = nullptr;
  uint32_t patLength = 0;
  const uint8_t* pmtPacket = nullptr;
  uint32_t pmtLength = 0;
  bool tablesChanged = false;
  uint64_t firstTimestamp = kNone;
  uint64_t presentationTimestamp = kNone;
};

}  // namespace orbel::abr
