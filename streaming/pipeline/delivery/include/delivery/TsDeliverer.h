#pragma once
// The deliverer of a host that takes the media as raw transport-stream bytes: chunks of whole
// 752-byte units, paced by the stream clock behind the start gate (the first video start
// point plus the start delay), with the sample and document side flows.

#include <cstdint>

#include "delivery/DelivererCore.h"
#include "pipeline/plan/TsFragmentPlanner.h"

namespace orbel::abr {

class TsDeliverer final : public DelivererCore<TsDeliverer, TsFragmentPlanner> {
 public:
  // `startDelayMs` 0xFFFF means none; `rawChunkBytes` is the session's parameter (rounded
  // down to whole units here).
  TsDeliverer(const DelivererContext& context, uint16_t startDelayMs, int32_t startOffsetMs,
              uint32_t rawChunkParameter);
  ~TsDeliverer() override;

  uint32_t chunkBytes() const { return chunkBytes_; }
  int32_t startDelayMs() const { return startDelayMs_; }
  // Resets the stream clock at the op's own time without a start delay, else at `startTime`.
  void restartClock(const DeliveryOp& op, ClockTime startTime, ClockTime lead);

 private:
  friend class DelivererCore<TsDeliverer, TsFragmentPlanner>;
  void deliverMedia(const OpQueue::OpRef& op);
  void deliverDescriptionBytes(const OpQueue::OpRef& op);
  void drainRaw();
  void drainRest();
  void fragmentEnded() { drainRaw(); }
  void sendDescriptions(const OpQueue::OpRef& from, bool flag);
  int locateVideo(const DeliveryOp& candidate, const DeliveryOp& last, bool endFollows,
                  bool& videoFound);
  ClockTime videoStartTime() const { return gate_.videoStart.startTime(); }
  void restartClock(const DeliveryOp& op) { restartClock(op, gate_.startTime, gate_.startLead); }
  void flushMedia() { raw_.reset(); }

  int32_t startDelayMs_;
  uint32_t chunkBytes_;
  RawAccumulator raw_;
};

}  // namespace orbel::abr
