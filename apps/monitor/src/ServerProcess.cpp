#include "monitor/ServerProcess.h"

#include "apps/LaunchNames.h"
#include "common/Log.h"
#include "monitor/MonitorNames.h"
#include "platform/ChildWatch.h"
#include "platform/Spawn.h"

#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

using sentrava::platform::ChildWatch;

ServerProcess::ServerProcess(std::function<void()> onExit) : exitCallback_(std::move(onExit)) {}

ServerProcess::~ServerProcess() { endWatch(); }

void ServerProcess::endWatch() {
  uint64_t watch;
  {
    std::lock_guard lock(mutex_);
    watch = watch_;
    watch_ = 0;
    reporting_ = false;
  }
  // Outside the lock: cancel waits for a running callback, which takes it.
  if (watch != 0) ChildWatch::cancel(watch);
}

bool ServerProcess::start(const std::string& folder, const std::string& name,
                          const std::vector<std::string>& arguments) {
  std::string program = folder + "/" + name;
  size_t length = program.size();
  for (const std::string& argument : arguments) length += 1 + argument.size();

  if (isRunning()) return false;  // one process at a time
  endWatch();                     // the last process's watch: its report may still be running
  std::lock_guard lock(mutex_);
  if (length > kMaxCommandLine) {
    SV_LOG(ERR, monitornames::kLog, "command line of %zu characters is too long; %s not started",
           length, program.c_str());
    return false;
  }
  sentrava::platform::SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  request.workingFolder = folder;
  pid_t pid = 0;
  if (int error = sentrava::platform::spawnProcess(request, pid)) {
    SV_LOG(ERR, monitornames::kLog, "cannot start %s: %s", program.c_str(), std::strerror(error));
    return false;
  }
  handle_.open(pid);  // before anything can reap it
  pid_ = pid;
  killed_ = false;
  reporting_ = true;
  // The callback takes the lock: the watch cannot report before we release it.
  watch_ = ChildWatch::add(pid, [this](int status) { onExit(status); });
  if (watch_ == 0)
    SV_LOG(WRN, monitornames::kLog, "process %d of %s cannot be watched", pid, program.c_str());
  SV_LOG(HI, monitornames::kLog, "started %s as process %d", program.c_str(), pid);
  return true;
}

void ServerProcess::onExit(int status) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    lastExitStatus_ = killed_ ? launchnames::kForcedExitCode : status;
    SV_LOG(HI, monitornames::kLog, "process %d ended with %d", pid_, lastExitStatus_);
    pid_ = 0;
    handle_.close();
    // watch_ stays: until this callback has returned, endWatch must wait for it.
    if (reporting_) callback = exitCallback_;
  }
  if (callback) callback();
}

bool ServerProcess::sendSignal(int signal) {
  std::lock_guard lock(mutex_);
  if (pid_ == 0 || !handle_.isOpen()) return false;
  if (signal == SIGKILL) killed_ = true;  // its end is recorded as the forced end
  return syscall(SYS_pidfd_send_signal, handle_.fd(), signal, nullptr, 0) == 0;
}

bool ServerProcess::requestStop() { return sendSignal(SIGUSR1); }

bool ServerProcess::kill() {
  SV_LOG(WRN, monitornames::kLog, "ending the server by force");
  return sendSignal(SIGKILL);
}

void ServerProcess::unregisterWait() {
  std::lock_guard lock(mutex_);
  reporting_ = false;
}

void ServerProcess::awaitExitReport() {
  uint64_t watch;
  {
    std::lock_guard lock(mutex_);
    if (pid_ != 0) return;  // not ended: cancelling now would lose the report to come
    watch = watch_;
  }
  // The callback has been taken (or the watch is over): cancel only waits for it to return.
  ChildWatch::cancel(watch);
}

bool ServerProcess::isRunning() const {
  std::lock_guard lock(mutex_);
  return pid_ != 0;
}

pid_t ServerProcess::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

int ServerProcess::lastExitStatus() const {
  std::lock_guard lock(mutex_);
  return lastExitStatus_;
}
