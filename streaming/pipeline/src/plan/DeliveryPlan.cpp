#include "pipeline/plan/DeliveryPlan.h"

namespace orbel::abr {

DeliveryOp DeliveryOp::copyAs(DeliveryOpKind newKind) const {
  DeliveryOp copy = *this;
  copy.kind = newKind;
  if (newKind == DeliveryOpKind::kFragmentEnd || newKind == DeliveryOpKind::kCountedEnd) {
    copy.startsGroup = false;
  }
  return copy;
}

void DeliveryPlan::append(std::shared_ptr<DeliveryOp> op) {
  if (op->startsGroup || groups_.empty()) {
    groups_.emplace_back();
  }
  groups_.back().push_back(std::move(op));
}

void DeliveryPlan::prepend(std::shared_ptr<DeliveryOp> op) {
  if (groups_.empty()) groups_.emplace_back();
  groups_.front().insert(groups_.front().begin(), std::move(op));
}

void DeliveryPlan::insert(size_t group, size_t index, std::shared_ptr<DeliveryOp> op) {
  if (group >= groups_.size()) {
    append(std::move(op));
    return;
  }
  Group& g = groups_[group];
  g.insert(g.begin() + static_cast<std::ptrdiff_t>(index < g.size() ? index : g.size()),
           std::move(op));
}

void DeliveryPlan::concatenate(const DeliveryPlan& other) {
  groups_.insert(groups_.end(), other.groups_.begin(), other.groups_.end());
}

size_t DeliveryPlan::opCount() const {
  size_t n = 0;
  for (const Group& g : groups_) n += g.size();
  return n;
}

DeliveryOp* DeliveryPlan::firstOp() const {
  for (const Group& g : groups_) {
    if (!g.empty()) return g.front().get();
  }
  return nullptr;
}

DeliveryOp* DeliveryPlan::lastOp() const {
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    if (!it->empty()) return it->back().get();
  }
  return nullptr;
}

std::vector<DeliveryOp*> DeliveryPlan::ops() const {
  std::vector<DeliveryOp*> all;
  for (const Group& g : groups_) {
    for (const auto& op : g) all.push_back(op.get());
  }
  return all;
}

}  // namespace orbel::abr
