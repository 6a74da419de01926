#pragma once
// Per-track progress of a media stream: values set while the track's next segment is
// prepared (pending) and taken over when it is committed, with a running total of the
// committed steps. What the values mean is their users'; this record fixes how they move.

#include <cstdint>
#include <string>

#include "base/ClockTime.h"

namespace orbel::abr {

class TrackProgressRecord {
 public:
  struct PendingPair {
    int32_t value = 0;
    int32_t secondValue = 0;
  };

  void activate() {
    active_ = true;
    confirmed_ = false;
  }
  void deactivate() {
    active_ = false;
    confirmed_ = false;
  }
  void confirm() { confirmed_ = active_; }
  void resetCommitted() {
    committedValue_ = -1;
    committedState_ = 0;
  }
  ClockTime getTime() const { return time_; }
  void setTime(ClockTime time) { time_ = time; }
  void setPending(PendingPair values, std::string text, int32_t count, int32_t state);
  // accumulated: the pending value at first, then grown by each step (the whole pending value
  // after a reset, else its difference from the committed one); the pending fields become the
  // committed ones.
  void commit();

  int32_t committedValue() const { return committedValue_; }
  int32_t accumulatedValue() const { return accumulatedValue_; }
  const std::string& committedText() const { return committedText_; }
  int32_t pendingValue() const { return pendingValue_; }
  int32_t pendingSecondValue() const { return pendingSecondValue_; }
  const std::string& pendingText() const { return pendingText_; }
  bool active() const { return active_; }
  int32_t committedCount() const { return committedCount_; }
  int32_t pendingCount() const { return pendingCount_; }
  bool confirmed() const { return confirmed_; }
  int32_t committedState() const { return committedState_; }
  int32_t pendingState() const { return pendingState_; }

 private:
  int32_t committedValue_ = -1;
  int32_t accumulatedValue_ = -1;
  std::string committedText_;
  int32_t pendingValue_ = -1;
  int32_t pendingSecondValue_ = -1;
  std::string pendingText_;
  bool active_ = false;
  ClockTime time_;
  int32_t committedCount_ = 0;
  int32_t pendingCount_ = 0;
  bool confirmed_ = false;
  int32_t committedState_ = 0;
  int32_t pendingState_ = 0;
};

}  // namespace orbel::abr
