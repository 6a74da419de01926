#include "pipeline/plan/PlanQueue.h"

#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/plan/FragmentPlanner.h"

namespace orbel::abr {

void appendCoalescing(std::vector<DeliveryOp>& ops, const DeliveryOp& op) {
  if (!ops.empty()) {
    DeliveryOp& last = ops.back();
    if (last.kind == op.kind && last.data != nullptr && last.end() == op.data) {
      last.length += op.length;
      last.flags |= op.flags;
      return;
    }
  }
  ops.push_back(op);
}

DeliveryOp takeChunk(std::vector<DeliveryOp>& ops, size_t& position, uint32_t maximum) {
  DeliveryOp result(DeliveryOpKind::kData, ClockTime::invalid(), false);
  if (position >= ops.size()) return result;
  DeliveryOp& at = ops[position];
  if (at.kind == DeliveryOpKind::kData && (at.length == 0 || at.data == nullptr)) {
    ++position;
    return at;
  }
  result = at;
  if (maximum != 0 && at.length > maximum) {
    result.length = maximum;
    result.flags &= ~kOpLastChunk;
    at.flags &= ~(uint32_t{1} | 4u | 8u);
    at.data += maximum;
    at.length -= maximum;
  } else {
    at.data = at.data == nullptr ? nullptr : at.data + at.length;
    at.length = 0;
    ++position;
  }
  return result;
}

bool mergePlan(DeliveryPlan& queue, SegmentMediaOperation& operation, FragmentPlanner& planner) {
  planner.plan(operation);
  std::shared_ptr<DeliveryPlan> fresh = operation.plan();
  if (fresh && !fresh->empty()) {
    DeliveryPlan::Group& head = fresh->groups().front();
    if (operation.kind() != StreamOperationKind::kSubtitles && !queue.empty() && !head.empty() &&
        head.front()->kind == DeliveryOpKind::kDescription) {
      const std::shared_ptr<DeliveryOp> tables = head.front();
      bool placed = false;
      auto& groups = queue.groups();
      for (size_t g = 0; g < groups.size() && !placed; ++g) {
        for (size_t i = 0; i < groups[g].size(); ++i) {
          if (ClockTime::isAfterOrEqual(groups[g][i]->time, tables->time)) {
            queue.insert(g, i, tables);
            placed = true;
            break;
          }
        }
      }
      if (placed) {
        head.erase(head.begin());
        if (head.empty()) fresh->groups().erase(fresh->groups().begin());
      }
    }
    queue.concatenate(*fresh);
  }
  const DeliveryOp* last = queue.lastOp();
  return last != nullptr && last->kind == DeliveryOpKind::kCountedEnd;
}

}  // namespace orbel::abr
