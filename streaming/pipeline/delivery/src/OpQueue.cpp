#include "delivery/OpQueue.h"

#include <algorithm>
#include <cstring>

namespace orbel::abr {

namespace {

bool isEndMarker(const DeliveryOp& op) {
  return op.kind == DeliveryOpKind::kFragmentEnd || op.kind == DeliveryOpKind::kCountedEnd;
}

}  // namespace

void OpQueue::settle() {
  const bool isEmpty = groups_.empty();
  if (!isEmpty && state_ == 0) {
    state_ = 1;
    pending_ = false;
    if (observer_ != nullptr) observer_->queueState(7);
  } else if (isEmpty && state_ == 1) {
    state_ = 0;
    pending_ = true;
  }
}

void OpQueue::appendGroups(const std::vector<DeliveryPlan::Group>& groups) {
  std::lock_guard lock(mutex_);
  for (const auto& g : groups) {
    if (g.empty()) continue;
    groups_.emplace_back(g.begin(), g.end());
  }
  settle();
}

OpQueue::OpRef OpQueue::front() const {
  std::lock_guard lock(mutex_);
  return groups_.empty() ? nullptr : groups_.front().front();
}

OpQueue::OpRef OpQueue::back() const {
  std::lock_guard lock(mutex_);
  return groups_.empty() ? nullptr : groups_.back().back();
}

bool OpQueue::empty() const {
  std::lock_guard lock(mutex_);
  return groups_.empty();
}

size_t OpQueue::opCount() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Group& g : groups_) n += g.size();
  return n;
}

void OpQueue::popFront() {
  std::lock_guard lock(mutex_);
  if (groups_.empty()) return;
  groups_.front().pop_front();
  if (groups_.front().empty()) groups_.pop_front();
  settle();
}

bool OpQueue::dropFrontGroup(bool keepMarker) {
  std::lock_guard lock(mutex_);
  if (groups_.empty()) return false;
  Group& g = groups_.front();
  if (keepMarker && isEndMarker(*g.front())) {
    if (g.size() == 1) return false;  // a group of only the marker stays
    OpRef marker = g.front();
    g.clear();
    g.push_back(std::move(marker));
    settle();
    return true;
  }
  groups_.pop_front();
  settle();
  return true;
}

bool OpQueue::dropBefore(ClockTime time) {
  ClockTime last;
  {
    std::lock_guard lock(mutex_);
    if (groups_.empty()) return false;
    for (const OpRef& op : groups_.front())
      if (op->time.isValid()) last = op->time;
  }
  if (!last.isValid() || !ClockTime::isAfter(time, last)) return false;
  return dropFrontGroup(true);
}

void OpQueue::clear() {
  std::lock_guard lock(mutex_);
  groups_.clear();
  settle();
}

void OpQueue::clearQuietly() {
  std::lock_guard lock(mutex_);
  groups_.clear();
  state_ = 0;
  pending_ = false;
}

void OpQueue::forEach(const std::function<bool(const OpRef&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const Group& g : groups_)
    for (const OpRef& op : g)
      if (!visit(op)) return;
}

void OpQueue::forEachBackwards(const std::function<bool(const OpRef&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (auto g = groups_.rbegin(); g != groups_.rend(); ++g)
    for (auto op = g->rbegin(); op != g->rend(); ++op)
      if (!visit(*op)) return;
}

std::vector<OpQueue::OpRef> OpQueue::frontGroup() const {
  std::lock_guard lock(mutex_);
  if (groups_.empty()) return {};
  return {groups_.front().begin(), groups_.front().end()};
}

bool OpQueue::sendPending() {
  std::lock_guard lock(mutex_);
  if (!pending_) return false;
  pending_ = false;
  if (observer_ != nullptr) observer_->queueState(state_ == 0 ? 6 : 7);
  return true;
}

bool OpQueue::notificationPending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

int32_t OpQueue::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

RawAccumulator::RawAccumulator(uint32_t capacity)
    : capacity_(std::max(kUnit, capacity / kUnit * kUnit)) {}

void RawAccumulator::append(std::shared_ptr<const DeliveryOp> op) {
  if (!op || op->data == nullptr || op->length == 0) return;
  pieces_.push_back(Piece{op->data, op->length, op->flags, op});
  held_ += op->length;
}

bool RawAccumulator::gather(uint32_t length, Chunk& chunk) {
  Piece& head = pieces_.front();
  chunk.flags = head.flags;
  chunk.op = head.op;
  chunk.gathered = head.length < length;
  if (head.length >= length) {
    chunk.data = head.data;
    chunk.length = length;
    head.data += length;
    head.length -= length;
    if (head.length == 0) pieces_.pop_front();
  } else {
    scratch_.resize(length);
    uint32_t filled = 0;
    while (filled < length) {
      Piece& p = pieces_.front();
      const uint32_t n = std::min(length - filled, p.length);
      std::memcpy(scratch_.data() + filled, p.data, n);
      filled += n;
      p.data += n;
      p.length -= n;
      if (p.length == 0) pieces_.pop_front();
    }
    chunk.data = scratch_.data();
    chunk.length = length;
  }
  held_ -= length;
  return true;
}

bool RawAccumulator::take(Chunk& chunk) {
  if (held_ < kUnit) return false;
  // As much of the head piece as makes whole units, up to the capacity; when the head piece
  // holds less than a unit, one unit gathered across pieces.
  const uint64_t whole = std::min<uint64_t>(held_ / kUnit * kUnit, capacity_);
  uint32_t length = static_cast<uint32_t>(whole);
  const uint32_t headUnits = pieces_.front().length / kUnit * kUnit;
  if (headUnits >= kUnit) length = std::min(length, headUnits);
  else length = kUnit;
  return gather(length, chunk);
}

bool RawAccumulator::takeRest(Chunk& chunk) {
  if (held_ == 0) return false;
  return gather(static_cast<uint32_t>(std::min<uint64_t>(held_, capacity_)), chunk);
}

void RawAccumulator::reset() {
  pieces_.clear();
  held_ = 0;
}

}  // namespace orbel::abr
