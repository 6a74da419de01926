// The child side of the process tests.
//   platform_process_peer report <file> [arguments...]  writes what it was started with to <file>
//   platform_process_peer exit <code>                   exits with <code>
//   platform_process_peer sleep <ms>                    exits 0 after <ms>
//   platform_process_peer lock <path> <ms>              prints the acquire result, holds the lock <ms>
//   platform_process_peer seteuid <uid> <ms>            takes <uid> as its effective user (the real
//                                                       one stays), prints "ready", exits after <ms>
//   platform_process_peer orphan <ms>                   starts "sleep <ms>" watched, prints its id and
//                                                       returns from main at once
#include "platform/ChildWatch.h"
#include "platform/FileLock.h"
#include "platform/Spawn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sp = sentrava::platform;

namespace {

void sleepMs(const char* text) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(text)));
}

std::string statusField(const char* name) {
  FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return "?";
  char line[256];
  std::string value = "?";
  size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, file)) {
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      value = line + length + 1;
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\n") + 1);
      break;
    }
  }
  std::fclose(file);
  return value;
}

std::string openDescriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd == dirfd(dir)) continue;
    list += (list.empty() ? "" : ",") + std::string(entry->d_name);
  }
  closedir(dir);
  return list;
}

// "device:inode" of an open descriptor, "-" when it is not open.
std::string identity(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return "-";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

bool stdinIsDevNull() {
  struct stat in {
  }, null{};
  return fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev &&
         S_ISCHR(in.st_mode);
}

int report(int argc, char** argv) {
  // Gathered before the report file is opened, so it is not among the descriptors.
  std::string text;
  auto line = [&](const std::string& key, const std::string& value) {
    text += key + "=" + value + "\n";
  };
  line("fds", openDescriptors());
  line("fd3", identity(3));
  line("fd4", identity(4));
  line("argc", std::to_string(argc));
  for (int i = 0; i < argc; ++i) line("arg", argv[i]);
  char cwd[4096];
  line("cwd", getcwd(cwd, sizeof cwd) ? cwd : "?");
  const char* parent = std::getenv(sp::kParentProcessVariable);
  line("parent", parent ? parent : "-");
  int parentEntries = 0;
  std::string prefix = std::string(sp::kParentProcessVariable) + "=";
  for (char** e = environ; *e; ++e)
    parentEntries += std::strncmp(*e, prefix.c_str(), prefix.size()) == 0;
  line("parentEntries", std::to_string(parentEntries));
  line("parentId", std::to_string(sp::parentProcessIdFromEnvironment()));
  const char* channel = std::getenv(sp::kControlChannelVariable);
  line("channel", channel ? channel : "-");
  line("channelFd", std::to_string(sp::controlChannelFromEnvironment()));
  const char* extra = std::getenv("SENTRAVA_PEER_EXTRA");
  line("extra", extra ? extra : "-");
  const char* home = std::getenv("HOME");
  line("home", home ? home : "-");
  line("stdin", stdinIsDevNull() ? "devnull" : "other");
  line("sigblk", statusField("SigBlk"));
  line("sigign", statusField("SigIgn"));
  line("pid", std::to_string(getpid()));
  line("pgid", std::to_string(getpgid(0)));

  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 3;
  std::fputs(text.c_str(), out);
  return std::fclose(out) == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "report") return report(argc, argv);
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "sleep") {
    sleepMs(argv[2]);
    return 0;
  }
  if (mode == "lock" && argc >= 4) {
    sp::FileLock lock;
    int result = lock.acquire(argv[2]);
    std::printf("%d\n", result);
    std::fflush(stdout);
    if (result == 0) sleepMs(argv[3]);
    return 0;
  }
  if (mode == "seteuid" && argc >= 4) {
    if (seteuid(static_cast<uid_t>(std::atol(argv[2]))) != 0) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    sleepMs(argv[3]);
    return 0;
  }
  if (mode == "orphan") {
    sp::SpawnRequest request;
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 4;
    self[length] = '\0';
    request.program = self;
    request.arguments = {"sleep", argv[2]};
    pid_t child = 0;
    if (sp::spawnProcess(request, child) != 0) return 5;
    if (sp::ChildWatch::add(child, [](int) {}) == 0) return 6;
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
    return 0;  // the reaper is destroyed with the child still running
  }
  return 2;
}
