// The test bodies of the two delivery seams: each unit is recorded.
#include "tsp/EsDemux.h"
#include "tsp/TspDecoderRouter.h"
#include "tsptest/DeliveryRecorder.h"

namespace tsptest {

DeliveryRecorder& DeliveryRecorder::shared() {
  static DeliveryRecorder recorder;
  return recorder;
}

void DeliveryRecorder::record(DeliveredUnit unit) {
  std::lock_guard<std::mutex> hold(lock_);
  units_.push_back(std::move(unit));
}

std::vector<DeliveredUnit> DeliveryRecorder::units() const {
  std::lock_guard<std::mutex> hold(lock_);
  return units_;
}

std::vector<DeliveredUnit> DeliveryRecorder::unitsOf(uint16_t pid) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<DeliveredUnit> of;
  for (const auto& u : units_)
    if (u.pid == pid) of.push_back(u);
  return of;
}

void DeliveryRecorder::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  units_.clear();
}

}  // namespace tsptest

namespace orbel::tsp {

void EsDemux::deliverPes(EsStreamSlots& slots, PesSlot& slot, const uint8_t* unit, int32_t length,
                         int64_t pts, int64_t dts) {
  tsptest::DeliveredUnit u;
  u.pid = static_cast<uint16_t>(slot.pid);
  u.bytes.assign(unit, unit + length);
  u.pts = pts;
  u.dts = dts;
  u.keyFrame = slot.keyFrame;
  u.discontinuity = slot.discontinuity;
  u.category = slot.streamIndex == kVideoIndex ? 0 : 1;
  slot.discontinuity = 0;
  auto& recorder = tsptest::DeliveryRecorder::shared();
  recorder.record(std::move(u));
  if (!recorder.keepWantingInput()) slots.wantsInput = 0;
}

int32_t TspDecoderRouter::feed(TspSessionImpl*, uint16_t pid, const uint8_t* data, int32_t size,
                               int64_t& pts, int64_t dts, uint8_t discontinuity, uint8_t end,
                               uint8_t keyFrame, uint8_t* wantsInput, int32_t category) {
  tsptest::DeliveredUnit u;
  u.pid = pid;
  if (data && size > 0) u.bytes.assign(data, data + size);
  u.pts = pts;
  u.dts = dts;
  u.keyFrame = keyFrame;
  u.discontinuity = discontinuity;
  u.end = end;
  u.category = category;
  auto& recorder = tsptest::DeliveryRecorder::shared();
  recorder.record(std::move(u));
  if (wantsInput && !recorder.keepWantingInput()) *wantsInput = 0;
  return 0;
}

}  // namespace orbel::tsp
