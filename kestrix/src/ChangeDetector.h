#pragma once
// Tells whether a measured value has moved away from its baseline: enough samples deviate
// by at least an absolute and a relative threshold, and their mean becomes the new baseline.

#include <cmath>
#include <mutex>

class ChangeDetector {
 public:
  ChangeDetector(double baseline, double absoluteThreshold, double relativePercent,
                 double sharePercent)
      : baseline_(baseline),
        absolute_(absoluteThreshold),
        relative_(relativePercent),
        share_(sharePercent) {}

  void sample(double x) {
    std::lock_guard lock(mutex_);
    ++samples_;
    const double deviation = std::fabs(x - baseline_);
    if (deviation >= absolute_ && (baseline_ == 0 || deviation * 100 / baseline_ >= relative_)) {
      ++deviating_;
      sum_ += x;
    }
  }

  bool check() {
    std::lock_guard lock(mutex_);
    const bool changed = deviating_ > 0 && deviating_ * 100.0 / samples_ >= share_;
    if (changed) baseline_ = sum_ / deviating_;
    samples_ = deviating_ = 0;
    sum_ = 0;
    return changed;
  }

 private:
  std::mutex mutex_;
  double baseline_, absolute_, relative_, share_;
  long samples_ = 0, deviating_ = 0;
  double sum_ = 0;
};
