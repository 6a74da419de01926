#include "platform/ProcessList.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrava::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// A /proc entry name that is a process id.
pid_t processIdOf(const char* name) {
  long long value = 0;
  if (*name == '\0') return 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (*c - '0');
    if (value > INT_MAX) return 0;
  }
  return static_cast<pid_t>(value);
}

// The target of the exe link below `folder` ("/proc/<pid>" or "/proc/self").
bool readExecutablePath(const std::string& folder, std::string& path) {
  std::string link = folder + "/exe";
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      break;
    }
    if (target.size() >= 64 * 1024) return false;
    target.resize(target.size() * 2);
  }
  // The kernel marks a program file that was removed (or replaced by a rename) since.
  if (target.size() > kDeletedSuffix.size() && target.ends_with(kDeletedSuffix))
    target.resize(target.size() - kDeletedSuffix.size());
  path = std::move(target);
  return true;
}

std::string fileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name of the exe link below `folder`.
bool readExecutableName(const std::string& folder, std::string& name) {
  std::string path;
  if (!readExecutablePath(folder, path)) return false;
  name = fileNameOf(path);
  return !name.empty();
}

// The owner of the /proc/<pid> folder is the process's effective user, also for one that
// is not dumpable (only the files inside go to root then).
bool readOwner(const std::string& folder, uid_t& owner) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return false;
  owner = status.st_uid;
  return true;
}

// The parent's id from <folder>/stat: "pid (name) state ppid ...", where the name may hold
// blanks and parentheses of its own, so the fields are counted after its last ")".
pid_t readParent(const std::string& folder) {
  int fd = ::open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return 0;
  std::string_view stat(text, static_cast<size_t>(length));
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return 0;
  stat.remove_prefix(close + 4);  // ") S "
  long long parent = 0;
  for (char c : stat) {
    if (c < '0' || c > '9') break;
    parent = parent * 10 + (c - '0');
    if (parent > INT_MAX) return 0;
  }
  return static_cast<pid_t>(parent);
}

// Calls `visit(pid, folder)` for every process entry of /proc.
template <typename Visit>
void forEachProcess(Visit visit) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = processIdOf(entry->d_name);
    if (pid > 0) visit(pid, std::string("/proc/") + entry->d_name);
  }
  closedir(proc);
}

}  // namespace

std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> processes;
  forEachProcess([&](pid_t pid, const std::string& folder) {
    ProcessEntry entry;
    entry.pid = pid;
    // An entry that went away between the two reads is skipped by the failing one.
    if (!readOwner(folder, entry.owner) || !readExecutablePath(folder, entry.executablePath))
      return;
    entry.executableName = fileNameOf(entry.executablePath);
    entry.parent = readParent(folder);
    if (!entry.executableName.empty()) processes.push_back(std::move(entry));
  });
  return processes;
}

std::vector<pid_t> findUserProcesses(const std::string& executableName, uid_t owner,
                                     bool excludeSelf) {
  std::vector<pid_t> found;
  if (executableName.empty()) return found;
  pid_t self = getpid();
  forEachProcess([&](pid_t pid, const std::string& folder) {
    if (excludeSelf && pid == self) return;
    uid_t user;
    std::string name;
    if (!readOwner(folder, user) || user != owner) return;
    if (readExecutableName(folder, name) && name == executableName) found.push_back(pid);
  });
  return found;
}

std::string executablePathOf(pid_t pid) {
  std::string path;
  if (pid <= 0 || !readExecutablePath("/proc/" + std::to_string(pid), path)) return {};
  return path;
}

int killProcess(pid_t pid) {
  // 0 and negative ids name process groups, -1 every process we may signal.
  if (pid <= 0) return EINVAL;
  return ::kill(pid, SIGKILL) == 0 ? 0 : errno;
}

std::string ownExecutableName() {
  std::string name;
  return readExecutableName("/proc/self", name) ? name : std::string();
}

std::string ownExecutablePath() {
  std::string path;
  return readExecutablePath("/proc/self", path) ? path : std::string();
}

}  // namespace sentrava::platform
