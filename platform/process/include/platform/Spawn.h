#pragma once
// Starting programs: one argument vector element per value (no command line to split), the
// working folder set, nothing inherited but the standard streams, and this process's id
// handed to the child in an environment variable (the child's way to find its parent).

#include <string>
#include <sys/types.h>
#include <vector>

namespace sentrava::platform {

// The environment variable that carries the starting process's id to the child.
inline constexpr const char* kParentProcessVariable = "SENTRAVA_PARENT_PID";

struct SpawnRequest {
  std::string program;                        // path of the program file; argv[0] is this path
  std::vector<std::string> arguments;         // argv[1] onwards
  std::string workingFolder;                  // current folder of the child; empty keeps ours
  bool passParentId = true;                   // sets kParentProcessVariable to our process id
  bool ownProcessGroup = true;                // a terminal's Ctrl-C for our group does not reach it
  std::vector<std::string> extraEnvironment;  // "NAME=value" entries added to (or replacing) ours
};

// Starts the program. The child reads standard input from /dev/null, shares our standard
// output and error, inherits no other descriptor, starts with an empty signal mask and
// every signal at its default disposition. Returns 0 and the child's id, or an errno value
// (the program missing, not executable, the folder missing, ...).
int spawnProcess(const SpawnRequest& request, pid_t& pid);

// The id our starter passed in kParentProcessVariable: 0 when unset, not a whole positive
// decimal number, or out of range.
pid_t parentProcessIdFromEnvironment();

}  // namespace sentrava::platform
