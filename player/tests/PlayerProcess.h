#pragma once
// What the player's test programs do at process level, apart from the player's code (the
// library's test from outside links it too): the player's threads in this process, programs
// run to their end through the shared child runner, and GStreamer's scan of the system
// plug-ins into a registry.

#include <string>
#include <vector>

namespace playertest {

// The number of this process's threads whose name begins "plr-" (every thread the player
// starts); -1 when /proc cannot be read.
int playerThreadCount();
// The same for the threads that run the streaming element's pad tasks (named "demux:" and the
// pad by GStreamer), which GLib's pool keeps after their task.
int elementThreadCount();

// Runs a program found on PATH to its end through the shared child runner (ChildProcess);
// leading "NAME=value" entries of `argv` set the child's environment, as env(1) takes them.
// Its exit code, or -1 when it could not start or was still running after `timeoutMs`. The
// first line it writes, without its line feed, goes to `firstLine` when given (empty when it
// wrote none); the rest of its output is read and dropped. A program whose whole output
// matters writes it to a file.
int runToEnd(const std::vector<std::string>& argv, std::string* firstLine = nullptr,
             unsigned timeoutMs = 120000);

// GStreamer's own tool scans the system plug-ins of `systemPath` into `registry`, in a
// process of its own (the player scans in-process, which would load every system plug-in
// into the test program); whether it succeeded.
bool scanSystemPlugIns(const std::string& registry, const std::string& systemPath);

}  // namespace playertest
