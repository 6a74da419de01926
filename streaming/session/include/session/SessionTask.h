#pragma once
// One unit of work of the session's worker: it runs once unless it was cancelled before it
// started.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orbel::abr {

class SessionTask {
 public:
  virtual ~SessionTask() = default;
  // Unless cancelled: marks the task started and runs it (without holding its lock).
  void runOnce();
  // True when the task had not started (so it never will).
  bool cancel();
  bool cancelled();
  bool started();

 protected:
  virtual void run() = 0;

 private:
  std::mutex mutex_;
  bool cancelled_ = false;
  bool started_ = false;
};

// A call bound with its values (a transfer completion, a freed-data notice): it runs in order
// with the events.
class CallTask : public SessionTask {
 public:
  explicit CallTask(std::function<void()> call) : call_(std::move(call)) {}

 protected:
  void run() override {
    if (call_) call_();
  }

 private:
  std::function<void()> call_;
};

}  // namespace orbel::abr
