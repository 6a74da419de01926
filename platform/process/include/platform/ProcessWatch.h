#pragma once
// Waiting for another process to end: a process handle (a pidfd), a wake-up event (an
// eventfd) and a wait for whichever comes first.

#include <sys/types.h>

namespace sentrava::platform {

// A handle that can wait for one process; open() fails for a process that has already gone
// (and been reaped) or that this process may not see.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  int open(pid_t pid);  // 0 or an errno value
  bool isOpen() const { return fd_ >= 0; }
  // Sends `signal` to this very process (never to a later one that got its id); 0 or an errno
  // value (ESRCH once it has ended).
  int sendSignal(int signal) const;
  // Whether the process has ended (exited or killed, reaped or not) within `timeoutMs`
  // (0: now); false on a closed handle.
  bool waitForEnd(unsigned timeoutMs) const;
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// An auto-reset wake-up: set() makes the next wait return; the wait takes the setting back.
class WakeEvent {
 public:
  WakeEvent() = default;
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  int create();  // 0 or an errno value
  bool isOpen() const { return fd_ >= 0; }
  void close();
  bool set();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class ProcessWaitResult { ProcessEnded, Woken, Failed };

// Waits without time limit until the process ends or the event is set (the setting is
// taken). An event set at the same time as the process ends wins.
ProcessWaitResult waitForProcessOrWake(const ProcessHandle& process, const WakeEvent& wake);

}  // namespace sentrava::platform
