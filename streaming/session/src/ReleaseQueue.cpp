#include "session/ReleaseQueue.h"

#include <algorithm>

namespace orbel::abr {

// --- shared ---

void ReleaseQueue::push(std::shared_ptr<ReleaseGate> gate, bool noMerge) {
  if (!gate) return;
  if (!noMerge && !gates_.empty() && gates_.back()->isMarker() == gate->isMarker()) {
    ReleaseGate& last = *gates_.back();
    if (gate->isMarker()) {
      last.add(gate->amount());
      return;
    }
    if (mergeData(last, *gate)) return;
  }
  if (gates_.empty() && kind_ == 1 && notifier_ != nullptr) {
    notifier_->onReleaseNotice(kBecameNonEmpty);
  }
  gates_.push_back(std::move(gate));
}

void ReleaseQueue::reset() {
  gates_.clear();
  firstCall_ = true;
  releasedTotal_ = 0;
  releasedInPiece_ = 0;
  currentId_ = ReleaseGate::kNoIdentifier;
  currentObject_ = ReleaseGate::kNoObject;
  currentName_.clear();
}

bool ReleaseQueue::advance(uint32_t position) {
  uint32_t difference = firstCall(position) ? 0 : position - lastPosition_;
  bool result = false;
  size_t usedUp = 0;
  for (size_t i = 0; i < gates_.size(); ++i) {
    ReleaseGate& g = *gates_[i];
    if (!g.isMarker()) break;
    const uint32_t before = g.amount();
    uint32_t rest = 0;
    if (consumeMarker(g, difference, rest)) {
      releasedTotal_ += before;
      difference = rest;
      usedUp = i + 1;
      continue;
    }
    releasedTotal_ += difference;
    releasedInPiece_ += difference;
    result = true;
    break;
  }
  removeFront(usedUp);
  lastPosition_ = position;
  return result;
}

bool ReleaseQueue::hasGate(uint32_t identifier) const {
  return std::any_of(gates_.begin(), gates_.end(),
                     [&](const auto& g) { return g->identifier() == identifier; });
}

uint64_t ReleaseQueue::sumAmounts() const {
  uint64_t sum = 0;
  for (const auto& g : gates_) sum += g->amount();
  return sum;
}

void ReleaseQueue::listDataGates(std::vector<std::pair<uint32_t, uint16_t>>& out) const {
  out.clear();
  for (const auto& g : gates_) {
    if (!g->isMarker()) out.emplace_back(g->identifier(), g->value());
  }
}

void ReleaseQueue::removeGate(uint32_t identifier) {
  auto it = std::find_if(gates_.begin(), gates_.end(),
                         [&](const auto& g) { return g->identifier() == identifier; });
  if (it == gates_.end()) return;
  gates_.erase(it);
  noticeIfEmptied(false);
  if (identifier == currentId_) {
    auto data =
        std::find_if(gates_.begin(), gates_.end(), [](const auto& g) { return !g->isMarker(); });
    if (data != gates_.end()) becomeCurrent(**data);
  }
}

void ReleaseQueue::becomeCurrent(const ReleaseGate& gate) {
  currentId_ = gate.identifier();
  currentObject_ = gate.object();
  currentName_ = gate.name();
}

void ReleaseQueue::removeFront(size_t count) {
  if (count == 0) return;
  const bool wasEmpty = gates_.empty();
  gates_.erase(gates_.begin(),
               gates_.begin() + static_cast<ptrdiff_t>(std::min(count, gates_.size())));
  noticeIfEmptied(wasEmpty);
}

void ReleaseQueue::noticeIfEmptied(bool wasEmpty) {
  if (!wasEmpty && gates_.empty() && kind_ == 1 && notifier_ != nullptr) {
    notifier_->onReleaseNotice(kBecameEmpty);
  }
}

bool ReleaseQueue::firstCall(uint32_t position) {
  if (!firstCall_) return false;
  firstCall_ = false;
  lastPosition_ = position;
  return true;
}

// --- bytes ---

bool ByteReleaseQueue::release(uint32_t position, uint32_t amount) {
  firstCall_ = false;
  bool metMarker = false;
  uint32_t budget = amount;
  size_t usedUp = 0;
  for (size_t i = 0; i < gates_.size() && budget > 0; ++i) {
    ReleaseGate& g = *gates_[i];
    uint32_t rest = 0;
    if (g.isMarker()) {
      metMarker = true;
      releasedInPiece_ = 0;
      g.consume(budget, rest);
    } else {
      becomeCurrent(g);
      const uint32_t before = g.amount();
      g.consume(budget, rest);
      const uint32_t taken = before - g.amount();
      releasedTotal_ += taken;
      releasedInPiece_ += taken;
    }
    budget = rest;
    if (g.amount() != 0) break;
    releasedInPiece_ = 0;
    usedUp = i + 1;
  }
  removeFront(usedUp);
  lastPosition_ = position;
  return metMarker;
}

void ByteReleaseQueue::dropPassed(uint32_t, uint64_t) {
  size_t count = 0;
  while (count < gates_.size() && !gates_[count]->isMarker()) {
    releasedTotal_ += gates_[count]->amount();
    releasedInPiece_ = 0;
    ++count;
  }
  removeFront(count);
}

void ByteReleaseQueue::addMarker(uint32_t amount, uint16_t value, bool noMerge) {
  auto gate = std::make_shared<ByteBudgetGate>(value);
  gate->setBudget(amount);
  push(std::move(gate), noMerge);
}

void ByteReleaseQueue::addDataGate(uint64_t, uint32_t amount, uint32_t identifier, uint16_t value,
                                   const void* object, std::string name, bool noMerge) {
  auto gate = std::make_shared<ByteBudgetGate>(identifier, value, object, std::move(name));
  gate->setBudget(amount);
  push(std::move(gate), noMerge);
}

bool ByteReleaseQueue::consumeMarker(ReleaseGate& gate, uint32_t amount, uint32_t& rest) {
  return gate.consume(amount, rest);
}

// --- time windows ---

bool TimedReleaseQueue::consumeMarker(ReleaseGate& gate, uint32_t amount, uint32_t& rest) {
  return gate.consumeAt(reference_, amount, rest);
}

bool TimedReleaseQueue::mergeData(ReleaseGate& last, ReleaseGate& next) {
  const ClockTime lastEnd = last.end();
  const ClockTime nextStart = next.start();
  if (!lastEnd.isValid() || !nextStart.isValid()) return false;
  const int64_t gap = ClockTime::difference(nextStart, lastEnd).toMilliseconds();
  if (gap >= kMergeGapMs || gap <= -kMergeGapMs) return false;
  auto& window = static_cast<TimeWindowGate&>(last);
  window.addSigned(gap);
  if (last.identifier() != next.identifier()) return false;
  window.add(next.amount());
  return true;
}

bool TimedReleaseQueue::release(uint32_t position, uint32_t) {
  firstCall_ = false;
  const ClockTime time = ClockTime::fromPcr(position, 0);
  bool metMarker = false;
  const bool anyOpen =
      std::any_of(gates_.begin(), gates_.end(), [&](const auto& g) { return g->isOpenAt(time); });
  if (anyOpen) {
    size_t passed = 0;
    for (size_t i = 0; i < gates_.size(); ++i) {
      ReleaseGate& g = *gates_[i];
      if (g.isMarker()) {
        metMarker = true;
        releasedInPiece_ = 0;
        g.startAt(time);
        break;
      }
      becomeCurrent(g);
      if (!g.isOpenAt(time)) {
        releasedTotal_ += g.amount();
        releasedInPiece_ = 0;
        passed = i + 1;
        continue;
      }
      const int64_t elapsed = std::max<int64_t>(0, g.elapsedMs(time));
      uint32_t rest = 0;
      g.consumeAt(time, static_cast<uint32_t>(elapsed), rest);
      releasedTotal_ += static_cast<uint32_t>(elapsed);
      releasedInPiece_ += static_cast<uint32_t>(elapsed);
      break;
    }
    removeFront(passed);
  }
  lastPosition_ = position;
  reference_ = time;
  return metMarker;
}

void TimedReleaseQueue::dropPassed(uint32_t, uint64_t time90k) {
  const ClockTime time = ClockTime::fromPcr(time90k, 0);
  size_t count = 0;
  while (count < gates_.size()) {
    const ReleaseGate& g = *gates_[count];
    if (g.isMarker()) break;
    const bool passed = g.isOpenAt(time) || ClockTime::isBefore(g.end(), time);
    if (!passed) break;
    releasedTotal_ += g.amount();
    releasedInPiece_ = 0;
    ++count;
  }
  removeFront(count);
}

void TimedReleaseQueue::reset() {
  ReleaseQueue::reset();
  reference_.makeInvalid();
}

void TimedReleaseQueue::addMarker(uint32_t amount, uint16_t value, bool noMerge) {
  auto gate = std::make_shared<TimeWindowGate>(value);
  gate->setWindow(ClockTime::invalid(), amount);
  push(std::move(gate), noMerge);
}

void TimedReleaseQueue::addDataGate(uint64_t startTime, uint32_t amount, uint32_t identifier,
                                    uint16_t value, const void* object, std::string name,
                                    bool noMerge) {
  auto gate = std::make_shared<TimeWindowGate>(identifier, value, object, std::move(name));
  gate->setWindow(ClockTime::fromPcr(startTime, 0), amount);
  push(std::move(gate), noMerge);
}

}  // namespace orbel::abr
