#pragma once
// Keeping users apart: whether this server's session is the one in front of the screen, the
// hashed user name a page must present, the per-user prefix of inter-process names, and
// marker files in the user data folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace FaldrinRPC {

class SessionListener {
 public:
  virtual ~SessionListener() = default;
  virtual void setSessionActive(bool active) = 0;
};

class SessionWatcher {
 public:
  virtual ~SessionWatcher() = default;
  virtual void registerNotifications() = 0;
  virtual void unregisterNotifications() = 0;
};

// On this system the session is always the active one (there is no console-session switch
// to watch). The fixed watcher reports that once, at its creation. Tests may fix another
// state with overrideSessionActive before a server is made.
std::shared_ptr<SessionWatcher> makeSessionWatcher(SessionListener& listener);
void overrideSessionActive(std::optional<bool> active);

}  // namespace FaldrinRPC

// h = h ^ (b + 0x9e3779b9 + (h << 6) + (h >> 2)) over the bytes taken as signed values, on
// unsigned 32-bit words.
uint32_t hashString(const std::string& text);
std::string hexHashText(const std::string& text);  // eight lower-case hex digits
std::string expectedUserName();                    // "" or hexHashText(user name)
std::string userObjectPrefix();
std::string bracketedUserName();

// <user data root>/<folder>/<flag>.flag; the folder is created (failure throws
// std::filesystem::filesystem_error).
std::string markerFilePath(const std::string& folder, const std::string& flag);
bool createMarkerFile(const std::string& path);
bool removeMarkerFile(const std::string& path);
bool markerFileExists(const std::string& path);
