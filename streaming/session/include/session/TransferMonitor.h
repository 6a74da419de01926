#pragma once
// What watches one transfer's timing (on the session clock: 32-bit milliseconds). A
// TimeoutMonitor enforces a limit, applied once to the wait for the headers and once more to
// the body; a ThroughputMonitor measures the rate in windows (1000 ms before the headers,
// 500 ms after), hands each sample to the session's bandwidth logic and lets it decide whether
// a slow download is to be cancelled. Time spent paused (the consumer holding the download
// back) does not count as download time. Every public call holds the monitor's mutex: the
// HTTP thread (headers, data) and the session's worker (checks, pause, completion) share it.

#include <cstdint>
#include <memory>
#include <mutex>

namespace orbel::abr {

class TransferFeedback;
class TransferSlots;

// The session's bandwidth logic as a monitor sees it.
class ThroughputObserver {
 public:
  virtual ~ThroughputObserver() = default;
  // Whether to stop a transfer that has `received` of `expected` bytes (both saturated to 32
  // bits; 0 = unknown) after `elapsedMs`, with `deadlineMs` allowed.
  virtual bool shouldStop(uint32_t received, int32_t elapsedMs, uint32_t expected,
                          int32_t deadlineMs, const std::shared_ptr<void>& context) = 0;
  virtual int32_t initialDeadline() = 0;
  virtual int32_t allowance(int32_t elapsedMs) = 0;
  // `latencyMs` is -1 for a sample taken while the transfer runs.
  virtual void addSample(uint64_t bitsPerSecond, int32_t durationMs, int32_t kind,
                         int32_t latencyMs) = 0;
};

// The rate controller's transfer feedback as an observer: its abandon test decides, its
// request horizon is the deadline, its throughput record takes the samples.
class FeedbackObserver : public ThroughputObserver {
 public:
  FeedbackObserver(TransferFeedback& feedback, TransferSlots& slots)
      : feedback_(feedback), slots_(slots) {}
  bool shouldStop(uint32_t received, int32_t elapsedMs, uint32_t expected, int32_t deadlineMs,
                  const std::shared_ptr<void>& context) override;
  int32_t initialDeadline() override;
  int32_t allowance(int32_t elapsedMs) override;
  void addSample(uint64_t bitsPerSecond, int32_t durationMs, int32_t kind,
                 int32_t latencyMs) override;

 private:
  TransferFeedback& feedback_;
  TransferSlots& slots_;
};

class TransferMonitor {
 public:
  explicit TransferMonitor(uint32_t nowMs) : reference_(nowMs), pauseStart_(nowMs) {}
  virtual ~TransferMonitor() = default;
  TransferMonitor(const TransferMonitor&) = delete;
  TransferMonitor& operator=(const TransferMonitor&) = delete;

  // The response head with the length it announced (0 for none); true = stop.
  bool headers(uint32_t nowMs, uint64_t expected);
  // Body bytes shown (a paused clock resumes first); true = stop.
  bool data(uint32_t nowMs, uint64_t bytes);
  bool check(uint32_t nowMs, uint64_t received, uint64_t expected);
  int32_t remaining(uint32_t nowMs);
  // The transfer's throughput in bits per second (0 for a plain time limit).
  uint64_t completion(uint32_t nowMs, uint64_t received, int32_t latencyMs);
  void pause(uint32_t nowMs);
  void resume(uint32_t nowMs);
  bool paused();

 protected:
  virtual bool checkLocked(uint32_t nowMs, uint64_t received, uint64_t expected) = 0;
  virtual int32_t remainingLocked(uint32_t nowMs) = 0;
  virtual bool onHeaders(uint32_t nowMs, uint64_t expected);
  virtual bool onData(uint32_t nowMs, uint64_t bytes);
  virtual uint64_t onComplete(uint32_t nowMs, uint64_t received, int32_t latencyMs);
  void resumeLocked(uint32_t nowMs);

  int32_t elapsed(uint32_t nowMs) const { return static_cast<int32_t>(nowMs - reference_); }
  int32_t activeTime(uint32_t nowMs) const {
    return static_cast<int32_t>(nowMs - pausedTotal_ - reference_);
  }

  std::mutex lock_;
  uint32_t reference_;
  uint64_t expected_ = 0;
  uint64_t total_ = 0;
  bool paused_ = false;
  uint32_t pauseStart_;
  uint32_t pausedTotal_ = 0;
  bool headersSeen_ = false;
};

class TimeoutMonitor : public TransferMonitor {
 public:
  TimeoutMonitor(uint32_t nowMs, uint32_t timeoutMs) : TransferMonitor(nowMs), timeout_(timeoutMs) {}
  uint32_t timeout() const { return timeout_; }

 protected:
  bool checkLocked(uint32_t nowMs, uint64_t received, uint64_t expected) override;
  int32_t remainingLocked(uint32_t nowMs) override;

 private:
  uint32_t timeout_;
};

class ThroughputMonitor : public TransferMonitor {
 public:
  // Samples shorter than this many bytes are not given at completion.
  static constexpr uint64_t kMinimumSampleBytes = 1526;

  ThroughputMonitor(uint32_t nowMs, ThroughputObserver& observer,
                    std::shared_ptr<void> observerContext, int32_t kind = 0);

 protected:
  bool checkLocked(uint32_t nowMs, uint64_t received, uint64_t expected) override;
  int32_t remainingLocked(uint32_t nowMs) override;
  bool onHeaders(uint32_t nowMs, uint64_t expected) override;
  bool onData(uint32_t nowMs, uint64_t bytes) override;
  uint64_t onComplete(uint32_t nowMs, uint64_t received, int32_t latencyMs) override;

 private:
  uint32_t windowTime(uint32_t nowMs) const {
    return nowMs - windowStart_ - pausedTotal_ + pausedAtWindowStart_;
  }
  uint32_t windowThreshold() const { return headersSeen_ ? 500 : 1000; }
  uint64_t windowRate(uint32_t nowMs) const;
  void startWindow(uint32_t nowMs);

  ThroughputObserver& observer_;
  std::shared_ptr<void> observerContext_;
  int32_t deadline_;
  int32_t kind_;
  uint32_t windowStart_;
  uint64_t windowBytes_ = 0;
  uint32_t pausedAtWindowStart_ = 0;
};

}  // namespace orbel::abr
