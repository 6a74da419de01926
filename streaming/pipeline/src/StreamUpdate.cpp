#include "pipeline/StreamUpdate.h"

#include "session/DeliveryStatistics.h"

namespace orbel::abr {

StreamUpdate::StreamUpdate() : StreamOperation(nullptr, StreamOperationKind::kMessage, 2) {
  setValues(1000, 0);
}

bool StreamUpdate::applyTo(DeliveryStatistics& receiver, bool pendingChange,
                           bool notificationDue) const {
  bool notify = flagArgument_ == 1;
  if (hasPosition_) receiver.noteValue(static_cast<int32_t>(position_ & 0xFFFFFFFFu));
  if (hasBoundary_ && receiver.setSelected(static_cast<int32_t>(boundary_ & 0xFFFFFFFF))) {
    notify = true;
  }
  if (hasByteAdjustment_) receiver.add(byteAdjustment_);
  if (hasStreamValue_) receiver.setExtra(streamValue_);
  if (hasTrackInfo_) {
    if (trackText_.empty()) {
      receiver.clearLabel(trackIndex_);
    } else {
      receiver.setLabel(trackIndex_, trackText_, trackCode_);
    }
  }
  return notify || (pendingChange && notificationDue);
}

std::shared_ptr<StreamUpdate> makeStreamReset() {
  auto u = std::make_shared<StreamUpdate>();
  u->flagArgument_ = 1;
  u->hasStreamValue_ = true;
  u->streamValue_ = 0;
  return u;
}

std::shared_ptr<StreamUpdate> makeStreamValue(int32_t value) {
  auto u = std::make_shared<StreamUpdate>();
  u->hasStreamValue_ = true;
  u->streamValue_ = value;
  return u;
}

std::shared_ptr<StreamUpdate> makeTrackInfo(int32_t index, std::string text, uint16_t code) {
  auto u = std::make_shared<StreamUpdate>();
  u->hasTrackInfo_ = true;
  u->trackIndex_ = index;
  u->trackText_ = std::move(text);
  u->trackCode_ = code;
  return u;
}

std::shared_ptr<StreamUpdate> makeBoundary(int64_t value) {
  auto u = std::make_shared<StreamUpdate>();
  u->hasBoundary_ = true;
  u->boundary_ = value;
  return u;
}

std::shared_ptr<StreamUpdate> makePosition(uint32_t low, uint32_t high) {
  auto u = std::make_shared<StreamUpdate>();
  u->setPosition(low, high);
  return u;
}

std::shared_ptr<StreamUpdate> makeByteAdjustment(int32_t value) {
  auto u = std::make_shared<StreamUpdate>();
  u->hasByteAdjustment_ = true;
  u->byteAdjustment_ = value;
  return u;
}

}  // namespace orbel::abr
