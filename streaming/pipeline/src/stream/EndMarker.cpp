#include "pipeline/stream/EndMarker.h"

#include "pipeline/DeliverySink.h"
#include "pipeline/SegmentMediaOperation.h"

namespace orbel::abr {

void sendEndMarker(DeliverySink& sink) {
  auto operation =
      std::make_shared<SegmentMediaOperation>(StreamOperationKind::kDataPiece, nullptr, 0);
  auto plan = std::make_shared<DeliveryPlan>();
  plan->append(DeliveryOp(DeliveryOpKind::kCountedEnd, ClockTime::invalid(), true));
  operation->takePlan(std::move(plan));
  sink.deliver(std::move(operation));
}

}  // namespace orbel::abr
