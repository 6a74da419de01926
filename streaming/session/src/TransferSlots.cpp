#include "session/TransferSlots.h"

#include <algorithm>

namespace orbel::abr {

void TransferSlots::acquire(uint32_t bytes) {
  std::lock_guard lock(mutex_);
  free_ -= 1;
  inFlight_ += bytes;
}

int32_t TransferSlots::freeSlots() {
  std::lock_guard lock(mutex_);
  return std::max(free_, 0);
}

void TransferSlots::release(uint32_t bytes) {
  std::lock_guard lock(mutex_);
  if (free_ < max_) free_ += 1;
  if (free_ > 0) {
    ++wakes_;
    freed_.notify_one();
  }
  inFlight_ = bytes > inFlight_ ? 0 : inFlight_ - bytes;
}

bool TransferSlots::mayStart(int32_t byteLimit, bool needSlot) {
  std::lock_guard lock(mutex_);
  return inFlight_ <= static_cast<uint32_t>(byteLimit) && (!needSlot || free_ > 0);
}

uint32_t TransferSlots::bytesInFlight() {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

int32_t TransferSlots::rawFreeSlots() {
  std::lock_guard lock(mutex_);
  return free_;
}

uint32_t TransferSlots::wakes() {
  std::lock_guard lock(mutex_);
  return wakes_;
}

}  // namespace orbel::abr
