#pragma once
// The session core's registry of delivery-mode sinks: a change of mode is offered to each
// sink in registration order and undone when one refuses it.

#include <cstdint>
#include <mutex>
#include <vector>

namespace orbel::abr {

// The session's delivery modes: starting (nothing handed on yet), paused, delivering, and held
// (a stop that keeps what the deliverer holds).
enum DeliveryMode : int32_t {
  kDeliveryStarting = 0,
  kDeliveryPaused = 1,
  kDeliveryRunning = 2,
  kDeliveryHeld = 3,
};

class DeliveryModeSink {
 public:
  virtual ~DeliveryModeSink() = default;
  virtual bool acceptMode(int32_t previous, int32_t next) = 0;
  virtual void commitMode(int32_t) {}
};

class DeliveryModeRegistry {
 public:
  explicit DeliveryModeRegistry(int32_t mode = 0) : mode_(mode) {}

  void add(DeliveryModeSink* sink);
  void remove(DeliveryModeSink* sink);
  // 2 when `mode` is current; 0 when a sink refused (the sinks asked before it are told the
  // way back); 1 when all accepted (then committed when `notify`).
  int32_t setMode(int32_t mode, bool notify);
  int32_t mode();
  size_t sinkCount();

 private:
  std::mutex mutex_;
  std::vector<DeliveryModeSink*> sinks_;
  int32_t mode_;
};

}  // namespace orbel::abr
