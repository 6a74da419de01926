#pragma once
// What the deliverers do with plans: join adjacent chunks, take chunks of at most a size,
// and merge a fragment's new plan into the queue of planned ops.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/plan/DeliveryPlan.h"

namespace orbel::abr {

class FragmentPlanner;
class SegmentMediaOperation;

// Appends `op`, or grows the last op when it has the same kind and its bytes end where
// `op`'s begin (the flags are joined).
void appendCoalescing(std::vector<DeliveryOp>& ops, const DeliveryOp& op);
// The next chunk of at most `maximum` bytes (0: no maximum) from the op at `position`; the op
// left behind starts after the bytes taken. An op without bytes is passed on whole.
DeliveryOp takeChunk(std::vector<DeliveryOp>& ops, size_t& position, uint32_t maximum);
// Plans the operation, moves a table injection before the first queued op due at or after
// it, and appends the rest; true when the queue now ends with a counted end.
bool mergePlan(DeliveryPlan& queue, SegmentMediaOperation& operation, FragmentPlanner& planner);

}  // namespace orbel::abr
