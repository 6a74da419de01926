// Thin thread object of the processor's worker pools, and the group that joins its workers.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

enum class TspThreadPriority { Normal, AboveNormal, Highest };

class TspThread {
 public:
  TspThread() = default;
  ~TspThread();  // joins a thread that is still running
  TspThread(const TspThread&) = delete;
  TspThread& operator=(const TspThread&) = delete;

  // Starts the thread on a copy of the body. The new thread raises its own scheduling
  // priority as far as the process may (best effort: an unprivileged process keeps the
  // normal priority). false when the body is empty, the object was started before, or the
  // system refuses the thread.
  bool start(std::function<void()> body, TspThreadPriority priority = TspThreadPriority::Normal);
  bool started() const { return thread_.joinable(); }
  void join();
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::function<void()> body_;
  std::thread thread_;
};

class TspThreadGroup {
 public:
  TspThreadGroup() = default;
  ~TspThreadGroup() { joinAll(); }
  TspThreadGroup(const TspThreadGroup&) = delete;
  TspThreadGroup& operator=(const TspThreadGroup&) = delete;

  // Creates and starts one thread of the group; null when it could not be started.
  TspThread* createThread(std::function<void()> body,
                          TspThreadPriority priority = TspThreadPriority::Normal);
  // Waits for every thread of the group; returns at once for threads that have ended.
  void joinAll();
  size_t size() const { return threads_.size(); }

 private:
  std::vector<std::unique_ptr<TspThread>> threads_;
};
