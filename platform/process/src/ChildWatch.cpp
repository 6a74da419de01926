#include "platform/ChildWatch.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sentrava::platform {
namespace {

// Set when the reaper has been destroyed at exit; later calls (from other static
// destructors) find nothing instead of a destroyed object.
constinit std::atomic<bool> reaperGone{false};

int openPidfd(pid_t pid) {
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return -1;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

void wake(int fd) {
  uint64_t one = 1;
  ssize_t written;
  do written = write(fd, &one, sizeof one);
  while (written < 0 && errno == EINTR);
}

class Reaper {
 public:
  Reaper() = default;
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  uint64_t add(pid_t pid, ChildWatch::ExitCallback callback);
  void cancel(uint64_t id);
  size_t count();
  uint64_t cancelsWaiting();

 private:
  struct Watch {
    pid_t pid = 0;
    int pidfd = -1;
    ChildWatch::ExitCallback callback;  // empty once cancelled
  };

  bool startLocked();
  void run();
  // Reaps the child of watch `id` if it has ended and hands its status on; the lock is
  // released around the callback.
  void reap(std::unique_lock<std::mutex>& lock, uint64_t id);

  std::mutex mutex_;
  std::condition_variable callbackDone_;
  std::map<uint64_t, Watch> watches_;
  uint64_t lastId_ = 0;
  uint64_t running_ = 0;  // the watch whose callback runs now (0: none)
  uint64_t cancelsWaiting_ = 0;
  int wakeFd_ = -1;
  bool quit_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

Reaper::~Reaper() {
  reaperGone.store(true);
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    thread = std::move(thread_);
    if (wakeFd_ >= 0) wake(wakeFd_);
  }
  if (thread.joinable()) {
    // exit() called from a callback: that thread is this one and never returns to its loop.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
  // Children still running are left to whoever adopts them.
  for (auto& [id, watch] : watches_) close(watch.pidfd);
  watches_.clear();
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool Reaper::startLocked() {
  if (thread_.joinable()) return true;
  if (wakeFd_ < 0) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  threadId_ = thread_.get_id();
  return true;
}

uint64_t Reaper::add(pid_t pid, ChildWatch::ExitCallback callback) {
  if (pid <= 0) return 0;
  int pidfd = openPidfd(pid);
  if (pidfd < 0) return 0;
  // Only a child of ours that nobody has reaped yet (ended or not) can be waited for.
  siginfo_t info{};
  if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
             WEXITED | WNOHANG | WNOWAIT) != 0) {
    close(pidfd);
    return 0;
  }
  std::lock_guard lock(mutex_);
  if (quit_ || !startLocked()) {
    close(pidfd);
    return 0;
  }
  uint64_t id = ++lastId_;
  watches_.emplace(id, Watch{pid, pidfd, std::move(callback)});
  wake(wakeFd_);
  return id;
}

void Reaper::cancel(uint64_t id) {
  std::unique_lock lock(mutex_);
  auto found = watches_.find(id);
  if (found != watches_.end()) found->second.callback = nullptr;
  // From a callback (on the reaper thread) there is nothing to wait for: that callback is
  // the one running, and it is the caller.
  if (std::this_thread::get_id() == threadId_) return;
  if (running_ != id) return;
  ++cancelsWaiting_;
  callbackDone_.wait(lock, [&] { return running_ != id; });
}

size_t Reaper::count() {
  std::lock_guard lock(mutex_);
  return watches_.size();
}

uint64_t Reaper::cancelsWaiting() {
  std::lock_guard lock(mutex_);
  return cancelsWaiting_;
}

void Reaper::run() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  std::unique_lock lock(mutex_);
  while (!quit_) {
    fds.clear();
    ids.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const auto& [id, watch] : watches_) {
      fds.push_back({watch.pidfd, POLLIN, 0});
      ids.push_back(id);
    }
    lock.unlock();
    int ready = poll(fds.data(), fds.size(), -1);
    int pollError = errno;
    lock.lock();
    if (ready < 0) {
      if (pollError == EINTR || pollError == ENOMEM) continue;
      break;  // cannot happen with descriptors we own; do not spin
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t got = read(wakeFd_, &count, sizeof count);
      (void)got;
    }
    for (size_t i = 1; i < fds.size() && !quit_; ++i)
      if (fds[i].revents != 0) reap(lock, ids[i - 1]);
  }
}

void Reaper::reap(std::unique_lock<std::mutex>& lock, uint64_t id) {
  // Only this thread removes watches, so the one polled is still there.
  auto found = watches_.find(id);
  if (found == watches_.end()) return;
  Watch& watch = found->second;
  siginfo_t info{};
  int result;
  do
    result = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(watch.pidfd), &info,
                    WEXITED | WNOHANG);
  while (result != 0 && errno == EINTR);
  int status;
  if (result != 0) {
    // Reaped behind our back (SIGCHLD ignored, or someone waited for any child): the status
    // is gone, but whoever waits for the end still hears of it.
    status = -1;
  } else if (info.si_pid == 0) {
    return;  // not ended after all
  } else {
    status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }
  close(watch.pidfd);
  ChildWatch::ExitCallback callback = std::move(watch.callback);
  if (!callback) {
    watches_.erase(found);
    return;
  }
  // The watch stays counted until its callback has returned.
  running_ = id;
  lock.unlock();
  callback(status);
  callback = nullptr;
  lock.lock();
  running_ = 0;
  watches_.erase(id);
  callbackDone_.notify_all();
}

Reaper* reaper() {
  if (reaperGone.load()) return nullptr;
  static Reaper instance;
  return &instance;
}

}  // namespace

uint64_t ChildWatch::add(pid_t pid, ExitCallback callback) {
  Reaper* r = reaper();
  return r ? r->add(pid, std::move(callback)) : 0;
}

void ChildWatch::cancel(uint64_t id) {
  if (id == 0) return;
  if (Reaper* r = reaper()) r->cancel(id);
}

size_t ChildWatch::watchedCount() {
  Reaper* r = reaper();
  return r ? r->count() : 0;
}

uint64_t ChildWatch::cancelsWaiting() {
  Reaper* r = reaper();
  return r ? r->cancelsWaiting() : 0;
}

}  // namespace sentrava::platform
