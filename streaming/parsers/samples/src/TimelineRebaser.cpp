#include "parsers/samples/TimelineRebaser.h"

namespace orbel::abr {

ClockTime TimelineRebaser::jumpLimit() {
  static const ClockTime limit = ClockTime::fromMilliseconds(3000);
  return limit;
}

ClockTime TimelineRebaser::rebase(ClockTime time, ClockTime tolerance) {
  if (time.isValid() && last_.isValid()) {
    ClockTime announced;
    announced.setTicks(int64_t{announcedMs_} * 27000);
    const ClockTime expected = ClockTime::sum(last_, announced);
    const bool early = ClockTime::isBefore(time, expected);
    const ClockTime diff =
        early ? ClockTime::difference(expected, time) : ClockTime::difference(time, expected);
    if (ClockTime::isAfter(diff, jumpLimit())) {
      if (early) {
        offset_.add(diff);
      } else {
        offset_.subtract(diff);
      }
      offset_.add(ClockTime::fromTicks(averageStep(0)));
    } else if (!ClockTime::isAfter(diff, tolerance) && announcedMs_ == 0) {
      recordStep(diff.ticks());
    }
  }
  if (time.isValid()) last_ = time;
  announcedMs_ = 0;
  return time.isValid() ? ClockTime::sum(time, offset_) : ClockTime::invalid();
}

int64_t TimelineRebaser::announceStep(int32_t count, int32_t milliseconds) {
  const int64_t product = int64_t{count} * milliseconds;
  announcedMs_ = static_cast<int32_t>(announcedMs_ + product);
  return product;
}

void TimelineRebaser::recordStep(uint64_t difference) {
  if (difference == 0) return;
  if (steps_.size() == kMaxSteps) steps_.pop_front();
  steps_.push_back(difference);
}

uint64_t TimelineRebaser::averageStep(uint64_t fallback) const {
  if (steps_.empty()) return fallback;
  uint64_t sum = 0;
  for (uint64_t s : steps_) sum += s;
  return sum / steps_.size();
}

void TimelineRebaser::reset() {
  offset_ = ClockTime::fromTicks(0);
  announcedMs_ = 0;
  steps_.clear();
  last_ = ClockTime::invalid();
}

}  // namespace orbel::abr
