#pragma once
// One started main program: its process, the watch that reports its end, and the two ways
// to end it (the stop request and the forced end).

#include "platform/ProcessWatch.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class ServerProcess {
 public:
  // The longest command line (program path, a space, the arguments joined by spaces) a start
  // accepts.
  static constexpr size_t kMaxCommandLine = 259;

  // `onExit` runs on the reaper thread once a started process has ended and been reaped,
  // unless the wait was unregistered before.
  explicit ServerProcess(std::function<void()> onExit);
  // endWatch()
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts `folder`/`name` with the arguments in `folder`. False, with nothing started, when
  // the command line is too long or the program cannot be started.
  bool start(const std::string& folder, const std::string& name,
             const std::vector<std::string>& arguments);
  // The stop request (SIGUSR1): the program lets its pages go, then ends.
  bool requestStop();
  // The forced end (SIGKILL); its end is recorded with the forced exit code.
  bool kill();
  // The end of the current process will not be reported (it is still noted: isRunning
  // turns false).
  void unregisterWait();
  // Ends the watch for good: no report comes after it returns (one that is running is
  // waited for). The process goes on and is still reaped when it ends.
  void endWatch();
  // Once the current process has ended, returns when its end report (if one was made) has
  // returned; at once while it runs. For tests: after it, the report's own work is done.
  void awaitExitReport();
  // From a successful start until the process has ended.
  bool isRunning() const;
  pid_t pid() const;
  // How the last process ended: its exit code, 128 + signal, the forced exit code after
  // kill(); -1 before any has ended.
  int lastExitStatus() const;

 private:
  void onExit(int status);
  bool sendSignal(int signal);

  mutable std::mutex mutex_;
  std::function<void()> exitCallback_;
  pid_t pid_ = 0;                             // 0: no process
  sentrava::platform::ProcessHandle handle_;  // signals go to exactly this process
  uint64_t watch_ = 0;
  bool reporting_ = false;
  bool killed_ = false;
  int lastExitStatus_ = -1;
};
