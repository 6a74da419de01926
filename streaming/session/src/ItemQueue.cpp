#include "session/ItemQueue.h"

#include <chrono>

#include "session/StreamOperation.h"

namespace orbel::abr {

void ItemQueue::push(std::shared_ptr<StreamOperation> item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
  changed_.notify_one();
}

bool ItemQueue::tryPop(std::shared_ptr<StreamOperation>& item, int32_t& offset) {
  std::lock_guard lock(mutex_);
  offset = offset_;
  if (items_.empty()) return false;
  item = std::move(items_.front());
  items_.pop_front();
  return true;
}

bool ItemQueue::wait(uint32_t ms, WaitGuard* guard) {
  std::unique_lock lock(mutex_);
  if (!interrupted_ && (guard == nullptr || guard->shouldWait())) {
    const auto ready = [&] { return !items_.empty(); };
    if (ms != 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(ms), ready);
    } else {
      changed_.wait(lock, ready);
    }
  }
  interrupted_ = false;
  return !items_.empty();
}

void ItemQueue::interrupt() {
  std::lock_guard lock(mutex_);
  changed_.notify_one();
  interrupted_ = true;
}

void ItemQueue::setOffset(int32_t value) {
  std::lock_guard lock(mutex_);
  offset_ = value;
}

int32_t ItemQueue::offset() {
  std::lock_guard lock(mutex_);
  return offset_;
}

void ItemQueue::setMark(int32_t value) {
  std::lock_guard lock(mutex_);
  mark_ = value;
}

int32_t ItemQueue::mark() {
  std::lock_guard lock(mutex_);
  return mark_;
}

bool ItemQueue::lowLevel() {
  std::lock_guard lock(mutex_);
  return lowLevel_;
}

void ItemQueue::setLowLevel(bool value) {
  std::lock_guard lock(mutex_);
  lowLevel_ = value;
}

size_t ItemQueue::count() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace orbel::abr
