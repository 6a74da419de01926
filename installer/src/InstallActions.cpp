#include "installer/InstallActions.h"

#include "installer/ComponentRegistration.h"
#include "installer/InstallHelper.h"

#include "common/Log.h"
#include "common/WindowsHelpers.h"
#include "platform/ChildWatch.h"
#include "platform/Module.h"
#include "platform/ProcessList.h"
#include "platform/ProcessWatch.h"
#include "platform/Spawn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sp = sentrava::platform;

namespace kestrixinstall {
namespace {

constexpr const char* kLog = "InstallHelper";
constexpr const char* kSixtyFourBitFolder = "win64";

std::string absolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0, at = text.size() - end.size(); i < end.size(); ++i)
    if (lowerAscii(text[at + i]) != lowerAscii(end[i])) return false;
  return true;
}

const char* serverSwitch(bool perUser, bool unregister) {
  if (unregister) return perUser ? "/UnregServerPerUser" : "/unregserver";
  return perUser ? "/RegServerPerUser" : "/RegServer";
}

// The registration tool's parameter text, as the messages show it.
std::string parameterText(bool silent, bool unregister, const std::string& path) {
  std::string text = silent ? "/s" : "";
  text += ' ';
  if (unregister) text += "/u ";
  return text + '"' + path + '"';
}

}  // namespace

std::string sixtyFourBitName(const std::string& file) {
  size_t slash = file.rfind('/');
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file + "64";
  return file.substr(0, dot) + "64" + file.substr(dot);
}

bool isAcceptableText(const std::string& text) {
  return text.size() < PATH_MAX && text.find('\0') == std::string::npos;
}

InstallActions::InstallActions(ActionSettings settings)
    : settings_(std::move(settings)), installRoot_(absolutePath(settings_.installFolder)) {
  if (installRoot_.empty())
    SV_LOG(ERR, kLog, "install folder \"%s\" cannot be resolved: nothing will be registered or ended",
           settings_.installFolder.c_str());
}

bool InstallActions::is64BitOs(sp::InstallerSession* install, bool quiet) {
  bool is64 = settings_.is64BitSystem ? settings_.is64BitSystem() : queryCurrentProcessFlag();
  if (install == nullptr) {
    SV_LOG(ERR, kLog, "Is64BitOS without an installation: %s not set", kWin64BitProperty);
    return is64;
  }
  if (!quiet) install->message("Is64BitOS");
  install->setProperty(kWin64BitProperty, is64 ? "TRUE" : "FALSE");
  if (!quiet) install->message(is64 ? "TRUE" : "FALSE");
  return is64;
}

bool InstallActions::insideInstallFolder(const std::string& path) const {
  if (installRoot_.empty() || path.empty()) return false;
  if (installRoot_ == "/") return path.front() == '/';
  return path.size() > installRoot_.size() + 1 && path.compare(0, installRoot_.size(), installRoot_) == 0 &&
         path[installRoot_.size()] == '/';
}

std::string InstallActions::checkedTarget(const std::string& folder, const std::string& name,
                                          std::string& folderPath, bool missingIsQuiet) {
  std::string path = folder + "/" + name;
  if (name.empty() || !isAcceptableText(path)) {
    SV_LOG(ERR, kLog, "refused: the path of \"%s\" in \"%s\" is empty, too long or holds a NUL", name.c_str(),
           folder.c_str());
    return {};
  }
  folderPath = absolutePath(folder);
  std::string resolved = folderPath.empty() ? std::string() : absolutePath(path);
  if (resolved.empty()) {
    int error = errno;
    if (!(missingIsQuiet && error == ENOENT))
      SV_LOG(ERR, kLog, "refused: \"%s\" cannot be resolved (%s)", path.c_str(), std::strerror(error));
    return {};
  }
  if (!insideInstallFolder(resolved)) {
    SV_LOG(ERR, kLog, "refused: \"%s\" (%s) lies outside the install folder \"%s\"", path.c_str(),
           resolved.c_str(), installRoot_.c_str());
    return {};
  }
  struct stat status {};
  if (stat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    SV_LOG(ERR, kLog, "refused: \"%s\" is not a regular file", resolved.c_str());
    return {};
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    SV_LOG(ERR, kLog, "refused: \"%s\" may be written by group or others (mode %03o)",
           resolved.c_str(), static_cast<unsigned>(status.st_mode & 0777));
    return {};
  }
  return resolved;
}

