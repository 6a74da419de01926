#include "platform/Spawn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace sentrava::platform {
namespace {

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The name part of a "NAME=value" entry; empty when the entry has no '=' or no name.
std::string_view variableName(std::string_view entry) {
  size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(0, equals);
}

// Replaces the entry of the same name or appends.
void setEntry(std::vector<std::string>& environment, std::string entry) {
  std::string_view name = variableName(entry);
  for (std::string& existing : environment) {
    if (variableName(existing) == name) {
      existing = std::move(entry);
      return;
    }
  }
  environment.push_back(std::move(entry));
}

// Ours, without the parent id and the channel we were handed (they name our starter and our
// own descriptor, not the child's), then the caller's entries.
int buildEnvironment(const SpawnRequest& request, std::vector<std::string>& environment) {
  for (const std::string& entry : request.extraEnvironment)
    if (variableName(entry).empty() || hasNul(entry)) return EINVAL;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (variableName(text) == kParentProcessVariable ||
        variableName(text) == kControlChannelVariable)
      continue;
    environment.emplace_back(text);
  }
  if (request.passParentId)
    setEntry(environment, std::string(kParentProcessVariable) + "=" + std::to_string(getpid()));
  for (const std::string& entry : request.extraEnvironment) setEntry(environment, entry);
  return 0;
}

// The file actions run after the change of folder, so a relative program path would be
// looked up from the child's folder; it means ours.
int programPath(const SpawnRequest& request, std::string& path) {
  path = request.program;
  if (path.front() == '/' || request.workingFolder.empty()) return 0;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return errno;
  path = std::string(buffer) + "/" + request.program;
  return 0;
}

// Checks the hand-over's numbers (3, 4, ... each once) and copies each of our descriptors to
// a number above all of them, closed at exec: the child's dup2 of a copy can then never meet
// a number that another hand-over still needs.
class HandOverCopies {
 public:
  ~HandOverCopies() {
    for (int fd : copies_) close(fd);
  }
  int prepare(const std::vector<HandedDescriptor>& handOver) {
    const int count = static_cast<int>(handOver.size());
    std::vector<bool> taken(handOver.size(), false);
    for (const HandedDescriptor& item : handOver) {
      int slot = item.theirs - (STDERR_FILENO + 1);
      if (slot < 0 || slot >= count || taken[slot]) return EINVAL;
      taken[slot] = true;
      if (item.ours < 0 || fcntl(item.ours, F_GETFD) == -1) return EBADF;
    }
    for (const HandedDescriptor& item : handOver) {
      int copy = fcntl(item.ours, F_DUPFD_CLOEXEC, STDERR_FILENO + 1 + count);
      if (copy == -1) return errno;
      copies_.push_back(copy);
    }
    return 0;
  }
  int copy(size_t index) const { return copies_[index]; }

 private:
  std::vector<int> copies_;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class Attributes {
 public:
  Attributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~Attributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

}  // namespace

int spawnProcess(const SpawnRequest& request, pid_t& pid) {
  if (request.program.empty() || hasNul(request.program) || hasNul(request.workingFolder))
    return EINVAL;
  for (const std::string& argument : request.arguments)
    if (hasNul(argument)) return EINVAL;

  std::string path;
  if (int error = programPath(request, path); error != 0) return error;
  std::vector<std::string> environment;
  if (int error = buildEnvironment(request, environment); error != 0) return error;

  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& argument : request.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  HandOverCopies copies;
  if (int error = copies.prepare(request.handOver); error != 0) return error;

  FileActions actions;
  if (!actions.ok()) return ENOMEM;
  if (int error =
          posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0))
    return error;
  if (!request.workingFolder.empty()) {
    if (int error =
            posix_spawn_file_actions_addchdir_np(actions.get(), request.workingFolder.c_str()))
      return error;
  }
  for (size_t i = 0; i < request.handOver.size(); ++i) {
    if (int error = posix_spawn_file_actions_adddup2(actions.get(), copies.copy(i),
                                                     request.handOver[i].theirs))
      return error;
  }
  const int firstClosed = STDERR_FILENO + 1 + static_cast<int>(request.handOver.size());
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), firstClosed))
    return error;

  Attributes attributes;
  if (!attributes.ok()) return ENOMEM;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(attributes.get(), &signals);
  // Every signal glibc lets us name; SIGKILL and SIGSTOP are skipped by the child itself.
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(attributes.get(), &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  if (int error = posix_spawnattr_setflags(attributes.get(), flags)) return error;

  // glibc waits until the child has called exec, so a missing folder or program comes back
  // here, and it reaps a child that failed.
  pid_t child = 0;
  int error =
      posix_spawn(&child, path.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (error != 0) return error;
  pid = child;
  return 0;
}

namespace {

// The whole positive decimal number in the variable; 0 when unset, malformed or above INT_MAX.
int numberFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return 0;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (*c - '0');
    if (value > INT_MAX) return 0;
  }
  return static_cast<int>(value);
}

}  // namespace

pid_t parentProcessIdFromEnvironment() {
  static_assert(sizeof(pid_t) == sizeof(int));
  return static_cast<pid_t>(numberFromEnvironment(kParentProcessVariable));
}

int controlChannelFromEnvironment() {
  int fd = numberFromEnvironment(kControlChannelVariable);
  if (fd <= STDERR_FILENO) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return -1;
  return fd;
}

}  // namespace sentrava::platform
