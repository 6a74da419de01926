#pragma once
// Test support: a child program started with its standard output on a pipe, read line by
// line, waited for with a time limit and killed (and reaped) when the test leaves.

#include <string>
#include <sys/types.h>
#include <vector>

namespace sentrava::platform {

// Waits for a child of ours and reaps it: its exit code, 128 + the signal for one killed by
// a signal, or -1 when it is still running after the time (or is no child of ours).
int waitForChild(pid_t pid, unsigned timeoutMs);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with the arguments and this process's environment plus `extraEnv`
  // ("NAME=value" entries).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
  pid_t pid() const { return pid_; }

  // One line of the child's output without its line feed; empty when none came in time.
  std::string readLine(unsigned timeoutMs);
  // The rest of the child's output, up to its end (or what came in time).
  std::string readAll(unsigned timeoutMs);
  // The exit code, 128 + the signal for a child killed by one, or -1 when it is still running
  // after the time.
  int wait(unsigned timeoutMs);
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  int status_ = -1;
};

// How many of the children have ended, looked at without waiting (each keeps its exit code).
int countEnded(std::vector<ChildProcess>& children);

}  // namespace sentrava::platform
