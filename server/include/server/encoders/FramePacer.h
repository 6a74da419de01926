#pragma once
// The sending budget of a frame stream. The receiver reports, once per report period, what it
// handled; the pacer turns these reports into a target number of frames per period, spread
// evenly over the period, and answers before each send whether a frame may go now. The
// target rises to what the receiver managed when frames pile up, and falls by one a second
// while the receiver keeps up.
//
// Times are microseconds on one clock, the stream's; the pacer takes no lock (its stream's
// locking covers it). Reports come from the page: every sum saturates, and a report whose
// period is under one second, whose rate is impossible or whose echo values are not the
// stream's is stale: it changes the period and the report time only, and the stream's period
// does not restart.

#include <cstdint>
#include <functional>
#include <optional>

// One receiver report.
struct PacerReport {
  int32_t acknowledgedIndex = 0;  // the last frame the receiver acknowledged
  int32_t countA = 0;             // A and C: the frames handled in the period (their sum)
  int32_t countC = 0;
  int32_t countB = 0;    // a trouble sign
  uint32_t period = 0;   // milliseconds the report covers
  int32_t echo[3] = {};  // the stream's values as the receiver knows them
};

// What the pacer reads of its stream and writes back.
struct PacerSource {
  int32_t sentCount = 0;   // the number of the last frame sent
  int32_t values[3] = {};  // compared with the echo values; the third is frames a second
  std::optional<int64_t> periodStart;  // written by the pacer
  int64_t periodLength = 0;            // microseconds, written by the pacer
};

class FramePacer {
 public:
  using Clock = std::function<int64_t()>;  // microseconds

  // No report time, no deadline, all counts 0.
  FramePacer(PacerSource* source, Clock clock);

  // Applies a report (a stale one only moves the report time and the period), then
  // recompute().
  void onReport(const PacerReport& report);
  // Whether a frame may be sent now: at the pace of the target once there is one; otherwise
  // before the first report, or once 1.3 periods have passed since the period started.
  bool maySend();
  bool isStale(const PacerReport& report) const;
  // The spacing of the sends from the target; a new deadline at the report time when the
  // spacing is at least a millisecond.
  void recompute();

  int32_t target() const { return target_; }
  int32_t effectiveTarget() const { return effectiveTarget_; }
  int32_t trend() const { return trend_; }
  int64_t period() const { return period_; }
  int64_t spacing() const { return spacing_; }
  std::optional<int64_t> reportTime() const { return reportTime_; }
  std::optional<int64_t> deadline() const { return deadline_; }

 private:
  int32_t target_ = 0;
  int32_t effectiveTarget_ = 0;
  int32_t trend_ = 0;
  int32_t sumA_ = 0, sumD_ = 0, sumB_ = 0, sumLag_ = 0;
  int64_t period_ = 0;
  int64_t spacing_ = 0;
  std::optional<int64_t> reportTime_;
  std::optional<int64_t> deadline_;
  PacerSource* source_;
  Clock clock_;
};
