#include "server/encoders/FramePacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();

int32_t saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp(value, kLowest, kHighest));
}
int32_t plus(int32_t a, int64_t b) { return saturated(int64_t{a} + b); }

}  // namespace

FramePacer::FramePacer(PacerSource* source, Clock clock)
    : source_(source), clock_(std::move(clock)) {}

bool FramePacer::isStale(const PacerReport& report) const {
  // A period under a second gives no whole seconds to divide by.
  if (report.period < 1000) return true;
  const uint32_t handled = static_cast<uint32_t>(int64_t{report.countA} + report.countC);
  const uint32_t perSecond = handled / (report.period / 1000);
  if (perSecond == 0 || int64_t{perSecond} > int64_t{source_->values[2]} + 3) return true;
  for (int i = 0; i < 3; ++i)
    if (report.echo[i] != source_->values[i]) return true;
  return false;
}

void FramePacer::onReport(const PacerReport& report) {
  reportTime_ = clock_();
  period_ = int64_t{report.period} * 1000;
  deadline_.reset();
  // Only a report that holds can start the stream's period: a stale one that did would hold
  // every frame back for 1.3 periods, and a receiver whose reports never match the stream
  // would get no frame again.
  if (!isStale(report)) {
    source_->periodStart = reportTime_;
    source_->periodLength = period_;
    const int32_t lag =
        saturated(std::max<int64_t>(int64_t{source_->sentCount} - 8 - report.acknowledgedIndex, 0));
    const int32_t d = plus(report.countC, lag);
    const int32_t s = target_ >= d ? 1 : -1;
    if (int64_t{trend_} * s > 0) {
      trend_ += s;
      sumA_ = plus(sumA_, report.countA);
      sumB_ = plus(sumB_, report.countB);
      sumD_ = plus(sumD_, d);
      sumLag_ = plus(sumLag_, lag);
    } else {
      trend_ = s;
      sumA_ = report.countA;
      sumD_ = d;
      sumB_ = report.countB;
      sumLag_ = lag;
    }
    if (trend_ == 2 * s) {  // two reports in a row in the same direction
      if (sumLag_ / 2 > 0 || sumB_ / 2 >= 2) {
        // The average d plus a tenth of the average A, in single precision.
        const float value = (static_cast<float>(sumA_) * 0.1f + static_cast<float>(sumD_)) * 0.5f;
        target_ = saturated(static_cast<int64_t>(std::trunc(
            std::clamp(value, static_cast<float>(kLowest), static_cast<float>(kHighest)))));
      } else if (s == -1) {
        target_ = sumD_ / 2;
      } else {
        target_ = saturated(std::max<int64_t>(int64_t{target_} - report.period / 1000, 0));
      }
      trend_ = 0;
    }
  }
  recompute();
}

void FramePacer::recompute() {
  effectiveTarget_ = std::max(target_, 0);
  if (effectiveTarget_ <= 0) return;
  spacing_ = period_ / 1000 / effectiveTarget_ * 1000;  // whole milliseconds
  if (spacing_ >= 1000 && reportTime_) deadline_ = reportTime_;
}

bool FramePacer::maySend() {
  const int64_t now = clock_();
  if (reportTime_ && now >= *reportTime_ + period_) {
    *reportTime_ += period_;
    recompute();  // the deadline restarts from the new period start
  }
  if (effectiveTarget_ > 0 && deadline_ && now >= *deadline_) {
    *deadline_ += spacing_;
    return true;
  }
  if (!source_->periodStart) return true;
  const int64_t extra = period_ / 1000 * 30 / 100 * 1000;  // 30 % of the period, whole ms
  return now > *source_->periodStart + period_ + extra;
}
