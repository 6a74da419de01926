#pragma once
// Where playback starts, in milliseconds within the presentation's window, from a positioning
// request and the window once the manifest has been read; clamped to the request's bounds and
// to the window. Also answers the stream's later position queries and classifies the play
// start against the bounds.
//
// Times (target, reference, bounds) hold milliseconds in the ClockTime layout (all ones =
// invalid) and are compared as plain 64-bit values.

#include <cstdint>

#include "base/ClockTime.h"

namespace orbel::abr {

// a - b in ms for two 64-bit millisecond times, saturated at +-(2^31 - 1).
int32_t diffMs(ClockTime a, ClockTime b);

class PositionResolver {
 public:
  enum Mode : int32_t {
    kFromDefaultStart = 0,
    kFromWindowEnd = 1,
    kFromBase = 2,
    kFromReference = 3,
    kPlainOffset = 4,
  };

  void setRequest(ClockTime target, int32_t offsetMs, int32_t mode, int32_t basePositionMs,
                  ClockTime lowerBound, ClockTime upperBound);
  void setBasePosition(int32_t ms);
  void setLiveWindow(int32_t endMs, int32_t startMs, int32_t liveOffsetMs, ClockTime reference);
  void setStaticWindow(int32_t endMs, int32_t startMs, ClockTime reference);
  void setStartOffset(int32_t ms);
  void clearStartOffset();
  void resolve();
  void setPlayStart(int32_t ms);
  // With n = nowMs + the play start: a static window answers kind 0 from the default start
  // position (n less it), kind 1 back from the window's end, kinds 3 and 4 n; a live one takes
  // the stream's own `valueMs` for kinds 0, 3 and 4 unless the request counts from the default
  // start, and for kind 1 always. Kinds 3 and 4 are never below 0; before the play start
  // every answer is 0.
  int32_t query(int32_t nowMs, int32_t valueMs, int32_t kind) const;
  // The play start relative to the request's base, with the mode and the bound code.
  int32_t state(int32_t& mode, int32_t& boundCode) const;

  bool isStarted() const { return started_; }
  int32_t positionMs() const { return positionMs_; }
  bool isResolved() const { return resolved_; }
  int32_t startPositionMs() const { return startPositionMs_; }
  int32_t offsetMs() const { return offsetMs_; }
  int32_t mode() const { return mode_; }
  int32_t boundCode() const { return boundCode_; }
  int32_t relativeMs() const { return relativeMs_; }
  int32_t playStartMs() const { return playStartMs_; }
  // The request's target time was put in the window from its reference (mode 3 by a time).
  bool targetResolved() const { return targetResolved_; }

 private:
  void setWindow(int32_t endMs, int32_t startMs, ClockTime reference, bool isStatic);
  // 0 inside, 1 at or before the lower bound, 2 at or after the upper bound.
  int32_t classifyAgainstBounds() const;

  bool requested_ = false;
  ClockTime target_;
  bool targetResolved_ = false;
  int32_t offsetMs_ = 0;
  int32_t mode_ = kFromBase;
  int32_t basePositionMs_ = 0;
  bool resolved_ = false;
  int32_t positionMs_ = 0;
  bool started_ = false;
  int32_t relativeMs_ = 0;
  int32_t playStartMs_ = 0;
  int32_t boundCode_ = 0;
  bool windowKnown_ = false;
  int32_t windowLengthMs_ = 0;
  int32_t windowEndMs_ = 0;
  bool isStatic_ = false;
  int32_t liveOffsetMs_ = 0;
  bool hasStartOffset_ = false;
  int32_t startOffsetMs_ = 0;
  bool startApplied_ = false;
  int32_t startPositionMs_ = 0;
  ClockTime windowReference_;
  ClockTime lowerBound_;
  ClockTime upperBound_;
};

}  // namespace orbel::abr
