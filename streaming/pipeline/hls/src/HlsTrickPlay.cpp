// The HLS stream's trick play: each I-frame segment a frame, dispatched at the minimum
// frame interval, frames the rate has overtaken passed over.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"

#include <algorithm>
#include <cstdlib>

#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"

#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"

namespace orbel::abr {

using namespace hlsstream;

void HlsTrickPlay::dispatchFrame(std::shared_ptr<void> context, uint32_t timeMs) {
  if (playMode_ != 2 || stopped_) return;
  if (frames_.empty()) {
    trickEndIfDone();
    return;
  }
  const int32_t now = static_cast<int32_t>(timeMs);
  const int32_t elapsed = now - lastDispatchMs_;
  if (elapsed >= minimumFrameInterval()) {
    // The frames the rate has already overtaken are passed over.
    const int64_t advance = int64_t{elapsed} * std::abs(int64_t{speed_}) / 1000;
    int64_t passed = 0;
    while (frames_.size() > 1 && passed + frames_.front()->durationMs < advance) {
      passed += frames_.front()->durationMs;
      frames_.pop_front();
    }
    lastDispatchMs_ = now;
    auto op = std::make_shared<SegmentMediaOperation>(StreamOperationKind::kReturnedData,
                                                      frames_.front()->fragment);
    op->setStoredValue(kTrickFrameValue);
    op->setPlayRate(speed_);
    frames_.pop_front();
    deliverySink().deliver(std::move(op));
    if (frames_.empty()) {
      trickEndIfDone();
      return;
    }
  }
  if (streamState_ == 2 && services_ != nullptr) {
    const int32_t wait = minimumFrameInterval() - (now - lastDispatchMs_);
    auto e = std::make_shared<EDispatchFrame>();
    e->frame = std::move(context);
    services_->handleEventDelayed(dispatchTimer_, std::max(wait, 1), std::move(e));
  }
}

void HlsTrickPlay::trickEndIfDone() {
  if (ended_ || !frames_.empty()) return;
  for (auto& track : tracks_)
    if (!track->ended) return;
  ended_ = true;
  signalEndOfStream();
}

}  // namespace orbel::abr
