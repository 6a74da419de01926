#pragma once
// Doubles shared by the session frame's tests: a session core that answers its questions, an
// event queue that records what the actions post, a task that runs a callable, and a latch
// that holds the worker inside a task.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/SessionContext.h"
#include "session/SessionEventQueue.h"
#include "session/SessionTask.h"

namespace sessiontest {

class FakeHost : public orbel::abr::SessionHost {
 public:
  const void* identity() override { return this; }
  int32_t strategyKind() override { return 0; }
  uint32_t maxRedirects() override { return redirects; }
  void* tuneMember() override { return &member; }

  uint32_t redirects = 3;
  int member = 0;
};

struct Posted {
  std::shared_ptr<orbel::abr::SessionEvent> event;
  int32_t delay = 0;  // -1: immediate
};

class RecordingEventQueue : public orbel::abr::SessionEventQueue {
 public:
  void handleEvent(std::shared_ptr<orbel::abr::SessionEvent> event) override {
    posted.push_back({std::move(event), -1});
  }
  void handleEventDelayed(std::shared_ptr<orbel::abr::SessionTask>&, int32_t delayMs,
                          std::shared_ptr<orbel::abr::SessionEvent> event) override {
    posted.push_back({std::move(event), delayMs});
  }
  int32_t now() override { return 0; }
  void handleEventAbsolute(std::shared_ptr<orbel::abr::SessionTask>&, int32_t dueMs,
                           std::shared_ptr<orbel::abr::SessionEvent> event) override {
    posted.push_back({std::move(event), dueMs});
  }
  orbel::abr::CoreServices* coreServices() override { return nullptr; }
  orbel::abr::AbrSession* session() override { return nullptr; }
  orbel::abr::DocumentTransfers* documentTransfers() override { return nullptr; }
  const std::string& sessionText() override { return text; }
  void setSessionText(const std::string& t) override { text = t; }
  orbel::abr::StatusSink* statusSink() override { return nullptr; }

  std::vector<Posted> posted;
  std::string text;
};

class FunctionTask : public orbel::abr::SessionTask {
 public:
  explicit FunctionTask(std::function<void()> f) : f_(std::move(f)) {}

 protected:
  void run() override { f_(); }

 private:
  std::function<void()> f_;
};

// Opened once by the test; a task waits on it.
class Latch {
 public:
  void open() { promise_.set_value(); }
  // A guard against a hang, never a measure.
  bool wait() { return future_.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
  // Whether it opened within a few milliseconds (a pause between two wake-ups of a clock).
  bool ready() {
    return future_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready;
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// An order of names written by tasks on the worker.
class Trace {
 public:
  void add(const std::string& s) {
    std::lock_guard lock(mutex_);
    items_.push_back(s);
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> items_;
};

}  // namespace sessiontest
