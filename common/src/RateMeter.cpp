#include "common/RateMeter.h"

#include <cmath>

RateMeter::RateMeter(size_t samples, bool startWorker, std::chrono::milliseconds period)
    : capacity_(samples ? samples : 1), period_(period) {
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
  const long ms = static_cast<long>(period_.count());
  while (!stop_.waitFor(ms / 1000, (ms % 1000) * 1000000L)) sampleOnce();
}
