#pragma once
// Finds the first video presentation time of a delivery operation and tells a deliverer
// when its clock has passed it.

#include <cstdint>

#include "base/ClockTime.h"

namespace orbel::abr {

class VideoStartGate {
 public:
  // The five fields of a delivery operation the gate reads.
  struct Operation {
    ClockTime time;
    ClockTime baseTime;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    bool mediaTimed = false;
  };

  void reset() { *this = VideoStartGate(); }
  // Takes the start time from the operation when it has none: its time when it is not media
  // timed, else the first video PTS of its packets (moved by time - baseTime). True when the
  // start time is known.
  bool locate(const Operation& op);
  // 2 when the gate had passed already; else 1 (and passed) when the start time is known and
  // the clock is after it, 0 otherwise.
  int check(ClockTime clock, const Operation& op);

  // Any operation record with those five fields.
  template <class Op>
  static Operation of(const Op& op) {
    return {op.time, op.baseTime, op.data, op.length, op.mediaTimed};
  }

  ClockTime startTime() const { return startTime_; }
  bool passed() const { return passed_; }

 private:
  ClockTime startTime_;
  bool passed_ = false;
};

}  // namespace orbel::abr
