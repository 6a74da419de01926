#pragma once
// The container formats of media segments, as the manifests name them.

#include <cstdint>

namespace orbel::abr {

enum class SegmentFormat : int32_t {
  kTransportStream = 0,
  kFragmentedMp4 = 1,
  kWebVtt = 2,
  kTimestampedElementary = 3,  // transport stream, or elementary stream led by an ID3 timestamp
};

}  // namespace orbel::abr
