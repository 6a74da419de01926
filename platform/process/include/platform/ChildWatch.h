#pragma once
// Waiting for our own child processes to end, the counterpart of a registered one-shot wait
// on a process handle: one process-wide reaper thread waits on every watched child (pidfd),
// reaps it and then calls its callback.

#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace sentrava::platform {

class ChildWatch {
 public:
  // The exit code of a child that exited, or 128 + the signal number for one ended by a signal.
  using ExitCallback = std::function<void(int exitStatus)>;

  // Watches the child `pid` (a process this process started and has not reaped). The
  // callback runs once, on the reaper thread, after the child has been reaped; it may call
  // cancel() for any watch, its own included. Returns the watch id, 0 when the child cannot
  // be watched (then nothing will reap it here).
  static uint64_t add(pid_t pid, ExitCallback callback);

  // The callback of watch `id` will not run; when it is running on another thread, waits
  // until it has returned. The child is still reaped when it ends. Unknown and finished
  // ids are ignored.
  static void cancel(uint64_t id);

  // Children still watched (reaped or not yet); for tests.
  static size_t watchedCount();
  // How many cancels have begun to wait for a running callback; for tests, whose callback
  // holds on until the cancel waits for it.
  static uint64_t cancelsWaiting();
};

}  // namespace sentrava::platform
