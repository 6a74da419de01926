#include "enginetest/OriginServer.h"

#include "enginetest/StreamFixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace enginetest {

namespace {

// A blocking GET of a control path on 127.0.0.1, "Connection: close"; the body.
std::string plainGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, size_t(n));
    }
  }
  close(fd);
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

}  // namespace

OriginServer::OriginServer(const std::string& root) {
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string script = ENGINE_ORIGIN_SCRIPT;
  std::string python = pythonProgram();
  char* argv[] = {python.data(), script.data(), const_cast<char*>(root.c_str()), nullptr};
  const int spawned = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(in[1]);
    close(out[0]);
    return;
  }
  toChild_ = in[1];
  // "PORT <n>\n" once the origin listens.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
}

OriginServer::~OriginServer() {
  if (toChild_ >= 0) close(toChild_);  // the origin exits at the end of its input
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string OriginServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string OriginServer::control(const std::string& what) {
  return plainGet(port_, "/_control/" + what);
}

void OriginServer::advanceClock(int64_t ms) { control("advance?ms=" + std::to_string(ms)); }

void OriginServer::rewindClock() {
  // The advance answers with the clock it leaves.
  const int64_t now = std::atoll(control("advance?ms=0").c_str());
  if (now != 0) advanceClock(-now);
}

void OriginServer::resetLog() { control("reset"); }

int OriginServer::openRequests() { return std::atoi(control("open").c_str()); }

void OriginServer::releaseStalls() { control("release"); }

void OriginServer::setThrottle(int64_t bytesPerSecond) {
  control("throttle?bps=" + std::to_string(bytesPerSecond));
}

void OriginServer::cutNext(const std::string& match, int64_t bytes) {
  control("cutnext?match=" + match + "&bytes=" + std::to_string(bytes));
}

std::vector<OriginServer::LogEntry> OriginServer::requestLog() {
  std::vector<LogEntry> entries;
  std::istringstream lines(control("log"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = splitFields(line);
    if (f.size() < 4) continue;
    LogEntry e{f[0], f[1], f[2], std::atoll(f[3].c_str()), f.size() > 4 ? f[4] : ""};
    entries.push_back(e);
  }
  return entries;
}

}  // namespace enginetest
