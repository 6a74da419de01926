#include "session/DeliveryModeRegistry.h"

#include <algorithm>

namespace orbel::abr {

void DeliveryModeRegistry::add(DeliveryModeSink* sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

void DeliveryModeRegistry::remove(DeliveryModeSink* sink) {
  std::lock_guard lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

int32_t DeliveryModeRegistry::setMode(int32_t mode, bool notify) {
  std::lock_guard lock(mutex_);
  if (mode == mode_) return 2;
  const int32_t previous = mode_;
  mode_ = mode;
  for (size_t i = 0; i < sinks_.size(); ++i) {
    if (sinks_[i]->acceptMode(previous, mode)) continue;
    mode_ = previous;
    for (size_t j = 0; j < i; ++j) sinks_[j]->acceptMode(mode, previous);
    return 0;
  }
  if (notify) {
    for (DeliveryModeSink* sink : sinks_) sink->commitMode(mode);
  }
  return 1;
}

int32_t DeliveryModeRegistry::mode() {
  std::lock_guard lock(mutex_);
  return mode_;
}

size_t DeliveryModeRegistry::sinkCount() {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

}  // namespace orbel::abr
