#pragma once
// The custom actions themselves, behind the library's exports: what the exports do once their
// texts have been checked, with the facts they depend on (the install folder, the 64-bit
// question, the bounds of their waits) given, so that tests can set them.
//
// Safe forms: a registration starts or opens only a regular file inside the install folder
// that neither group nor others may write, by its absolute path with an argument vector (no
// shell, no command line); killProcess ends only processes whose program file lies inside the
// install folder, never process 1 or our own, through a pidfd opened before the check.

#include "platform/InstallerSession.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace kestrixinstall {

struct ActionSettings {
  // The folder the installation put us in (the helper library's own folder): what may be
  // registered and what may be ended lies inside it.
  std::string installFolder;
  // Whether this is a 32-bit program on a 64-bit system (the system's answer unless set).
  std::function<bool()> is64BitSystem;
  unsigned registrationWaitMs = 60000;  // a registration program that runs longer is left
  unsigned killGraceMs = 2000;          // SIGTERM, then SIGKILL after this
};

// The 64-bit build's file name: "64" before the last "." of the file name ("a.b.dll" gives
// "a.b64.dll"), or appended when it has none ("tool" gives "tool64").
std::string sixtyFourBitName(const std::string& file);

// A text an action accepts: no NUL and shorter than PATH_MAX (it fits a path buffer with
// its terminator).
bool isAcceptableText(const std::string& text);

class InstallActions {
 public:
  explicit InstallActions(ActionSettings settings);

  // Sets WIN64BIT; quiet false posts "Is64BitOS", then "TRUE" or "FALSE".
  bool is64BitOs(sentrava::platform::InstallerSession* install, bool quiet);
  // Starts folder/file (on a 64-bit system its 64-bit name) with the switch of the kind and
  // waits for it, at most registrationWaitMs.
  void registerServer(sentrava::platform::InstallerSession* install, const std::string& folder,
                      const std::string& file, bool perUser, bool unregister);
  // Opens folder/file and calls its register (or unregister) entry; on a 64-bit system then
  // folder/win64/<64-bit name> when that file exists. Not silent: each run's parameter text
  // is posted first.
  void registerComponent(sentrava::platform::InstallerSession* install, const std::string& folder,
                         const std::string& file, bool silent, bool unregister);
  // A process whose program path ends with "/" + name, case ignored.
  bool isProcessRunning(const std::string& name);
  // Ends the processes whose program file is named exactly `name` (see above); returns how
  // many ended.
  int killProcess(const std::string& name);

  const ActionSettings& settings() const { return settings_; }

 private:
  // The absolute path of folder/name when it is a regular file inside the install folder
  // that group and others cannot write; "" (and the reason logged) otherwise. `folderPath`
  // receives the folder's absolute path.
  std::string checkedTarget(const std::string& folder, const std::string& name,
                            std::string& folderPath, bool missingIsQuiet = false);
  void runComponent(sentrava::platform::InstallerSession* install, const std::string& folder,
                    const std::string& file, const std::string& shownPath, bool silent,
                    bool unregister);
  bool insideInstallFolder(const std::string& path) const;
  bool endProcess(pid_t pid, const std::string& name);

  ActionSettings settings_;
  std::string installRoot_;  // the install folder's absolute path, "" when it has none
};

}  // namespace kestrixinstall