void InstallActions::registerServer(sp::InstallerSession* install, const std::string& folder,
                                    const std::string& file, bool perUser, bool unregister) {
  // One run: on a 64-bit system only the 64-bit build is started.
  std::string name = is64BitOs(install, true) ? sixtyFourBitName(file) : file;
  std::string folderPath;
  std::string program = checkedTarget(folder, name, folderPath);
  if (program.empty()) return;

  sp::SpawnRequest request;
  request.program = program;
  request.arguments = {serverSwitch(perUser, unregister)};
  request.workingFolder = folderPath;
  request.passParentId = false;
  pid_t pid = 0;
  if (int error = sp::spawnProcess(request, pid)) {
    SV_LOG(ERR, kLog, "cannot start \"%s\" %s: %s", program.c_str(), request.arguments[0].c_str(),
           std::strerror(error));
    return;
  }
  sp::ProcessHandle process;
  if (int error = process.open(pid)) {
    // The child is ours and cannot have been reaped: only a kernel without pidfds gets here.
    SV_LOG(ERR, kLog, "cannot watch \"%s\" (pid %d): %s; not waited for", program.c_str(),
           static_cast<int>(pid), std::strerror(error));
    sp::ChildWatch::add(pid, [](int) {});
    return;
  }
  if (!process.waitForEnd(settings_.registrationWaitMs)) {
    SV_LOG(ERR, kLog, "\"%s\" %s (pid %d) did not end within %u ms: left running", program.c_str(),
           request.arguments[0].c_str(), static_cast<int>(pid), settings_.registrationWaitMs);
    // Reaped when it ends, whenever that is.
    std::string shown = program;
    sp::ChildWatch::add(pid, [shown](int status) {
      SV_LOG(WRN, kLog, "\"%s\" ended late with status %d", shown.c_str(), status);
    });
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    SV_LOG(ERR, kLog, "\"%s\" %s failed (%s %d)", program.c_str(), request.arguments[0].c_str(),
           WIFEXITED(status) ? "exit status" : "signal",
           WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
}

void InstallActions::runComponent(sp::InstallerSession* install, const std::string& folder,
                                  const std::string& file, const std::string& shownPath, bool silent,
                                  bool unregister) {
  if (!silent && install != nullptr) install->message(parameterText(silent, unregister, shownPath));
  std::string folderPath;
  std::string component = checkedTarget(folder, file, folderPath);
  if (component.empty()) return;
  void* library = sp::openLibrary(component);
  if (library == nullptr) {
    SV_LOG(ERR, kLog, "cannot open \"%s\": %s", component.c_str(), sp::lastLibraryError().c_str());
    return;
  }
  const char* entryName = unregister ? kUnregisterEntry : kRegisterEntry;
  auto entry = reinterpret_cast<ComponentEntry>(sp::findSymbol(library, entryName));
  if (entry == nullptr) {
    SV_LOG(WRN, kLog, "\"%s\" has no %s: skipped", component.c_str(), entryName);
  } else if (int result = entry(); result != 0) {
    SV_LOG(ERR, kLog, "%s of \"%s\" failed with %d", entryName, component.c_str(), result);
  }
  sp::closeLibrary(library);
}

void InstallActions::registerComponent(sp::InstallerSession* install, const std::string& folder,
                                       const std::string& file, bool silent, bool unregister) {
  runComponent(install, folder, file, folder + "/" + file, silent, unregister);
  if (!is64BitOs(install, true)) return;
  // The 64-bit build beside it, in its own subfolder, when the package carries one.
  std::string subfolder = folder + "/" + kSixtyFourBitFolder;
  std::string name = sixtyFourBitName(file);
  struct stat status {};
  if (stat((subfolder + "/" + name).c_str(), &status) != 0) {
    SV_LOG(MIL, kLog, "no 64-bit build \"%s/%s\": its run skipped", subfolder.c_str(), name.c_str());
    return;
  }
  runComponent(install, subfolder, name, subfolder + "/" + name, silent, unregister);
}

bool InstallActions::isProcessRunning(const std::string& name) {
  if (name.empty() || !isAcceptableText(name)) {
    SV_LOG(ERR, kLog, "isProcessRunning: refused a name that is empty, too long or holds a NUL");
    return false;
  }
  const std::string end = "/" + name;
  for (const sp::ProcessEntry& process : sp::listProcesses())
    if (endsWithIgnoringCase(process.executablePath, end)) return true;
  return false;
}

bool InstallActions::endProcess(pid_t pid, const std::string& name) {
  if (pid <= 1 || pid == getpid()) {
    SV_LOG(WRN, kLog, "killProcess %s: process %d is %s and is not ended", name.c_str(),
           static_cast<int>(pid), pid == getpid() ? "our own" : "the first process");
    return false;
  }
  // The handle pins the process: whatever the checks see below, the signals reach it or
  // nobody, never a later process that got its id.
  sp::ProcessHandle process;
  if (int error = process.open(pid)) {
    if (error != ESRCH)
      SV_LOG(ERR, kLog, "killProcess %s: cannot open process %d: %s", name.c_str(),
             static_cast<int>(pid), std::strerror(error));
    return false;
  }
  std::string path = sp::executablePathOf(pid);
  if (process.waitForEnd(0)) return false;  // gone already; the path may be another's
  if (!insideInstallFolder(path)) {
    SV_LOG(WRN, kLog, "killProcess %s: process %d runs \"%s\", outside the install folder: left",
           name.c_str(), static_cast<int>(pid), path.c_str());
    return false;
  }
  if (int error = process.sendSignal(SIGTERM)) {
    if (error != ESRCH)
      SV_LOG(ERR, kLog, "killProcess %s: SIGTERM to %d failed: %s", name.c_str(),
             static_cast<int>(pid), std::strerror(error));
    return false;
  }
  if (process.waitForEnd(settings_.killGraceMs)) return true;
  SV_LOG(WRN, kLog, "killProcess %s: process %d outlived SIGTERM by %u ms: SIGKILL", name.c_str(),
         static_cast<int>(pid), settings_.killGraceMs);
  if (int error = process.sendSignal(SIGKILL); error != 0 && error != ESRCH) {
    SV_LOG(ERR, kLog, "killProcess %s: SIGKILL to %d failed: %s", name.c_str(),
           static_cast<int>(pid), std::strerror(error));
    return false;
  }
  if (process.waitForEnd(settings_.killGraceMs)) return true;
  SV_LOG(ERR, kLog, "killProcess %s: process %d still runs after SIGKILL", name.c_str(),
         static_cast<int>(pid));
  return false;
}

int InstallActions::killProcess(const std::string& name) {
  if (name.empty() || !isAcceptableText(name)) {
    SV_LOG(ERR, kLog, "killProcess: refused a name that is empty, too long or holds a NUL");
    return 0;
  }
  int ended = 0;
  for (const sp::ProcessEntry& process : sp::listProcesses())
    if (process.executableName == name && endProcess(process.pid, name)) ++ended;
  return ended;
}

}  // namespace kestrixinstall
