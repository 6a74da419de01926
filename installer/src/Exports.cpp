// The seven exports of libKestrixInstallHelper.so: the texts checked, the settings gathered
// (the install folder is this library's own folder), the action run, nothing thrown out.

#include "installer/InstallActions.h"
#include "installer/InstallHelper.h"

#include "common/Log.h"
#include "common/LogSinks.h"
#include "platform/Module.h"

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kLog = "InstallHelper";
constexpr unsigned kMostRegistrationWaitMs = 3600000;

// The installer's process may have set up no log of ours: then lines go to standard error
// (the debugger output of this system), which the installer keeps in its log.
void ensureLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!hasDefaultLogger()) {
      auto sink = std::make_shared<LockedLogSink>(std::make_unique<DebugOutputSink>());
      sink->setLevelMask(orbel::util::level::kDefaultMask);
      setDefaultLogger(std::move(sink));
    }
  });
}

// A text of the installer: refused when missing or when it does not end within PATH_MAX.
bool readText(const char* what, const char* text, std::string& out) {
  if (text == nullptr) {
    SV_LOG(ERR, kLog, "refused: no %s given", what);
    return false;
  }
  size_t length = strnlen(text, PATH_MAX);
  if (length >= PATH_MAX) {
    SV_LOG(ERR, kLog, "refused: the %s is %d characters or longer", what, PATH_MAX);
    return false;
  }
  out.assign(text, length);
  return true;
}

unsigned registrationWait(kestrixinstall::Session* install) {
  std::string text = install ? install->getProperty(kestrixinstall::kRegistrationWaitProperty) : "";
  if (text.empty()) return kestrixinstall::kDefaultRegistrationWaitMs;
  unsigned long long value = 0;
  bool whole = text.size() <= 7;
  for (char c : text) {
    if (c < '0' || c > '9') whole = false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!whole || value == 0 || value > kMostRegistrationWaitMs) {
    SV_LOG(WRN, kLog, "%s=\"%s\" is no wait from 1 to %u ms: %u ms used",
           kestrixinstall::kRegistrationWaitProperty, text.c_str(), kMostRegistrationWaitMs,
           kestrixinstall::kDefaultRegistrationWaitMs);
    return kestrixinstall::kDefaultRegistrationWaitMs;
  }
  return static_cast<unsigned>(value);
}

kestrixinstall::InstallActions actions(kestrixinstall::Session* install) {
  kestrixinstall::ActionSettings settings;
  settings.installFolder =
      sentrava::platform::moduleFolderOf(reinterpret_cast<const void*>(&Is64BitOS));
  settings.registrationWaitMs = registrationWait(install);
  return kestrixinstall::InstallActions(std::move(settings));
}

// Runs an action; an exception (memory) is logged and the action's fixed answer returned.
template <typename Action>
auto guarded(const char* name, decltype(std::declval<Action>()()) fallback, Action action) {
  ensureLog();
  try {
    return action();
  } catch (const std::exception& failure) {
    SV_LOG(ERR, kLog, "%s failed: %s", name, failure.what());
  } catch (...) {
    SV_LOG(ERR, kLog, "%s failed", name);
  }
  return fallback;
}

unsigned serverRegistration(const char* export_, kestrixinstall::Session* install,
                            const char* folder, const char* file, int perUser, bool unregister) {
  return guarded(export_, 0u, [&] {
    std::string folderText, fileText;
    if (readText("folder", folder, folderText) && readText("file name", file, fileText))
      actions(install).registerServer(install, folderText, fileText, perUser != 0, unregister);
    return 0u;
  });
}

unsigned componentRegistration(const char* export_, kestrixinstall::Session* install,
                               const char* folder, const char* file, int silent, bool unregister) {
  return guarded(export_, 0u, [&] {
    std::string folderText, fileText;
    if (readText("folder", folder, folderText) && readText("file name", file, fileText))
      actions(install).registerComponent(install, folderText, fileText, silent != 0, unregister);
    return 0u;
  });
}

}  // namespace

extern "C" {

unsigned Is64BitOS(kestrixinstall::Session* install, int quiet) {
  return guarded(kestrixinstall::kIs64BitOS, 0u, [&] {
    return actions(install).is64BitOs(install, quiet != 0) ? 1u : 0u;
  });
}

unsigned RegisterServer(kestrixinstall::Session* install, const char* folder, const char* file,
                        int perUser) {
  return serverRegistration(kestrixinstall::kRegisterServer, install, folder, file, perUser, false);
}

unsigned UnregisterServer(kestrixinstall::Session* install, const char* folder, const char* file,
                          int perUser) {
  return serverRegistration(kestrixinstall::kUnregisterServer, install, folder, file, perUser, true);
}

unsigned Register(kestrixinstall::Session* install, const char* folder, const char* file,
                  int silent) {
  return componentRegistration(kestrixinstall::kRegister, install, folder, file, silent, false);
}

unsigned Unregister(kestrixinstall::Session* install, const char* folder, const char* file,
                    int silent) {
  return componentRegistration(kestrixinstall::kUnregister, install, folder, file, silent, true);
}

int isProcessRunning(const char* name) {
  return guarded(kestrixinstall::kIsProcessRunning, 0, [&] {
    std::string text;
    return readText("program name", name, text) && actions(nullptr).isProcessRunning(text) ? 1 : 0;
  });
}

int killProcess(const char* name) {
  return guarded(kestrixinstall::kKillProcess, 1, [&] {
    std::string text;
    if (readText("program name", name, text)) actions(nullptr).killProcess(text);
    return 1;
  });
}

}  // extern "C"
