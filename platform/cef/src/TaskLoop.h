#pragma once
// The UI thread's task loop: tasks posted from any thread run in order on the thread that runs
// the loop, beside the descriptors it watches (a window's X connection).

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace cef::detail {

class TaskLoop {
 public:
  TaskLoop();
  ~TaskLoop();
  // The thread that will run the loop (the one that initialised the layer).
  void bindToCurrentThread() { owner_ = std::this_thread::get_id(); }
  bool currentlyOn() const { return std::this_thread::get_id() == owner_; }
  void post(std::function<void()> task);
  // Runs until quit(); a quit before run() makes the next run() return at once.
  void run();
  void quit();
  // Runs what is queued now (tests that drive the loop step by step).
  void runPending();
  void watch(int descriptor, std::function<void()> ready);
  void unwatch(int descriptor);
  // Drops every queued task and watch (shutdown).
  void reset();

 private:
  bool runQueued();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<int, std::function<void()>> sources_;
  bool quit_ = false;
  int wake_ = -1;
  std::thread::id owner_;
};

}  // namespace cef::detail
