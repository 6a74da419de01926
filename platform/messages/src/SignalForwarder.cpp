#include "platform/SignalForwarder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace sentrava::platform {
namespace {

constexpr int kHighestSignal = 64;  // one bit per signal in the pending mask

// What the handlers touch: lock-free atomics only.
constinit std::atomic<uint64_t> pendingSignals{0};
constinit std::atomic<int> wakeFd{-1};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// At most one started forwarder per process.
constinit std::atomic<bool> forwarderRunning{false};

extern "C" void noteSignal(int signal) {
  int savedErrno = errno;
  if (signal >= 1 && signal <= kHighestSignal) pendingSignals.fetch_or(uint64_t{1} << (signal - 1));
  int fd = wakeFd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;  // EAGAIN: the forwarder is already woken
  }
  errno = savedErrno;
}

// The wake-up descriptor lives as long as the process: a handler that loaded it just before
// a stop must never write into a descriptor number that was closed and handed out again.
int processWakeFd() {
  int fd = wakeFd.load();
  if (fd >= 0) return fd;
  fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd >= 0) wakeFd.store(fd);
  return fd;
}

void drain(int fd) {
  uint64_t count;
  while (read(fd, &count, sizeof count) > 0) {}
}

}  // namespace

struct SignalForwarder::State {
  // Owned by the thread too, so a stop from the handler itself can let it finish alone.
  struct Shared {
    int stopFd = -1;
    std::atomic<bool> stopping{false};
    Handler handler;
    ~Shared() {
      if (stopFd >= 0) close(stopFd);
    }
    void run(int wake);
  };

  std::shared_ptr<Shared> shared;
  std::thread thread;
  std::vector<std::pair<int, struct sigaction>> previous;

  void restore() {
    // Newest first, so the oldest saved disposition is the one left.
    for (auto it = previous.rbegin(); it != previous.rend(); ++it)
      sigaction(it->first, &it->second, nullptr);
    previous.clear();
  }
};

void SignalForwarder::State::Shared::run(int wake) {
  pollfd fds[2] = {{wake, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, 2, -1);
    if (stopping.load()) return;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) drain(wake);
    uint64_t signals = pendingSignals.exchange(0);
    for (int signal = 1; signal <= kHighestSignal && signals != 0; ++signal) {
      uint64_t bit = uint64_t{1} << (signal - 1);
      if (!(signals & bit)) continue;
      signals &= ~bit;
      if (stopping.load()) return;
      handler(signal);
    }
  }
}

SignalForwarder::SignalForwarder() = default;

SignalForwarder::~SignalForwarder() { stop(); }

bool SignalForwarder::start(const std::vector<int>& signals, Handler handler) {
  if (state_ || !handler) return false;
  bool expected = false;
  if (!forwarderRunning.compare_exchange_strong(expected, true)) return false;

  auto state = std::make_unique<State>();
  auto shared = std::make_shared<State::Shared>();
  shared->handler = std::move(handler);
  int wake = processWakeFd();
  shared->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || shared->stopFd < 0) {
    forwarderRunning.store(false);
    return false;
  }
  // Whatever an earlier forwarder left noted is not ours.
  drain(wake);
  pendingSignals.store(0);

  for (size_t i = 0; i < signals.size(); ++i) {
    int signal = signals[i];
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || signals[j] == signal;
    if (repeated) continue;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction old {};
    if (signal < 1 || signal > kHighestSignal || sigaction(signal, &action, &old) != 0) {
      state->restore();
      forwarderRunning.store(false);
      return false;
    }
    state->previous.emplace_back(signal, old);
  }

  try {
    state->thread = std::thread([shared, wake] { shared->run(wake); });
  } catch (const std::system_error&) {
    state->restore();
    forwarderRunning.store(false);
    return false;
  }
  state->shared = std::move(shared);
  state_ = std::move(state);
  return true;
}

void SignalForwarder::stop() {
  if (!state_) return;
  state_->restore();
  state_->shared->stopping.store(true);
  uint64_t one = 1;
  ssize_t written = write(state_->shared->stopFd, &one, sizeof one);
  (void)written;
  if (state_->thread.joinable()) {
    if (state_->thread.get_id() == std::this_thread::get_id())
      state_->thread.detach();
    else
      state_->thread.join();
  }
  pendingSignals.store(0);
  state_.reset();
  forwarderRunning.store(false);
}

}  // namespace sentrava::platform
