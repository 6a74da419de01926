#include "server/overlay/WindowThread.h"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>

namespace renderer {

namespace sp = sentrava::platform;

WindowThread::WindowThread(Mode mode) : mode_(mode) {
  if (mode_ == Mode::kByHand) {
    id_ = std::this_thread::get_id();
    return;
  }
  wake_.create();
  thread_ = std::thread([this] { loop(); });
  id_ = thread_.get_id();
}

WindowThread::~WindowThread() {
  stopping_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) {
    wake_.set();
    thread_.join();
  }
}

void WindowThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  if (mode_ == Mode::kOwnThread) wake_.set();
}

void WindowThread::call(const std::function<void()>& task) {
  if (mode_ == Mode::kByHand || isCurrent()) {
    task();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  post([&] {
    task();
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneChanged.wait(lock, [&] { return done || stopping_.load(std::memory_order_relaxed); });
}

void WindowThread::watch(sp::OwnWindow* window) {
  {
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
  }
  if (mode_ == Mode::kOwnThread) wake_.set();  // the loop waits on its descriptor from now on
}

void WindowThread::unwatch(sp::OwnWindow* window) {
  std::lock_guard lock(mutex_);
  std::erase(windows_, window);
}

bool WindowThread::isCurrent() const { return std::this_thread::get_id() == id_; }

bool WindowThread::takeTask(std::function<void()>& task) {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return false;
  task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

size_t WindowThread::runPending() {
  size_t ran = 0;
  std::function<void()> task;
  for (;;) {
    while (takeTask(task)) {
      task();
      ++ran;
    }
    std::vector<sp::OwnWindow*> windows;
    {
      std::lock_guard lock(mutex_);
      windows = windows_;
    }
    for (sp::OwnWindow* window : windows) window->processPending();
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return ran;  // the events queued nothing more
  }
}

void WindowThread::loop() {
  std::vector<pollfd> fds;
  while (!stopping_.load(std::memory_order_relaxed)) {
    fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
    {
      std::lock_guard lock(mutex_);
      for (sp::OwnWindow* window : windows_)
        if (window->descriptor() >= 0) fds.push_back(pollfd{window->descriptor(), POLLIN, 0});
    }
    // Xlib may have read events into its queue while a closure talked to the server; the
    // closures' runs handle those, so the wait can be long.
    poll(fds.data(), fds.size(), 1000);
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t got = read(wake_.fd(), &count, sizeof count);
    }
    if (stopping_.load(std::memory_order_relaxed)) break;
    runPending();
  }
}

}  // namespace renderer
