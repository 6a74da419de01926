#pragma once
// A timer calling a plain function with a context pointer, periodically or once, on a
// thread of its own. No callback runs after the destructor has returned.

#include <memory>

namespace sentrava::platform {
class TimerClock;
}

class MultimediaTimer {
 public:
  using Callback = void (*)(void* context);

  // On the steady clock, or on `clock` when one is given (tests move a clock of their own).
  explicit MultimediaTimer(std::shared_ptr<sentrava::platform::TimerClock> clock = nullptr);
  ~MultimediaTimer();
  MultimediaTimer(const MultimediaTimer&) = delete;
  MultimediaTimer& operator=(const MultimediaTimer&) = delete;

  // False without a callback or while the timer runs; otherwise starts it (a one-shot timer
  // may be started again once it has fired, even from its own callback).
  bool start(unsigned periodMs, bool periodic, Callback callback, void* context);
  // Disarms the timer; when its callback is running on another thread, waits until it has
  // returned (from inside the callback it only disarms). The timer may be started again.
  void stop();
  // How many stops (the destructor's among them) have begun to wait for a running callback.
  // For tests: a callback that sees it rise knows that the stop is held until it returns.
  int stopsWaiting() const;

 private:
  struct Record;
  std::unique_ptr<Record> record_;
};
