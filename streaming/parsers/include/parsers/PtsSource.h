#pragma once
// Where the stream clock learns the presentation time of what is playing.

#include <cstdint>

namespace orbel::abr {

class PtsSource {
 public:
  virtual ~PtsSource() = default;
  // True when a 90 kHz time stamp was delivered into `pts`.
  virtual bool currentPts(uint64_t& pts) = 0;
};

}  // namespace orbel::abr
