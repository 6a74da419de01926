#pragma once
// The HLS stream's trick play: each I-frame segment a frame, dispatched at the minimum frame
// interval, the frames the rate has overtaken passed over.

#include <cstdint>
#include <memory>

#include "hls/HlsGrouping.h"

namespace orbel::abr {

class HlsTrickPlay : public HlsGrouping {
 public:
  // The next waiting I-frame goes to the delivery sink (a code-14 operation) once the minimum
  // frame interval has passed since the previous one, frames the rate has overtaken dropped;
  // sooner, EDispatchFrame is posted for the rest of the interval.
  void dispatchFrame(std::shared_ptr<void> context, uint32_t timeMs) override;
  // The value each trick-play frame operation carries.
  static constexpr int32_t kTrickFrameValue = 1000000;

 protected:
  using HlsGrouping::HlsGrouping;

  void trickEndIfDone() override;
};

}  // namespace orbel::abr
