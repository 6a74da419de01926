#pragma once
// Whole processes for the playback benchmark: a program run to its end with its wall time,
// its CPU time (user + system, its threads and children included) and its standard output,
// and a long-running helper (the test origin) started with a pipe on its standard input.

#include <string>
#include <sys/types.h>
#include <vector>

namespace sentrava::bench {

struct ChildResult {
  int exitCode = -1;  // -1: it did not start, or a signal ended it
  double wallSeconds = 0;
  double cpuSeconds = 0;
  std::string output;  // standard output (standard error goes to ours)
};

// Runs `argv` (the program looked up in PATH) with standard input from /dev/null.
ChildResult runChild(const std::vector<std::string>& argv);

// A process that runs until its standard input closes.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper();
  // Starts `argv`, its standard error into the file `errors`; false when it could not be
  // started.
  bool start(const std::vector<std::string>& argv, const std::string& errors);
  // The next line of its standard output (empty at its end).
  std::string readLine();
  // Closes its standard input and waits for it, by its process id.
  void stop();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace sentrava::bench
