#pragma once
// The part of the rate controller that the session frame uses: the tune start, stored on
// the session clock. The download phases, samples and variant choice join it later.

#include <cstdint>

#include "parsers/MillisecondClock.h"

namespace orbel::abr {

class RateController {
 public:
  explicit RateController(MillisecondClock& clock) : clock_(clock) {}
  virtual ~RateController() = default;

  // tune start := now; returns it.
  int32_t markTuneStart() {
    tuneStart_ = static_cast<int32_t>(clock_.now(false));
    ++tuneStarts_;
    return tuneStart_;
  }
  int32_t tuneStart() const { return tuneStart_; }
  uint32_t tuneStarts() const { return tuneStarts_; }

 private:
  MillisecondClock& clock_;
  int32_t tuneStart_ = 0;
  uint32_t tuneStarts_ = 0;
};

}  // namespace orbel::abr
