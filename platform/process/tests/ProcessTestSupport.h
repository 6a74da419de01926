#pragma once
// Shared by the process tests: the peer program, a scratch folder, waiting for and cleaning
// up children the tests start with spawnProcess.

#include "ChildProcess.h"
#include "platform/ProcessWatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace processtest {

inline std::string peerPath() {
  const char* path = std::getenv("PROCESS_PEER");
  return path ? path : "";
}

// The test run's private folder (scripts/run-test.sh makes it); made here when run alone.
inline const std::string& testRoot() {
  static const std::string root = [] {
    if (const char* given = std::getenv("SENTRAVA_TEST_ROOT")) return std::string(given);
    char pattern[] = "/tmp/platform-process.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return root;
}

// A fresh folder below the root.
inline std::string scratchFolder(const std::string& name) {
  std::string path = testRoot() + "/" + name;
  mkdir(path.c_str(), 0700);
  return path;
}

// Waits for a child of ours and reaps it: its exit code, 128 + signal, or -1 on time-out.
inline int waitChild(pid_t pid, unsigned timeoutMs) {
  return sentrava::platform::waitForChild(pid, timeoutMs);
}

// True when some child of ours has ended and not been reaped.
inline bool hasUnreapedChild() {
  siginfo_t info{};
  if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;  // ECHILD: none
  return info.si_pid != 0;
}

// True when `pid` is no child of ours any more (reaped by someone).
inline bool isReaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Kills and reaps a child the test did not wait for (a failed assertion left it).
struct ChildGuard {
  pid_t pid = 0;
  ChildGuard() = default;
  explicit ChildGuard(pid_t child) : pid(child) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  int wait(unsigned timeoutMs) {
    int status = waitChild(pid, timeoutMs);
    if (status >= 0) pid = 0;
    return status;
  }
};

// The report of "platform_process_peer report": every value of each key, in order.
using Report = std::map<std::string, std::vector<std::string>>;

inline Report readReport(const std::string& path) {
  Report report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos)
      report[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return report;
}

inline std::string value(const Report& report, const std::string& key) {
  auto found = report.find(key);
  return found == report.end() || found->second.empty() ? "<missing>" : found->second.front();
}

// Copies the peer to `folder`/`name` (executable), for tests that need another program name.
inline std::string copyPeer(const std::string& folder, const std::string& name) {
  std::string target = folder + "/" + name;
  std::ifstream in(peerPath(), std::ios::binary);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  chmod(target.c_str(), 0755);
  return target;
}

}  // namespace processtest
