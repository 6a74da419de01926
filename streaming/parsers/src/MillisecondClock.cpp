#include "parsers/MillisecondClock.h"

#include <chrono>

#include "platform/MonotonicClock.h"

namespace orbel::abr {

MonotonicMillisecondClock::MonotonicMillisecondClock(sentrava::platform::MonotonicClock& clock)
    : clock_(clock) {}

uint32_t MonotonicMillisecondClock::now(bool /*raw*/) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

MillisecondClock& systemMillisecondClock() {
  static MonotonicMillisecondClock clock(sentrava::platform::systemClock());
  return clock;
}

}  // namespace orbel::abr
