#pragma once
// Chromium started with its DevTools protocol on a pipe (--remote-debugging-pipe: it reads
// commands on its descriptor 3 and writes answers and events on 4, each message a JSON text
// ended by a NUL byte) and the protocol's commands, answers and events over it.

#include "json/Element.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace cef::detail {

class DevToolsPipe {
 public:
  // The answer to a command: its result, or the protocol's error message (result null).
  using Reply = std::function<void(const json::Object* result, const std::string& error)>;
  // An event: its method, parameters and the session it belongs to (empty: the browser's).
  using EventSink =
      std::function<void(const std::string& method, const json::Object& params,
                         const std::string& sessionId)>;

  DevToolsPipe() = default;
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Starts the program with the arguments and the pipe; events and answers arrive on the
  // reader thread; `ended` runs there when the pipe closes. 0 or an errno value.
  int start(const std::string& program, const std::vector<std::string>& arguments,
            EventSink events, std::function<void()> ended);
  // Sends a command (any thread); the reply runs on the reader thread. False when the pipe
  // is closed (the reply then never runs).
  bool send(const std::string& method, json::Object params, const std::string& sessionId = {},
            Reply reply = nullptr);
  // Asks Chromium to close, waits up to `graceMs` for it to end, then kills it; joins the
  // reader.
  void stop(int graceMs);
  pid_t pid() const { return pid_; }
  bool running() const { return running_; }

 private:
  void readLoop();
  void dispatch(std::string_view text);
  bool writeWhole(const std::string& text);

  pid_t pid_ = 0;
  int pidfd_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::atomic<bool> running_{false};
  std::thread reader_;
  EventSink events_;
  std::function<void()> ended_;
  std::mutex mutex_;  // guards the writes and the replies
  int nextId_ = 0;
  std::map<int, Reply> replies_;
};

}  // namespace cef::detail
