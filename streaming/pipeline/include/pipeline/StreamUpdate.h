#pragma once
// News of a media stream for the delivery side's statistics that travels ahead of the media:
// a kind-12 stream operation with up to six optional values, each with its presence flag.

#include <cstdint>
#include <memory>
#include <string>

#include "session/StreamOperation.h"

namespace orbel::abr {

class DeliveryStatistics;

class StreamUpdate : public StreamOperation {
 public:
  StreamUpdate();

  bool isMessage() const override { return true; }
  bool isUpdate() const { return true; }
  bool isStatisticsUpdate() const override { return true; }
  bool applyStatistics(DeliveryStatistics& receiver, bool pendingChange,
                       bool notificationDue) const override {
    return applyTo(receiver, pendingChange, notificationDue);
  }
  bool updateApplies() const override { return applies_; }
  int32_t updateFlag() const override { return flagArgument_; }
  bool applies() const { return applies_; }
  void setApplies(bool value) { applies_ = value; }
  void setPosition(uint32_t low, uint32_t high) {
    hasPosition_ = true;
    position_ = uint64_t{high} << 32 | low;
  }
  void setFlagArgument(int32_t value) { flagArgument_ = value; }

  // Applies every present value to the receiver; true when its listeners are to be told:
  // for the reset update, a changed boundary, or a pending change when `notificationDue`.
  bool applyTo(DeliveryStatistics& receiver, bool pendingChange, bool notificationDue) const;

  int32_t flagArgument() const { return flagArgument_; }
  bool hasPosition() const { return hasPosition_; }
  uint64_t position() const { return position_; }
  bool hasBoundary() const { return hasBoundary_; }
  int64_t boundary() const { return boundary_; }
  bool hasByteAdjustment() const { return hasByteAdjustment_; }
  int32_t byteAdjustment() const { return byteAdjustment_; }
  bool hasStreamValue() const { return hasStreamValue_; }
  int32_t streamValue() const { return streamValue_; }
  bool hasTrackInfo() const { return hasTrackInfo_; }
  uint16_t trackCode() const { return trackCode_; }
  const std::string& trackText() const { return trackText_; }
  int32_t trackIndex() const { return trackIndex_; }

 private:
  friend std::shared_ptr<StreamUpdate> makeStreamReset();
  friend std::shared_ptr<StreamUpdate> makeStreamValue(int32_t);
  friend std::shared_ptr<StreamUpdate> makeTrackInfo(int32_t, std::string, uint16_t);
  friend std::shared_ptr<StreamUpdate> makeBoundary(int64_t);
  friend std::shared_ptr<StreamUpdate> makePosition(uint32_t, uint32_t);
  friend std::shared_ptr<StreamUpdate> makeByteAdjustment(int32_t);

  int32_t flagArgument_ = 0;
  bool applies_ = true;
  bool hasPosition_ = false;
  uint64_t position_ = 0;
  bool hasBoundary_ = false;
  int64_t boundary_ = 0;
  bool hasByteAdjustment_ = false;
  int32_t byteAdjustment_ = 0;
  bool hasStreamValue_ = false;
  int32_t streamValue_ = 0;
  bool hasTrackInfo_ = false;
  uint16_t trackCode_ = 0;
  std::string trackText_;
  int32_t trackIndex_ = 0;
};

// flagArgument 1 and stream value 0.
std::shared_ptr<StreamUpdate> makeStreamReset();
std::shared_ptr<StreamUpdate> makeStreamValue(int32_t value);
// An empty text clears the description of track `index`.
std::shared_ptr<StreamUpdate> makeTrackInfo(int32_t index, std::string text, uint16_t code);
std::shared_ptr<StreamUpdate> makeBoundary(int64_t value);
std::shared_ptr<StreamUpdate> makePosition(uint32_t low, uint32_t high);
std::shared_ptr<StreamUpdate> makeByteAdjustment(int32_t value);

}  // namespace orbel::abr
