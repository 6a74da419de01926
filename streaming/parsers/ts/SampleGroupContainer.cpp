#include "parsers/ts/SampleGroupContainer.h"

namespace orbel::abr {

void SampleGroupContainer::append(SampleUnit unit) {
  if (unit.newGroup || groups_.empty()) groups_.emplace_back();
  groups_.back().push_back(std::move(unit));
}

void SampleGroupContainer::prependToFirstGroup(SampleUnit unit) {
  if (groups_.empty()) {
    groups_.emplace_back();
    groups_.back().push_back(std::move(unit));
    return;
  }
  groups_.front().insert(groups_.front().begin(), std::move(unit));
}

ClockTime SampleGroupContainer::firstValidTime() const {
  for (const Group& g : groups_) {
    for (const SampleUnit& u : g) {
      if (u.presentationTime.isValid()) return u.presentationTime;
    }
  }
  return ClockTime::invalid();
}

}  // namespace orbel::abr
