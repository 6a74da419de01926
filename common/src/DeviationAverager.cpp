#include "common/DeviationAverager.h"

#include <cmath>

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
