#include "platform/ProcessWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sentrava::platform {

ProcessHandle::~ProcessHandle() { close(); }

int ProcessHandle::open(pid_t pid) {
  close();
  if (pid <= 0) return ESRCH;
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return errno;
  fd_ = static_cast<int>(fd);
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
  return 0;
}

int ProcessHandle::sendSignal(int signal) const {
  if (fd_ < 0) return EBADF;
  return syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0 ? 0 : errno;
}

bool ProcessHandle::waitForEnd(unsigned timeoutMs) const {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd ended{fd_, POLLIN, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int ready = poll(&ended, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return (ended.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

void ProcessHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

WakeEvent::~WakeEvent() { close(); }

int WakeEvent::create() {
  close();
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ < 0 ? errno : 0;
}

void WakeEvent::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WakeEvent::set() {
  if (fd_ < 0) return false;
  uint64_t one = 1;
  ssize_t written;
  do written = write(fd_, &one, sizeof one);
  while (written < 0 && errno == EINTR);
  return written == sizeof one || (written < 0 && errno == EAGAIN);  // EAGAIN: already set
}

ProcessWaitResult waitForProcessOrWake(const ProcessHandle& process, const WakeEvent& wake) {
  if (!process.isOpen() || !wake.isOpen()) return ProcessWaitResult::Failed;
  pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {process.fd(), POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ProcessWaitResult::Failed;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      if (read(wake.fd(), &count, sizeof count) < 0 && errno != EAGAIN)
        return ProcessWaitResult::Failed;
      return ProcessWaitResult::Woken;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) return ProcessWaitResult::ProcessEnded;
    if (fds[0].revents & (POLLERR | POLLNVAL) || fds[1].revents & POLLNVAL)
      return ProcessWaitResult::Failed;
  }
}

}  // namespace sentrava::platform
