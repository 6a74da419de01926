#pragma once
// A default logger for the tests that keeps every call it receives: level, source file,
// line, function and message. Installed for the life of the object.
#include "common/Log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace transfertest {

struct LoggedLine {
  unsigned level;
  std::string name, file, function, message;
  int line;
};

class CaptureLogger : public Logger {
 public:
  void logLine(bool, unsigned level, const char*, const char* name, const char* file, int line,
               const char* function, const char* message) override {
    std::string text = message ? message : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();  // the line end the logger adds
    std::lock_guard lock(mutex_);
    lines_.push_back({level, name ? name : "", file ? file : "", function ? function : "",
                      std::move(text), line});
  }
  void write(const char*) override {}
  std::vector<LoggedLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool anyHolds(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const LoggedLine& l : lines_)
      if (l.message.find(text) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

class LogCaptureScope {
 public:
  LogCaptureScope() : logger_(std::make_shared<CaptureLogger>()) { setDefaultLogger(logger_); }
  ~LogCaptureScope() { setDefaultLogger(nullptr); }
  CaptureLogger& operator*() { return *logger_; }
  CaptureLogger* operator->() { return logger_.get(); }

 private:
  std::shared_ptr<CaptureLogger> logger_;
};

}  // namespace transfertest
