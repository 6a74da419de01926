#include "platform/TimerThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sentrava::platform {

struct TimerThread::State {
  using TimePoint = TimerClock::TimePoint;

  explicit State(std::shared_ptr<TimerClock> timerClock) : clock(std::move(timerClock)) {}

  const std::shared_ptr<TimerClock> clock;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread worker;
  bool quit = false;
  unsigned lastId = 0;
  // The schedule (id 0: none).
  unsigned id = 0;
  std::chrono::steady_clock::duration period{};
  bool periodic = false;
  TimePoint due{};
  std::function<void()> callback;
  // The id whose callback runs now (0: none).
  unsigned running = 0;
  int cancelsWaiting = 0;

  void run();
};

void TimerThread::State::run() {
  std::unique_lock lock(mutex);
  while (!quit) {
    if (id == 0) {
      changed.wait(lock);
      continue;
    }
    if (clock->now() < due) {
      clock->waitUntil(changed, lock, due);
      continue;
    }
    unsigned current = id;
    std::function<void()> call = callback;
    if (periodic) {
      due += period;
      TimePoint now = clock->now();
      if (due <= now) due += ((now - due) / period + 1) * period;
    } else {
      id = 0;
      callback = nullptr;
    }
    running = current;
    lock.unlock();
    call();
    lock.lock();
    running = 0;
    changed.notify_all();
  }
}

TimerThread::TimerThread(std::shared_ptr<TimerClock> clock)
    : state_(std::make_shared<State>(clock ? std::move(clock) : steadyTimerClock())) {}

TimerThread::~TimerThread() {
  std::shared_ptr<State> state = state_;
  std::thread worker;
  {
    std::unique_lock lock(state->mutex);
    state->quit = true;
    state->id = 0;
    state->callback = nullptr;
    worker = std::move(state->worker);
  }
  state->changed.notify_all();
  if (!worker.joinable()) return;
  // Destroyed from its own callback: the thread owns the state through its own reference
  // and ends when the callback returns.
  if (worker.get_id() == std::this_thread::get_id())
    worker.detach();
  else
    worker.join();
}

unsigned TimerThread::start(unsigned periodMs, bool periodic, std::function<void()> callback) {
  if (periodMs == 0 || !callback) return 0;
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (++s.lastId == 0) ++s.lastId;
  s.id = s.lastId;
  s.period = std::chrono::milliseconds(periodMs);
  s.periodic = periodic;
  s.due = s.clock->now() + s.period;
  s.callback = std::move(callback);
  if (!s.worker.joinable()) s.worker = std::thread([state = state_] { state->run(); });
  s.changed.notify_all();
  return s.id;
}

void TimerThread::cancel(unsigned id) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  if (id == 0) return;
  if (s.id == id) {
    s.id = 0;
    s.callback = nullptr;
    s.changed.notify_all();
  }
  if (s.worker.joinable() && s.worker.get_id() == std::this_thread::get_id()) return;
  if (s.running != id) return;
  ++s.cancelsWaiting;
  s.changed.wait(lock, [&] { return s.running != id; });
}

int TimerThread::cancelsWaiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelsWaiting;
}

}  // namespace sentrava::platform
