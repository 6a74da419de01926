#include "session/ReleaseGate.h"

namespace orbel::abr {

const void* const ReleaseGate::kNoObject = reinterpret_cast<const void*>(~uintptr_t{0});

bool ReleaseGate::consumeFrom(uint32_t& remaining, uint32_t amount, uint32_t& rest) {
  if (amount < remaining) {
    rest = 0;
    remaining -= amount;
    return false;
  }
  rest = amount - remaining;
  remaining = 0;
  return true;
}

ClockTime TimeWindowGate::end() const {
  return ClockTime::sum(start_, ClockTime::fromMilliseconds(window_));
}

bool TimeWindowGate::isOpenAt(ClockTime time) const {
  if (!time.isValid() || !start_.isValid()) return false;
  return ClockTime::isBeforeOrEqual(start_, time) && ClockTime::isBefore(time, end());
}

bool TimeWindowGate::consumeAt(ClockTime clock, uint32_t amount, uint32_t& rest) {
  start_ = clock;
  return consumeFrom(window_, amount, rest);
}

bool TimeWindowGate::startAt(ClockTime clock) {
  uint32_t rest = 0;
  return consumeAt(clock, 0, rest);
}

void TimeWindowGate::addSigned(int64_t ms) {
  const int64_t window = int64_t{window_} + ms;
  window_ = window < 0 ? 0 : static_cast<uint32_t>(window);
}

int64_t TimeWindowGate::elapsedMs(ClockTime time) const {
  return ClockTime::difference(time, start_).toMilliseconds();
}

}  // namespace orbel::abr
