#include "TaskLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

namespace cef::detail {

TaskLoop::TaskLoop() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TaskLoop::~TaskLoop() {
  if (wake_ >= 0) close(wake_);
}

void TaskLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
}

bool TaskLoop::runQueued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    batch[i]();
    std::lock_guard lock(mutex_);
    if (quit_) {
      // What the batch had left runs on the next loop, as a fresh post would.
      tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin() + i + 1),
                    std::make_move_iterator(batch.end()));
      return false;
    }
  }
  return true;
}

void TaskLoop::runPending() { runQueued(); }

void TaskLoop::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) {
        quit_ = false;
        return;
      }
    }
    std::vector<pollfd> fds{{wake_, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      for (const auto& [fd, ready] : sources_) fds.push_back({fd, POLLIN, 0});
    }
    // Sources may have events already read into their buffers: look after each task batch.
    poll(fds.data(), fds.size(), 50);
    uint64_t count;
    [[maybe_unused]] ssize_t got = read(wake_, &count, sizeof count);
    if (!runQueued()) continue;
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [fd, callback] : sources_) ready.push_back(callback);
    }
    for (auto& callback : ready) callback();
  }
}

void TaskLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
}

void TaskLoop::watch(int descriptor, std::function<void()> ready) {
  std::lock_guard lock(mutex_);
  sources_[descriptor] = std::move(ready);
}

void TaskLoop::unwatch(int descriptor) {
  std::lock_guard lock(mutex_);
  sources_.erase(descriptor);
}

void TaskLoop::reset() {
  std::lock_guard lock(mutex_);
  tasks_.clear();
  sources_.clear();
  quit_ = false;
}

}  // namespace cef::detail
