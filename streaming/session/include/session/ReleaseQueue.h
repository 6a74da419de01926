#pragma once
// What a consumer controller keeps for each of its three output streams: an ordered list of
// release gates that account for what has been handed on. Progress reports consume the gates'
// amounts in order, remember which data piece is being released and how much of it, drop the
// gates that are used up or passed, and tell the controller (kind 1 only) when the list
// becomes non-empty (7) or empty (6). ByteReleaseQueue holds byte budgets; TimedReleaseQueue
// time windows on the 27 MHz clock, merging data gates closer than 500 ms. One thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ClockTime.h"
#include "session/ReleaseGate.h"

namespace orbel::abr {

class ReleaseNotifier {
 public:
  virtual ~ReleaseNotifier() = default;
  // 7: the kind-1 queue gained its first gate; 6: it became empty.
  virtual void onReleaseNotice(int32_t code) = 0;
};

class ReleaseQueue {
 public:
  static constexpr int32_t kBecameNonEmpty = 7;
  static constexpr int32_t kBecameEmpty = 6;

  ReleaseQueue(int32_t kind, ReleaseNotifier* notifier) : kind_(kind), notifier_(notifier) {}
  virtual ~ReleaseQueue() = default;

  virtual void push(std::shared_ptr<ReleaseGate> gate, bool noMerge);
  // Releases `amount` (bytes) or up to `position` (a 90 kHz time); true when a marker gate was
  // met.
  virtual bool release(uint32_t position, uint32_t amount) = 0;
  virtual void dropPassed(uint32_t position, uint64_t time) = 0;
  // Runs the progress since the last position through the marker gates at the front.
  virtual bool advance(uint32_t position);
  virtual void reset();
  virtual void addMarker(uint32_t amount, uint16_t value, bool noMerge) = 0;
  // `startTime` is a 90 kHz value (the byte queue ignores it).
  virtual void addDataGate(uint64_t startTime, uint32_t amount, uint32_t identifier, uint16_t value,
                           const void* object, std::string name, bool noMerge) = 0;

  bool hasGate(uint32_t identifier) const;
  uint64_t sumAmounts() const;
  void listDataGates(std::vector<std::pair<uint32_t, uint16_t>>& out) const;
  void removeGate(uint32_t identifier);

  int32_t kind() const { return kind_; }
  size_t gateCount() const { return gates_.size(); }
  const std::shared_ptr<ReleaseGate>& gate(size_t index) const { return gates_[index]; }
  uint32_t lastPosition() const { return lastPosition_; }
  uint32_t releasedTotal() const { return releasedTotal_; }
  uint32_t releasedInPiece() const { return releasedInPiece_; }
  uint32_t currentIdentifier() const { return currentId_; }
  const void* currentObject() const { return currentObject_; }
  const std::string& currentName() const { return currentName_; }

 protected:
  // Whether two data gates merge (the timed queue's rule); true when the new one was taken
  // into the last.
  virtual bool mergeData(ReleaseGate& last, ReleaseGate& next) = 0;
  // How progress uses up a marker gate: a byte budget directly, a time window on the
  // reference clock.
  virtual bool consumeMarker(ReleaseGate& gate, uint32_t amount, uint32_t& rest) = 0;
  void becomeCurrent(const ReleaseGate& gate);
  // Removes the first `count` gates, telling the notifier when the list becomes empty.
  void removeFront(size_t count);
  void noticeIfEmptied(bool wasEmpty);
  // The first progress call only stores its position.
  bool firstCall(uint32_t position);

  std::vector<std::shared_ptr<ReleaseGate>> gates_;
  uint32_t lastPosition_ = 0;
  bool firstCall_ = true;
  uint32_t releasedTotal_ = 0;
  uint32_t releasedInPiece_ = 0;

 private:
  int32_t kind_;
  uint32_t currentId_ = ReleaseGate::kNoIdentifier;
  const void* currentObject_ = ReleaseGate::kNoObject;
  std::string currentName_;
  ReleaseNotifier* notifier_;
};

class ByteReleaseQueue : public ReleaseQueue {
 public:
  using ReleaseQueue::ReleaseQueue;

  bool release(uint32_t position, uint32_t amount) override;
  void dropPassed(uint32_t position, uint64_t time) override;
  void addMarker(uint32_t amount, uint16_t value, bool noMerge) override;
  void addDataGate(uint64_t startTime, uint32_t amount, uint32_t identifier, uint16_t value,
                   const void* object, std::string name, bool noMerge) override;

 protected:
  bool mergeData(ReleaseGate&, ReleaseGate&) override { return false; }
  bool consumeMarker(ReleaseGate& gate, uint32_t amount, uint32_t& rest) override;
};

class TimedReleaseQueue : public ReleaseQueue {
 public:
  static constexpr int64_t kMergeGapMs = 500;

  TimedReleaseQueue(int32_t kind, ReleaseNotifier* notifier, ClockTime reference = {})
      : ReleaseQueue(kind, notifier), reference_(reference) {}

  bool release(uint32_t position, uint32_t amount) override;
  void dropPassed(uint32_t position, uint64_t time) override;
  void reset() override;
  void addMarker(uint32_t amount, uint16_t value, bool noMerge) override;
  void addDataGate(uint64_t startTime, uint32_t amount, uint32_t identifier, uint16_t value,
                   const void* object, std::string name, bool noMerge) override;

  ClockTime reference() const { return reference_; }

 protected:
  bool mergeData(ReleaseGate& last, ReleaseGate& next) override;
  bool consumeMarker(ReleaseGate& gate, uint32_t amount, uint32_t& rest) override;

 private:
  ClockTime reference_;
};

}  // namespace orbel::abr
