#include "common/LogSinks.h"

#include "common/Exceptions.h"
#include "common/FileUtil.h"

#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

FileLogSink::FileLogSink(const std::string& fileSetting)
    : path_(fileSetting + "." + getUserName() + ".log"),
      handle_(orbel::util::LogStore::getFD(path_.c_str())) {}

void FileLogSink::write(const char* line) { orbel::util::LogStore::writeStr(handle_, line); }

SocketLogSink::SocketLogSink(const std::string& host, int port, bool reconnect)
    : host_(host), port_(port), reconnect_(reconnect) {
  connect();
}

SocketLogSink::~SocketLogSink() {
  if (socket_ >= 0) close(socket_);
}

void SocketLogSink::connect() {
  try {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found)
      throw orbel::util::SocketException();
    std::memcpy(&endpoint_, found->ai_addr, sizeof endpoint_);
    freeaddrinfo(found);
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw orbel::util::SocketException();
  } catch (const orbel::util::SocketException&) {
    std::fputs("Socket connect exception\n", stdout);
    std::fflush(stdout);
  }
}

void SocketLogSink::write(const char* line) {
  if (reconnect_ && socket_ < 0) connect();
  if (socket_ < 0) return;
  sendto(socket_, line, std::strlen(line), MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&endpoint_), sizeof endpoint_);
}

void OstreamSink::write(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void DebugOutputSink::write(const char* line) { std::fputs(line, stderr); }

void LockedLogSink::write(const char* line) {
  std::lock_guard lock(mutex_);
  inner_->write(line);
}

void LockedLogSink::flush() {
  std::lock_guard lock(mutex_);
  inner_->flush();
}
