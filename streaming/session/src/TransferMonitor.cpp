#include "session/TransferMonitor.h"

#include <algorithm>

#include "session/TransferFeedback.h"

namespace orbel::abr {

namespace {
uint32_t saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }
}  // namespace

bool FeedbackObserver::shouldStop(uint32_t received, int32_t elapsedMs, uint32_t expected,
                                  int32_t deadlineMs, const std::shared_ptr<void>&) {
  return feedback_.shouldAbandon(received, elapsedMs, expected, deadlineMs, slots_);
}
int32_t FeedbackObserver::initialDeadline() { return feedback_.requestHorizon(); }
int32_t FeedbackObserver::allowance(int32_t elapsedMs) {
  return feedback_.requestHorizonAfter(elapsedMs);
}
void FeedbackObserver::addSample(uint64_t bitsPerSecond, int32_t durationMs, int32_t,
                                 int32_t latencyMs) {
  const uint64_t capped = std::min<uint64_t>(bitsPerSecond, INT64_MAX);
  feedback_.recordThroughput(static_cast<int64_t>(capped), durationMs, nullptr, latencyMs);
}

// ---- the base: entry points under the lock ----

bool TransferMonitor::headers(uint32_t nowMs, uint64_t expected) {
  std::lock_guard guard(lock_);
  headersSeen_ = true;
  return onHeaders(nowMs, expected);
}

bool TransferMonitor::data(uint32_t nowMs, uint64_t bytes) {
  std::lock_guard guard(lock_);
  resumeLocked(nowMs);
  return onData(nowMs, bytes);
}

bool TransferMonitor::check(uint32_t nowMs, uint64_t received, uint64_t expected) {
  std::lock_guard guard(lock_);
  return checkLocked(nowMs, received, expected);
}

int32_t TransferMonitor::remaining(uint32_t nowMs) {
  std::lock_guard guard(lock_);
  return remainingLocked(nowMs);
}

uint64_t TransferMonitor::completion(uint32_t nowMs, uint64_t received, int32_t latencyMs) {
  std::lock_guard guard(lock_);
  return onComplete(nowMs, received, latencyMs);
}

void TransferMonitor::pause(uint32_t nowMs) {
  std::lock_guard guard(lock_);
  if (paused_) return;
  pauseStart_ = nowMs;
  paused_ = true;
}

void TransferMonitor::resume(uint32_t nowMs) {
  std::lock_guard guard(lock_);
  resumeLocked(nowMs);
}

bool TransferMonitor::paused() {
  std::lock_guard guard(lock_);
  return paused_;
}

void TransferMonitor::resumeLocked(uint32_t nowMs) {
  if (!paused_) return;
  pausedTotal_ += nowMs - pauseStart_;
  pauseStart_ = nowMs;
  paused_ = false;
}

// The clock restarts at the headers: elapsed time counts from them on.
bool TransferMonitor::onHeaders(uint32_t nowMs, uint64_t expected) {
  reference_ = nowMs;
  pausedTotal_ = 0;
  pauseStart_ = nowMs;
  paused_ = false;
  expected_ = expected;
  total_ = 0;
  return checkLocked(nowMs, 0, expected);
}

bool TransferMonitor::onData(uint32_t nowMs, uint64_t bytes) {
  total_ += bytes;
  return checkLocked(nowMs, total_, expected_);
}

uint64_t TransferMonitor::onComplete(uint32_t, uint64_t, int32_t) { return 0; }

// ---- time limit ----

bool TimeoutMonitor::checkLocked(uint32_t nowMs, uint64_t, uint64_t) {
  return nowMs - reference_ >= timeout_;
}

int32_t TimeoutMonitor::remainingLocked(uint32_t nowMs) {
  return static_cast<int32_t>(timeout_ - (nowMs - reference_));
}

// ---- throughput windows ----

ThroughputMonitor::ThroughputMonitor(uint32_t nowMs, ThroughputObserver& observer,
                                     std::shared_ptr<void> observerContext, int32_t kind)
    : TransferMonitor(nowMs),
      observer_(observer),
      observerContext_(std::move(observerContext)),
      deadline_(observer.initialDeadline()),
      kind_(kind),
      windowStart_(nowMs) {}

uint64_t ThroughputMonitor::windowRate(uint32_t nowMs) const {
  uint32_t t = windowTime(nowMs);
  if (t < 2) t = 1;
  const uint64_t rate = windowBytes_ * 8000 / t;
  return rate < 2 ? 1 : rate;
}

void ThroughputMonitor::startWindow(uint32_t nowMs) {
  windowStart_ = nowMs;
  windowBytes_ = 0;
  pausedAtWindowStart_ = pausedTotal_;
}

bool ThroughputMonitor::onHeaders(uint32_t nowMs, uint64_t expected) {
  expected_ = expected;
  total_ = 0;
  windowStart_ = nowMs;
  windowBytes_ = 0;
  pausedAtWindowStart_ = pausedTotal_;
  return TransferMonitor::onHeaders(nowMs, expected);
}

bool ThroughputMonitor::onData(uint32_t nowMs, uint64_t bytes) {
  total_ += bytes;
  windowBytes_ += bytes;
  if (std::max<uint32_t>(windowTime(nowMs), 1) < windowThreshold()) return false;
  return checkLocked(nowMs, total_, expected_);
}

bool ThroughputMonitor::checkLocked(uint32_t nowMs, uint64_t received, uint64_t expected) {
  const uint32_t received32 = saturate32(received);
  const uint32_t expected32 = saturate32(expected);
  if (std::max<uint32_t>(windowTime(nowMs), 1) >= windowThreshold()) {
    const uint64_t rate = windowRate(nowMs);
    startWindow(nowMs);
    observer_.addSample(rate, activeTime(nowMs), kind_, -1);
  }
  const int32_t e = elapsed(nowMs);
  deadline_ = e + observer_.allowance(e);
  return observer_.shouldStop(received32, e, expected32, deadline_, observerContext_);
}

int32_t ThroughputMonitor::remainingLocked(uint32_t nowMs) { return deadline_ - elapsed(nowMs); }

uint64_t ThroughputMonitor::onComplete(uint32_t nowMs, uint64_t, int32_t latencyMs) {
  int64_t duration = int64_t{activeTime(nowMs)} + latencyMs;
  if (duration <= 1) duration = 1;
  const uint64_t overall = total_ * 8000 / static_cast<uint64_t>(duration);
  const uint32_t window = windowTime(nowMs);
  if (total_ >= kMinimumSampleBytes && window >= 2) {
    if (window >= windowThreshold()) {
      observer_.addSample(windowRate(nowMs), static_cast<int32_t>(duration), kind_, latencyMs);
    } else {
      const int64_t net = std::max<int64_t>(duration - latencyMs, 1);
      observer_.addSample(total_ * 8000 / static_cast<uint64_t>(net),
                          static_cast<int32_t>(duration), kind_, latencyMs);
    }
  }
  startWindow(nowMs);
  return overall;
}

}  // namespace orbel::abr
