#pragma once
// What the session's transfer layer asks of the rate controller while a fragment transfer
// runs: whether to abandon it, how far ahead it may request, and where its throughput samples
// go.

#include <cstdint>

namespace orbel::abr {

class TransferSlots;

// Told of the throughput history falling below (false) or coming back to (true) the lowest
// variant's rate.
class LowRateListener {
 public:
  virtual ~LowRateListener() = default;
  virtual void onLowRate(bool recovered) = 0;
};

class TransferFeedback {
 public:
  virtual ~TransferFeedback() = default;
  // `total` is 0 when the size is not known.
  virtual bool shouldAbandon(uint32_t received, int32_t elapsedMs, uint32_t total, int32_t limitMs,
                             TransferSlots& slots) = 0;
  virtual int32_t requestHorizon() = 0;
  virtual int32_t requestHorizonAfter(int32_t requestedMs) = 0;
  virtual bool switchRequested() = 0;
  virtual int32_t bufferLevel() = 0;
  virtual void recordThroughput(int64_t value, int32_t transferMs, LowRateListener* listener,
                                int32_t latencyMs) = 0;
};

}  // namespace orbel::abr
