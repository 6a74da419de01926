#pragma once
// The ops a planner made of one fragment: ordered groups of ordered ops, shared by the
// planner, the fragment's operation and the deliverer.

#include <cstddef>
#include <memory>
#include <vector>

#include "pipeline/plan/DeliveryOp.h"

namespace orbel::abr {

class DeliveryPlan {
 public:
  using Group = std::vector<std::shared_ptr<DeliveryOp>>;

  // To the end of the last group, or, with startsGroup set or no group yet, a group of its own.
  void append(std::shared_ptr<DeliveryOp> op);
  void append(const DeliveryOp& op) { append(std::make_shared<DeliveryOp>(op)); }
  // To the front of the first group (opening it when there is none).
  void prepend(std::shared_ptr<DeliveryOp> op);
  void prepend(const DeliveryOp& op) { prepend(std::make_shared<DeliveryOp>(op)); }
  // Before position `index` of group `group`.
  void insert(size_t group, size_t index, std::shared_ptr<DeliveryOp> op);
  // The groups of `other` follow these.
  void concatenate(const DeliveryPlan& other);

  bool empty() const { return groups_.empty(); }
  size_t opCount() const;
  std::vector<Group>& groups() { return groups_; }
  const std::vector<Group>& groups() const { return groups_; }
  // Null on an empty plan.
  DeliveryOp* firstOp() const;
  DeliveryOp* lastOp() const;
  // Every op in plan order.
  std::vector<DeliveryOp*> ops() const;

 private:
  std::vector<Group> groups_;
};

}  // namespace orbel::abr
