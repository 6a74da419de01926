#pragma once
// What the HLS and DASH streams keep to answer where playback is and how near a live edge: the
// video handed on since a position (its groups' video segments, on the stream's timeline), and
// the near-live report's state.

#include <algorithm>
#include <cstdint>

namespace orbel::abr {

// The play position is the end of the newest video segment handed on less what the delivery
// side holds ahead of the element's reading, never before the first one handed on.
class PlayPositionAccount {
 public:
  // A new position: nothing handed on yet.
  void reset() { *this = PlayPositionAccount(); }
  // The video segment of the group being formed.
  void groupVideo(int64_t startMs, int32_t durationMs) {
    groupStartMs_ = startMs;
    groupEndMs_ = startMs + std::max(durationMs, 0);
  }
  // The group was handed on.
  void groupFlushed() {
    if (groupEndMs_ < 0) return;
    if (startMs_ < 0) startMs_ = groupStartMs_;
    endMs_ = groupEndMs_;
  }
  bool anyHandedOn() const { return endMs_ >= 0; }
  int64_t position(int32_t aheadMs) const {
    return std::max(endMs_ - std::max(aheadMs, 0), startMs_);
  }
  // Where the group being formed begins (its video segment's start, or the end of the last one
  // handed on once it was); -1 before any.
  int64_t formingGroupStartMs(bool flushed) const { return flushed ? groupEndMs_ : groupStartMs_; }

 private:
  int64_t startMs_ = -1;
  int64_t endMs_ = -1;
  int64_t groupStartMs_ = -1;
  int64_t groupEndMs_ = -1;
};

// The near-live report: the distance from the edge once each time playback comes within the
// threshold, and 0 once when the walk reached the newest segment listed.
class NearLiveReport {
 public:
  void reset() { state_ = 0; }
  // After each playlist or MPD: `tell` gets the distance (ms, not below 0) when a report is due.
  template <typename Tell>
  void update(int64_t distanceMs, int64_t thresholdMs, bool atNewest, Tell&& tell) {
    if (distanceMs > thresholdMs) {
      state_ = 0;
    } else if (state_ == 0) {
      state_ = 1;
      tell(std::max<int64_t>(distanceMs, 0));
    }
    if (atNewest && state_ != 2) {
      state_ = 2;
      tell(0);
    }
  }

 private:
  int32_t state_ = 0;  // 0 far, 1 told near, 2 told at the edge
};

}  // namespace orbel::abr
