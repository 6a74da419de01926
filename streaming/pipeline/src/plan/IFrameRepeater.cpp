#include "pipeline/plan/IFrameRepeater.h"

#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/plan/DeliveryPlan.h"
#include "base/PieceSplitter.h"

namespace orbel::abr {

int64_t IFrameRepeater::split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                              ClockTime& runningTime) {
  const DownloadedFragment& fragment = *operation.fragment();
  const ClockTime start = fragment.firstTime();
  const ClockTime base = runningTime.isValid() ? runningTime
                         : start.isValid()     ? start
                                               : ClockTime::fromTicks(0);
  const int64_t duration = fragment.durationMs();
  const int64_t scale = operation.playRate();
  const ByteWindow& window = fragment.byteWindow();
  const uint32_t total = static_cast<uint32_t>(window.total());
  for (int64_t k = 0; k < 4; ++k) {
    const ClockTime time = ClockTime::sum(base, clockFromMilliseconds(scale * (duration * k / 4)));
    if (k == 0) {
      // The bytes once; where the ring buffer wraps, two chunks, the first marked.
      const bool wraps = window.first.length != 0 && window.second.length != 0;
      auto op = std::make_shared<DeliveryOp>(DeliveryOpKind::kData, time, plan.empty());
      op->data = window.first.length != 0 ? window.first.data : window.second.data;
      op->length = window.first.length != 0 ? window.first.length : window.second.length;
      if (wraps) op->flags |= kOpWrapFirstHalf;
      plan.append(std::move(op));
      if (wraps) {
        auto second = std::make_shared<DeliveryOp>(DeliveryOpKind::kData, time, false);
        second->data = window.second.data;
        second->length = window.second.length;
        plan.append(std::move(second));
      }
    } else {
      auto op = std::make_shared<DeliveryOp>(DeliveryOpKind::kData, time, false);
      op->length = total;
      plan.append(std::move(op));
    }
  }
  runningTime = ClockTime::sum(base, clockFromMilliseconds(scale * duration));
  return duration;
}

}  // namespace orbel::abr
