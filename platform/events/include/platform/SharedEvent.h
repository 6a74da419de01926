#pragma once
// An auto-reset event that several processes of one user open by name.
//
// The event is a small file in a private folder (see platform/SharedFile.h) holding two
// 32-bit words: the releases pending and the number of waiters. A signal releases exactly
// one wait: the one waiting now, or the next one to come when nobody waits. Signals given
// while several waits are pending release one wait each; signals given while nobody waits
// do not add up. Waits sleep on a futex over the shared word.
//
// Names may carry a namespace prefix ending in a backslash ("Local\queue_bcf_0"); the
// prefix becomes a subfolder of the given folder, so every namespace has its own.
//
// Timed waits are measured on the clock the event is given (the system's unless a test
// gives one it moves by hand).

#include "platform/MonotonicClock.h"
#include "platform/SharedFile.h"

#include <cstdint>
#include <string>

namespace sentrava::platform {

class SharedEvent {
 public:
  enum class WaitResult { Signalled, TimedOut, Failed };
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  explicit SharedEvent(MonotonicClock& clock = systemClock()) : clock_(clock) {}
  SharedEvent(const SharedEvent&) = delete;
  SharedEvent& operator=(const SharedEvent&) = delete;

  // Opens the event `name` below `folder`. With `create` a missing event is made
  // (unsignalled) and `existed` tells whether it was there before. Returns 0 or an errno
  // value (EINVAL for a name that is not a namespace plus one file name).
  int open(const std::string& folder, const std::string& name, bool create,
           bool* existed = nullptr);
  bool isOpen() const { return mapping_.isMapped(); }
  void close();

  // Releases one wait; false when the event is not open.
  bool signal();
  // Waits up to `milliseconds` on the event's clock (kInfinite: no limit; 0: only a look).
  WaitResult wait(unsigned milliseconds);

  // The two shared words as they are now (0 when not open): the waits under way in every
  // process and the releases not yet taken. For tests, which hold on until a wait is there,
  // or until a signal has been taken with the other waits still there, instead of sleeping.
  uint32_t waiting() const;
  uint32_t pendingReleases() const;

 private:
  MonotonicClock& clock_;
  SharedFile file_;
  SharedMapping mapping_;
};

}  // namespace sentrava::platform
