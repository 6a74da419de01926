#pragma once
// A folder of test pages served over HTTP on a loopback address (python3's http.server).

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace enginetest {

inline uint16_t freePort(const char* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address, &where.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  close(fd);
  return ntohs(where.sin_port);
}

inline bool listening(const char* address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address, &where.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  close(fd);
  return ok;
}

class PageServer {
 public:
  PageServer(const std::string& folder, const char* address = "127.0.0.1")
      : address_(address), port_(freePort(address)) {
    child_.start({"/usr/bin/python3", "-m", "http.server", "--bind", address, "--directory",
                  folder, std::to_string(port_)});
    testclock::waitUntil([&] { return listening(address_.c_str(), port_); },
                         std::chrono::milliseconds(10000), std::chrono::milliseconds(20));
  }
  ~PageServer() {
    child_.kill(9);
    child_.wait(5000);
  }
  std::string url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + "/" + path;
  }

 private:
  std::string address_;
  uint16_t port_;
  sentrava::platform::ChildProcess child_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace enginetest
