#include "delivery/SampleDeliverer.h"

#include "delivery/DelivererCore.ipp"

namespace orbel::abr {

template class DelivererCore<SampleDeliverer, SamplePlanner>;

SampleDeliverer::SampleDeliverer(const DelivererContext& context, bool hasSampleModeCallback)
    : DelivererCore(context, ClockTime::invalid(), 0,
                    std::make_unique<SamplePlanner>(ClockTime::invalid())),
      sampleSink_{callbacks_, 0} {
  planner_->setQueueMode(hasSampleModeCallback ? 1 : 0);
}

SampleDeliverer::~SampleDeliverer() { stop(); }

void SampleDeliverer::deliverMedia(const OpQueue::OpRef& op) {
  if (const auto* s = dynamic_cast<const SampleOp*>(op.get()))
    deliverSamples(sampleSink_, *s, planner_->audioPid(), planner_->videoPid(), controlValue(),
                   planner_->timeMode());
  if (headerCorrection_ == 0 && op->firstFragment())
    headerCorrection_ = op->firstFragment()->payloadHeaderBytes();
}

void SampleDeliverer::fragmentEnded() {
  if (headerCorrection_ > 0) {
    receiver()->add(-headerCorrection_);
    headerCorrection_ = 0;
  }
}

void SampleDeliverer::sendDescriptions(const OpQueue::OpRef&, bool) {
  std::vector<const DeliveryOp*> ops;
  std::vector<OpQueue::OpRef> keep;
  mediaQueue_.forEach([&](const OpQueue::OpRef& op) {
    keep.push_back(op);
    ops.push_back(op.get());
    return true;
  });
  announceCodecConfig(sampleSink_, ops);
}

int SampleDeliverer::locateVideo(const DeliveryOp& candidate, const DeliveryOp&, bool,
                                 bool& videoFound) {
  if (!gate_.videoTime.isValid()) {
    gate_.videoTime = candidate.time;
    gate_.videoLead = ClockTime::difference(gate_.videoTime, candidate.time);
  }
  if (!gate_.videoTime.isValid()) {
    videoFound = false;
    return 0;
  }
  gate_.videoFound = true;
  gate_.state = 2;
  return 0;
}

void SampleDeliverer::restartClock(const DeliveryOp&) {
  streamClock()->start(gate_.startTime, gate_.startLead);
}

}  // namespace orbel::abr
