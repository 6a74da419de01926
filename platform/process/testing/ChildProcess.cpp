#include "ChildProcess.h"

#include "platform/ProcessWatch.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string_view>
#include <utility>

extern char** environ;

namespace sentrava::platform {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      pending_(std::move(other.pending_)),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    wait(5000);
  }
  if (output_ >= 0) close(output_);
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv) {
  int pipeFds[2];
  if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // An entry of `extraEnv` replaces the inherited one of its name: a child reads the first
  // entry of a name, so both would leave the inherited value in force.
  auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(),
                                [&](const std::string& extra) { return name(extra) == name(*e); });
    if (!replaced) envText.emplace_back(*e);
  }
  envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> env;
  for (const std::string& e : envText) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (error != 0) {
    close(pipeFds[0]);
    pid_ = -1;
    return false;
  }
  output_ = pipeFds[0];
  return true;
}

std::string ChildProcess::readLine(unsigned timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return {};
    pollfd fd{output_, POLLIN, 0};
    if (poll(&fd, 1, remainingMs(deadline)) <= 0) return {};
    char buffer[512];
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      close(output_);
      output_ = -1;
      return {};
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::string ChildProcess::readAll(unsigned timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (output_ >= 0) {
    pollfd fd{output_, POLLIN, 0};
    if (poll(&fd, 1, remainingMs(deadline)) <= 0) break;
    char buffer[4096];
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      close(output_);
      output_ = -1;
      break;
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
  std::string all;
  all.swap(pending_);
  return all;
}

int waitForChild(pid_t pid, unsigned timeoutMs) {
  ProcessHandle handle;
  if (handle.open(pid) == 0 && !handle.waitForEnd(timeoutMs)) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProcess::wait(unsigned timeoutMs) {
  if (status_ >= 0) return status_;
  if (pid_ <= 0) return -1;
  status_ = waitForChild(pid_, timeoutMs);
  return status_;
}

int countEnded(std::vector<ChildProcess>& children) {
  int count = 0;
  for (ChildProcess& child : children) count += child.wait(0) != -1;
  return count;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

}  // namespace sentrava::platform
