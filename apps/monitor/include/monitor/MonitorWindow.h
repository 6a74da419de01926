#pragma once
// The monitor's main thread: its message loop, the power events it hands to its listeners,
// and the per-user lock that keeps the monitor to one instance.

#include "monitor/ServerManager.h"
#include "platform/FileLock.h"
#include "platform/ThreadMessages.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class MonitorWindow {
 public:
  static constexpr unsigned kPowerBroadcast = 0x0218;
  static constexpr uintptr_t kPowerSuspend = 4;
  static constexpr uintptr_t kPowerResumeAutomatic = 18;

  // Made on first use, on the thread that will run the loop.
  static MonitorWindow& instance();

  // True when another monitor of this user runs (it holds the lock file); this instance
  // holds the lock from then on.
  bool isAnotherInstanceRunning();

  void addListener(std::shared_ptr<PowerListener> listener);
  void removeListener(const std::shared_ptr<PowerListener>& listener);

  // Takes the loop thread's messages until the quit message.
  void runMessageLoop();
  // From any thread.
  void postQuit();
  // From any thread: hands a power event to the loop and waits until its listeners have run
  // or `waitMs` has passed; true when they ran.
  bool deliverPowerEvent(bool suspending, unsigned waitMs);

  // What the loop does with one message: suspend and resume go to every listener (from a
  // copy of the set).
  void windowProc(const sentrava::platform::ThreadMessage& message);

  // The lock file, in the user's private folder.
  static std::string instanceLockPath();

 private:
  MonitorWindow();

  sentrava::platform::ThreadId thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<PowerListener>> listeners_;
  std::condition_variable handled_;
  uint64_t nextTicket_ = 0;
  uint64_t handledTicket_ = 0;
  sentrava::platform::FileLock instanceLock_;
};
