#pragma once
// Follows a drifting mean: samples that deviate enough from the current average are
// collected, and update() moves the average to their mean when they were a large enough
// share of all samples.

#include <mutex>

class DeviationAverager {
 public:
  DeviationAverager(double average, double absoluteThreshold, double percentThreshold,
                    double minimumSharePercent);
  void addSample(double x);
  bool update();
  double average();

 private:
  unsigned samples_ = 0;
  unsigned deviating_ = 0;
  double deviatingSum_ = 0;
  double average_;
  const double absoluteThreshold_;
  const double percentThreshold_;
  const double minimumShare_;
  std::mutex mutex_;
};
