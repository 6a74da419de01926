#pragma once
// The processes of the machine as /proc shows them, found by their program file's name and
// their owner, and ended by force.

#include <string>
#include <sys/types.h>
#include <vector>

namespace sentrava::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;            // the parent's id (0 when it could not be read)
  uid_t owner = 0;             // the effective user of the process
  std::string executableName;  // file name of /proc/<pid>/exe, without its folder
  std::string executablePath;  // the whole path of /proc/<pid>/exe
};

// Every process whose program file can be read (others' processes are skipped unless we
// may read them). The name comes from the exe link, never from comm (cut to 15 characters).
// A program file deleted or replaced since it started still gives its name and path.
std::vector<ProcessEntry> listProcesses();

// The processes of user `owner` whose program file is named exactly `executableName`
// (case-sensitive), this process excluded when `excludeSelf`.
std::vector<pid_t> findUserProcesses(const std::string& executableName, uid_t owner,
                                     bool excludeSelf = true);

// The whole path of /proc/<pid>/exe (as listProcesses gives it); "" when it cannot be read.
std::string executablePathOf(pid_t pid);

// SIGKILL; 0 or an errno value.
int killProcess(pid_t pid);

// The file name of this process's program file ("" when it cannot be read).
std::string ownExecutableName();
// The whole path of this process's program file ("" when it cannot be read).
std::string ownExecutablePath();

}  // namespace sentrava::platform
