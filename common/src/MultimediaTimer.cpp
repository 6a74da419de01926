#include "common/MultimediaTimer.h"

#include "platform/TimerThread.h"

#include <mutex>

struct MultimediaTimer::Record {
  explicit Record(std::shared_ptr<sentrava::platform::TimerClock> clock)
      : timer(std::move(clock)) {}

  // What the timer thread is handed: the way back to the record, the context and the kind.
  struct Block {
    Record* record = nullptr;
    void* context = nullptr;
    bool periodic = false;
  };

  std::mutex mutex;  // the fields below are shared with the timer thread
  bool running = false;
  unsigned period = 0;
  Callback callback = nullptr;
  void* context = nullptr;
  unsigned timerId = 0;
  Block block;
  Block* blockPointer = nullptr;
  unsigned generation = 0;  // one per start, so a late one-shot tick cannot clear a new start
  sentrava::platform::TimerThread timer;  // declared last: stopped and joined first

  void fire(unsigned startedAs);
  void clear() {
    running = false;
    callback = nullptr;
    timerId = 0;
    blockPointer = nullptr;
    block = Block();
  }
};

void MultimediaTimer::Record::fire(unsigned startedAs) {
  Callback call;
  void* argument;
  bool periodicTimer;
  {
    std::lock_guard lock(mutex);
    if (generation != startedAs || !blockPointer || !blockPointer->record || !callback) return;
    call = callback;
    argument = blockPointer->context;
    periodicTimer = blockPointer->periodic;
  }
  call(argument);
  if (periodicTimer) return;
  std::lock_guard lock(mutex);
  if (generation == startedAs) clear();  // unless the callback started the timer again
}

MultimediaTimer::MultimediaTimer(std::shared_ptr<sentrava::platform::TimerClock> clock)
    : record_(std::make_unique<Record>(std::move(clock))) {}

MultimediaTimer::~MultimediaTimer() { stop(); }

void MultimediaTimer::stop() {
  unsigned id;
  {
    std::lock_guard lock(record_->mutex);
    id = record_->timerId;
    ++record_->generation;
    record_->clear();
  }
  record_->timer.cancel(id);  // returns once a running callback has returned
}

int MultimediaTimer::stopsWaiting() const { return record_->timer.cancelsWaiting(); }

bool MultimediaTimer::start(unsigned periodMs, bool periodic, Callback callback, void* context) {
  if (!callback) return false;
  Record& r = *record_;
  unsigned startedAs;
  {
    std::lock_guard lock(r.mutex);
    if (r.running) return false;
    r.running = true;
    r.period = periodMs;
    r.callback = callback;
    r.context = context;
    r.block = {&r, context, periodic};
    r.blockPointer = &r.block;
    startedAs = ++r.generation;
  }
  unsigned id = r.timer.start(periodMs, periodic, [&r, startedAs] { r.fire(startedAs); });
  std::lock_guard lock(r.mutex);
  if (id == 0) {
    if (r.generation == startedAs) r.clear();
    return false;
  }
  if (r.generation == startedAs && r.running) r.timerId = id;
  return true;
}
