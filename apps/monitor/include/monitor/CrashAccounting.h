#pragma once
// The restart policy's memory: how many times a server has ended on its own in the current
// window, and whether the next start is to carry the deactivate switch.
//
// The first end of a run opens a window; every further end counts. The end that brings the
// count to the threshold + 1 inside the window sets the flag for the one start that
// follows (and starts counting again); the next end clears it. An end handled at or after
// the window's end clears the count and the flag. Not locked: the launcher locks it.

#include <chrono>

class CrashAccounting {
 public:
  using Time = std::chrono::sys_seconds;

  CrashAccounting(int threshold, std::chrono::seconds window)
      : threshold_(threshold), window_(window) {}

  // No crash counted; the window ends now.
  void resetAttempts(Time now);
  // A server that ended on its own at `now`; with `skipCount` only the window is checked.
  void onServerDown(Time now, bool skipCount);

  bool deactivate() const { return deactivate_; }
  int count() const { return count_; }
  Time windowEnd() const { return windowEnd_; }
  int threshold() const { return threshold_; }
  std::chrono::seconds window() const { return window_; }

 private:
  void checkAttempts(Time now);

  int threshold_;
  std::chrono::seconds window_;
  int count_ = 0;
  Time windowEnd_{};
  bool deactivate_ = false;
};
