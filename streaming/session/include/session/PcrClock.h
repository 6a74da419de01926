#pragma once
// The stream clock: ties stream time (27 MHz ClockTime) to the session's millisecond clock at
// a playback rate in per mille, so the delivery side can tell when media of a stream time is
// due. It also paces the delivery thread's statistics reports. No lock: the delivery thread
// owns it (the rate controller only asks hasReference).

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/MillisecondClock.h"

namespace orbel::abr {

class PcrClock {
 public:
  explicit PcrClock(MillisecondClock& clock);

  // Anchor, tick and report times := now; the report pending flag is cleared.
  void start(ClockTime reference, ClockTime second);
  void clearReference() { reference_.makeInvalid(); }
  bool hasReference() const { return reference_.isValid(); }
  // rate := |rate|; a valid time becomes the reference at now.
  void setRate(int32_t rate, ClockTime time);
  void setReportInterval(int32_t ms) { reportInterval_ = ms; }

  // The stream time at wall time `wallMs`; invalid without a reference.
  ClockTime positionAt(uint32_t wallMs) const;
  // The wall milliseconds after the anchor at which stream time `t` is due (a sub-millisecond
  // remainder rounds up); 0 without a reference or at rate 0.
  int32_t elapsedScaled(ClockTime t) const;
  // Moves the reference to now; true when more than 1000 ms passed since the last true.
  bool tick();
  // Whether statistics are due; `request` asks for a report after the report interval.
  bool reportDue(bool request);

  ClockTime reference() const { return reference_; }
  ClockTime secondTime() const { return second_; }
  int32_t rate() const { return rate_; }
  uint32_t anchorTime() const { return anchor_; }
  int32_t reportInterval() const { return reportInterval_; }

 private:
  uint32_t anchor_;
  ClockTime reference_;
  ClockTime second_;
  uint32_t tickTime_;
  uint32_t reportTime_;
  bool reportPending_ = false;
  int32_t reportInterval_ = 1000;
  int32_t rate_ = 1000;
  MillisecondClock& clock_;
};

}  // namespace orbel::abr
