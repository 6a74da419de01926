#include "parsers/VetoableValue.h"

#include <algorithm>

namespace orbel::abr {

void VetoableValue::addListener(VetoListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
}

void VetoableValue::removeListener(VetoListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

int VetoableValue::change(int32_t value, bool commit) {
  if (value_.load() == value) return kUnchanged;
  std::lock_guard lock(mutex_);
  const int32_t old = value_.load();
  value_.store(value);
  for (size_t i = 0; i < listeners_.size(); ++i) {
    if (listeners_[i]->propose(old, value)) continue;
    value_.store(old);
    for (size_t j = 0; j < i; ++j) listeners_[j]->propose(value, old);
    return kRefused;
  }
  if (commit) {
    for (VetoListener* l : listeners_) l->committed();
  }
  return kChanged;
}

}  // namespace orbel::abr
