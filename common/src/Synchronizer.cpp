#include "common/RateMeter.h"
#include "common/Rect.h"
#include "common/Synchronizer.h"

#include <chrono>
#include <cmath>

namespace orbel::util {

void Synchronizer::signal() {
  // Notified under the lock: a waiter may destroy the synchronizer as soon as it sees the flag.
  std::lock_guard lock(mutex_);
  signalled_ = true;
  condition_.notify_all();
}

void Synchronizer::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

void Synchronizer::wait() {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [this] { return signalled_; });
}

bool Synchronizer::timedWait(unsigned milliseconds) {
  std::unique_lock lock(mutex_);
  return condition_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return signalled_; });
}

}  // namespace orbel::util

void CountdownLatch::countDown() {
  std::lock_guard lock(mutex_);
  if (--count_ <= 0 && !released_) {
    released_ = true;
    condition_.notify_all();
  }
}

bool CountdownLatch::waitFor(long seconds, long nanoseconds) {
  seconds += nanoseconds / 1000000000L;
  nanoseconds %= 1000000000L;
  // A steady deadline: the wait is not stretched or cut by changes of the wall clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds) +
                  std::chrono::nanoseconds(nanoseconds);
  std::unique_lock lock(mutex_);
  return condition_.wait_until(lock, deadline, [this] { return released_; });
}

RateMeter::RateMeter(size_t samples, bool startWorker) : capacity_(samples ? samples : 1) {
  if (startWorker) worker_ = std::thread([this] { run(); });
}

RateMeter::~RateMeter() {
  stop_.countDown();
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mutex_);
  samples_.clear();
  accumulator_ = 0;
}

void RateMeter::add(int amount) {
  std::lock_guard lock(mutex_);
  accumulator_ += amount;
}

int RateMeter::averageLocked() const {
  if (samples_.empty()) return 0;
  float sum = 0;
  for (int sample : samples_) sum += static_cast<float>(sample);
  return static_cast<int>(std::floor(sum / static_cast<float>(samples_.size()) + 0.5f));
}

int RateMeter::average() {
  std::lock_guard lock(mutex_);
  return averageLocked();
}

void RateMeter::reset() {
  std::lock_guard lock(mutex_);
  samples_.clear();
  accumulator_ = 0;
}

void RateMeter::sampleOnce() {
  int changed = 0;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    int sample = accumulator_ < 0 ? 0 : accumulator_;
    if (samples_.size() == capacity_) samples_.pop_front();
    samples_.push_back(sample);
    accumulator_ -= sample;
    int now = averageLocked();
    if (now != lastReported_) {
      lastReported_ = now;
      changed = now;
      report = true;
    }
  }
  if (report && onChange) onChange(changed);
}

void RateMeter::run() {
  while (!stop_.waitFor(1, 0)) sampleOnce();
}

DeviationAverager::DeviationAverager(double average, double absoluteThreshold,
                                     double percentThreshold, double minimumSharePercent)
    : average_(average),
      absoluteThreshold_(absoluteThreshold),
      percentThreshold_(percentThreshold),
      minimumShare_(minimumSharePercent) {}

void DeviationAverager::addSample(double x) {
  std::lock_guard lock(mutex_);
  ++samples_;
  double distance = std::fabs(x - average_);
  if (distance < absoluteThreshold_) return;
  if (average_ != 0 && distance * 100 / average_ < percentThreshold_) return;
  ++deviating_;
  deviatingSum_ += x;
}

bool DeviationAverager::update() {
  std::lock_guard lock(mutex_);
  bool moved = false;
  if (samples_ != 0 && deviating_ != 0 &&
      static_cast<double>(deviating_) / samples_ * 100 >= minimumShare_) {
    average_ = deviatingSum_ / deviating_;
    moved = true;
  }
  samples_ = 0;
  deviating_ = 0;
  deviatingSum_ = 0;
  return moved;
}

double DeviationAverager::average() {
  std::lock_guard lock(mutex_);
  return average_;
}

Rect Rect::scaled(float factor) const {
  auto scale = [factor](int32_t v) {
    return static_cast<int32_t>(std::lround(static_cast<float>(v) * factor));
  };
  return {scale(left), scale(top), scale(right), scale(bottom)};
}
