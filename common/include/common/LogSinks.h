#pragma once
// The sinks a logger can be built as.

#include "common/LogStore.h"

#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>

// Appends to <setting>.<user>.log through the shared log store. Long layout.
class FileLogSink : public Logger {
 public:
  explicit FileLogSink(const std::string& fileSetting);
  const orbel::util::LogStore::Handle& handle() const { return handle_; }
  const std::string& path() const { return path_; }
  void write(const char* line) override;
  bool omitsTimestamp() const override { return false; }

 private:
  std::string path_;
  orbel::util::LogStore::Handle handle_;
};

// Sends each line as one UDP datagram (IPv4). Short layout.
class SocketLogSink : public Logger {
 public:
  SocketLogSink(const std::string& host, int port, bool reconnect);
  ~SocketLogSink() override;
  void write(const char* line) override;
  bool connected() const { return socket_ >= 0; }

 private:
  void connect();
  std::string host_;
  int port_;
  bool reconnect_;
  int socket_ = -1;
  sockaddr_in endpoint_{};
};

// Standard output, flushed per line; short layout in the console variant.
class OstreamSink : public Logger {
 public:
  explicit OstreamSink(bool shortLayout) : short_(shortLayout) {}
  void write(const char* line) override;
  bool omitsTimestamp() const override { return short_; }

 private:
  bool short_;
};

// The debugger output; on this system, standard error. Short layout.
class DebugOutputSink : public Logger {
 public:
  void write(const char* line) override;
};

// Discards everything.
class NullLogger : public Logger {
 public:
  void logLine(bool, unsigned, const char*, const char*, const char*, int, const char*,
               const char*) override {}
  void write(const char*) override {}
};

// Discards everything (the level-mapped kind).
class LevelMappedLogSink : public NullLogger {};

// Serialises a wrapped sink behind a recursive mutex; keeps its own level mask.
class LockedLogSink : public Logger {
 public:
  explicit LockedLogSink(std::unique_ptr<Logger> inner) : inner_(std::move(inner)) {}
  void write(const char* line) override;
  void flush() override;
  bool omitsTimestamp() const override { return inner_->omitsTimestamp(); }
  Logger& inner() { return *inner_; }

 private:
  std::unique_ptr<Logger> inner_;
  std::recursive_mutex mutex_;
};
