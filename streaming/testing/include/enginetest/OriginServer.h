#pragma once
// The local test origin (origin.py) in a child process of the test, on 127.0.0.1 with a free
// port, serving a folder. It ends when this object closes its standard input.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

class OriginServer {
 public:
  struct LogEntry {
    std::string method;
    std::string path;
    std::string range;  // "-" when none
    int64_t clockMs = 0;
    std::string peer;  // the client's address
  };

  explicit OriginServer(const std::string& root);
  ~OriginServer();
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  bool running() const { return port_ != 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
  std::string url(const std::string& path) const;

  // The origin clock (live mode) moves only when the test moves it.
  void advanceClock(int64_t ms);
  // Moves the origin clock back to 0, where it starts (the live windows at their starts).
  void rewindClock();
  std::vector<LogEntry> requestLog();
  void resetLog();
  // How many requests the origin is answering now (its control requests not counted).
  int openRequests();
  void releaseStalls();
  // The rate of the origin's /tthrottle/ paths in bytes per second (0: unthrottled).
  void setThrottle(int64_t bytesPerSecond);
  // The next request whose path holds `match` gets its head and `bytes` bytes of its body,
  // then the connection closes; later requests are served whole.
  void cutNext(const std::string& match, int64_t bytes);

 private:
  std::string control(const std::string& what);

  pid_t pid_ = -1;
  int toChild_ = -1;
  int port_ = 0;
};

}  // namespace enginetest
