#pragma once
// What every media stream is configured with at construction.

#include <cstdint>

namespace orbel::abr {

struct StreamConfiguration {
  uint32_t framesPerSecond = 25;  // never 0: the minimum frame interval is 1000 / it
  uint8_t* sharedWorkArea = nullptr;
  uint32_t sharedWorkAreaBytes = 0;
  int32_t modeWord = 0;  // 2: report the position on each received playlist
  int32_t nearLiveThresholdMs = 0;
  uint32_t blockSize = 0;
  uint32_t blockAlignment = 0;
  uint64_t defaultMaximumBitrate = 0;
  int32_t maximumBufferMs = 0;
  uint32_t trickPlayFrameRate = 0;
  uint32_t flags = 0;  // bit value 2 goes to the segment handlers
};

}  // namespace orbel::abr
