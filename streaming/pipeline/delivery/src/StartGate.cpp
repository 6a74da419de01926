#include "delivery/DelivererCore.h"

namespace orbel::abr {

void StartGate::reset() {
  state = 0;
  reference = ClockTime::invalid();
  startTime = ClockTime::invalid();
  videoStart.reset();
  videoFound = false;
  videoTime = ClockTime::invalid();
  gateRate = 1000;
  gateRateMode = 0;
}

void StartGate::rewind() {
  if (state.load() <= 0) return;
  startTime = ClockTime::invalid();
  videoStart.reset();
  videoFound = false;
  videoTime = ClockTime::invalid();
  if (startDelay.isValid()) state = 1;
}

bool StartGate::giveUp() {
  switch (state.load()) {
    case 1:
      startTime = ClockTime::invalid();
      videoStart.reset();
      videoFound = false;
      videoTime = ClockTime::invalid();
      return true;
    case 2:
      startLead = ClockTime::difference(startTime, reference);
      state = 3;
      return false;
    default:
      return false;
  }
}

}  // namespace orbel::abr
