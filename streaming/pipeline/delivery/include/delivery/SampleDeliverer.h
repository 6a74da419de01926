#pragma once
// The deliverer of a host that takes elementary-stream samples (the sample callback without
// the PID filter): the transport-stream deliverer's core with the sample planner, the sample
// hand-over in place of raw bytes, the codec configuration in place of the stream
// description, and a start gate that takes the first candidate's time as the video start.

#include "delivery/DelivererCore.h"
#include "delivery/SamplePlanner.h"

namespace orbel::abr {

class SampleDeliverer final : public DelivererCore<SampleDeliverer, SamplePlanner> {
 public:
  SampleDeliverer(const DelivererContext& context, bool hasSampleModeCallback);
  ~SampleDeliverer() override;

  int32_t headerCorrection() const { return headerCorrection_; }

 private:
  friend class DelivererCore<SampleDeliverer, SamplePlanner>;
  void deliverMedia(const OpQueue::OpRef& op);
  void deliverDescriptionBytes(const OpQueue::OpRef& op) { deliverMedia(op); }
  void drainRaw() {}
  void drainRest() {}
  void fragmentEnded();
  void sendDescriptions(const OpQueue::OpRef& from, bool flag);
  int locateVideo(const DeliveryOp& candidate, const DeliveryOp& last, bool endFollows,
                  bool& videoFound);
  ClockTime videoStartTime() const { return gate_.videoTime; }
  void restartClock(const DeliveryOp& op);
  void flushMedia() {}

  SampleSink sampleSink_;
  int32_t headerCorrection_ = 0;
};

}  // namespace orbel::abr
