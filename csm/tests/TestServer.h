#pragma once
// The scripted HTTP server of the tests (http_test_server.py), started once per test
// program on 127.0.0.1, and a recorder of message-client callbacks.

#include "csm/cmc.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace csmtest {

// The server's base URL ("http://127.0.0.1:<port>"); starts the server on first use.
const std::string& serverUrl();
// The bytes the server sends for /bytes/<n>.
std::string pattern(size_t n);
// Starts a program (argv[0], a path) with its standard output on a pipe and reads its first
// line from it (without the line feed); the process id, -1 when it did not start. The
// caller ends and reaps the process.
pid_t spawnReadingLine(const char* const argv[], std::string* line);
// curl -s with the arguments: what it writes (its errors included).
std::string curl(const std::string& arguments);
// Runs a shell command; its standard output.
std::string run(const std::string& command);

struct Part {
  int status = 0;
  int64_t length = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;
};

// Records every callback of the messages sent with it.
class Recorder {
 public:
  static const cmc_callbacks kCallbacks;

  // Waits for the completion; false after `seconds`.
  bool waitDone(int seconds = 20);
  std::string body();
  std::vector<Part> parts();
  int completions();
  int status();
  size_t dataCalls();
  size_t bodySize();

  // Called from the data callback with the running byte count, on the channel's thread.
  std::function<void(size_t)> onData;

 private:
  friend struct RecorderAccess;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Part> parts_;
  std::string all_;
  size_t dataCalls_ = 0;
  int completions_ = 0;
  int status_ = -1;
};

}  // namespace csmtest
