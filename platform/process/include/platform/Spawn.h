#pragma once
// Starting programs: one argument vector element per value (no command line to split), the
// working folder set, nothing inherited but the standard streams and the descriptors handed
// over by name, and this process's id handed to the child in an environment variable (the
// child's way to find its parent).

#include <string>
#include <sys/types.h>
#include <vector>

namespace sentrava::platform {

// The environment variable that carries the starting process's id to the child.
inline constexpr const char* kParentProcessVariable = "SENTRAVA_PARENT_PID";
// The environment variable that tells a child the number of the control channel handed to it
// (one end of a socket pair in `SpawnRequest::handOver`), set by the starter that hands one.
inline constexpr const char* kControlChannelVariable = "SENTRAVA_CONTROL_CHANNEL";

// A descriptor of ours that the child gets at a number of its own (a pipe's end, one end of a
// socket pair).
struct HandedDescriptor {
  int ours;    // open in this process; it stays open here
  int theirs;  // the child's number for it
};

struct SpawnRequest {
  std::string program;                        // path of the program file; argv[0] is this path
  std::vector<std::string> arguments;         // argv[1] onwards
  std::string workingFolder;                  // current folder of the child; empty keeps ours
  bool passParentId = true;                   // sets kParentProcessVariable to our process id
  bool ownProcessGroup = true;                // a terminal's Ctrl-C for our group does not reach it
  std::vector<std::string> extraEnvironment;  // "NAME=value" entries added to (or replacing) ours
  // Descriptors the child inherits beside the standard streams. Their numbers in the child
  // are 3, 4, ... (each once, no gaps, in any order here); nothing else is inherited.
  std::vector<HandedDescriptor> handOver;
};

// Starts the program. Neither variable above is passed on from our own environment: a child
// gets them only from us (passParentId, an extraEnvironment entry). The child reads standard input from /dev/null, shares our standard
// output and error, inherits no other descriptor but those of `handOver`, starts with an empty signal mask and
// every signal at its default disposition. Returns 0 and the child's id, or an errno value
// (the program missing, not executable, the folder missing, a hand-over that is not open or
// whose numbers are not 3, 4, ...: EBADF and EINVAL, ...).
int spawnProcess(const SpawnRequest& request, pid_t& pid);

// The id our starter passed in kParentProcessVariable: 0 when unset, not a whole positive
// decimal number, or out of range.
pid_t parentProcessIdFromEnvironment();

// The descriptor named in kControlChannelVariable: -1 when unset, not a whole decimal number
// above 2, or not an open socket of this process.
int controlChannelFromEnvironment();

}  // namespace sentrava::platform
