#include "platform/Folders.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sentrava::platform {
namespace {

std::mutex overrideMutex;
std::string programFolderOverride;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string localAppDataFolder() {
  std::string data = environment("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') {
    std::string home = homeFolder();
    if (home.empty()) return {};
    data = home + "/.local/share";
  }
  return data + "/sentrava/Local";
}

std::string videosFolder() {
  std::string videos = environment("XDG_VIDEOS_DIR");
  if (!videos.empty() && videos[0] == '/') return videos;
  std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/Videos";
}

void overrideProgramFolder(const std::string& folder) {
  std::lock_guard lock(overrideMutex);
  programFolderOverride = folder;
}

std::string programFolder() {
  {
    std::lock_guard lock(overrideMutex);
    if (!programFolderOverride.empty()) return programFolderOverride;
  }
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string executable(path, static_cast<size_t>(length));
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : executable.substr(0, slash);
}

}  // namespace sentrava::platform
