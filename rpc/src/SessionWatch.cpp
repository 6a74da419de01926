#include "rpc/SessionWatch.h"

#include "common/FileUtil.h"
#include "common/MoxConfig.h"
#include "rpc/RpcNames.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace FaldrinRPC {
namespace {

std::mutex overrideMutex;
std::optional<bool> sessionOverride;

class FixedSessionWatcher : public SessionWatcher {
 public:
  explicit FixedSessionWatcher(SessionListener& listener, bool active) {
    listener.setSessionActive(active);
  }
  void registerNotifications() override {}
  void unregisterNotifications() override {}
};

}  // namespace

void overrideSessionActive(std::optional<bool> active) {
  std::lock_guard lock(overrideMutex);
  sessionOverride = active;
}

std::shared_ptr<SessionWatcher> makeSessionWatcher(SessionListener& listener) {
  std::optional<bool> active;
  {
    std::lock_guard lock(overrideMutex);
    active = sessionOverride;
  }
  return std::make_shared<FixedSessionWatcher>(listener, active.value_or(true));
}

}  // namespace FaldrinRPC

uint32_t hashString(const std::string& text) {
  uint32_t h = 0;
  for (char c : text) {
    uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    h ^= b + 0x9e3779b9u + (h << 6) + (h >> 2);
  }
  return h;
}

std::string hexHashText(const std::string& text) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08x", hashString(text));
  return digits;
}

std::string expectedUserName() {
  std::string user = getUserName();
  return user.empty() ? user : hexHashText(user);
}

std::string userObjectPrefix() {
  std::string user = getUserName();
  std::string project = *MoxConfig::getProjectName();
  std::string joined = user + "@" + project;
  return !user.empty() && !project.empty() ? hexHashText(joined) : joined;
}

std::string bracketedUserName() {
  std::string prefix = userObjectPrefix();
  return prefix.empty() ? prefix : std::string(rpcnames::kBracketedNameText) + "[" + prefix + "]";
}

std::string markerFilePath(const std::string& folder, const std::string& flag) {
  std::filesystem::path directory = std::filesystem::path(getUserDataRoot()) / folder;
  if (!std::filesystem::exists(directory)) std::filesystem::create_directories(directory);
  return (directory / (flag + ".flag")).string();
}

bool createMarkerFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) return true;
  std::ofstream file(path);
  return static_cast<bool>(file);
}

bool removeMarkerFile(const std::string& path) {
  std::filesystem::remove(path);  // throws when it exists and cannot be deleted
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  return error || !std::filesystem::exists(status);
}

bool markerFileExists(const std::string& path) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  return !error && std::filesystem::exists(status);
}
