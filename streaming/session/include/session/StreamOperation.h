#pragma once
// A reference-counted item that a stream hands to its consumer's delivery thread: its
// segment's stream, a kind, an optional payload of up to two spans and a stream time, with
// the yes/no questions by which the delivery thread dispatches it.

#include <cstdint>
#include <memory>

#include "base/ClockTime.h"
#include "base/Payload.h"
#include "session/StreamOperationKind.h"

namespace orbel::abr {

class DeliveryStatistics;
class SegmentStream;
class SegmentSource;

// What a kind-14 item hands its payload back to when it is destroyed.
class PayloadOwner {
 public:
  virtual ~PayloadOwner() = default;
  virtual void takeBack(const Payload& payload) = 0;
};

class StreamOperation : public std::enable_shared_from_this<StreamOperation> {
 public:
  StreamOperation(std::shared_ptr<SegmentStream> stream, StreamOperationKind kind,
                  int32_t stateValue = 0);
  virtual ~StreamOperation();
  StreamOperation(const StreamOperation&) = delete;
  StreamOperation& operator=(const StreamOperation&) = delete;

  // A data item on a payload: with no first data pointer it becomes an empty piece (kind 5)
  // and the stream's pending fields are cleared; otherwise, unless the kind is 14, the stream
  // is told of the piece. A kind-14 item hands its payload back to `owner` when destroyed.
  static std::shared_ptr<StreamOperation> makeData(std::shared_ptr<SegmentStream> stream,
                                                   StreamOperationKind kind, const Payload& payload,
                                                   std::shared_ptr<PayloadOwner> owner = {});

  virtual bool isControl() const { return false; }
  virtual bool isMessage() const { return false; }
  virtual bool hasStatistics() const { return false; }
  virtual bool isQuery() const { return false; }
  virtual bool isHandOver() const { return false; }
  virtual bool isEndOfStream() const { return false; }
  // A media stream's news for the delivery side's statistics: applied field by field, true when
  // the statistics' observers are to be told (`pendingChange` and `notificationDue` say whether
  // a change waits and a report is due). When the update does not apply, its flag goes to the
  // delivery side's data state.
  virtual bool isStatisticsUpdate() const { return false; }
  virtual bool applyStatistics(DeliveryStatistics&, bool /*pendingChange*/,
                               bool /*notificationDue*/) const {
    return false;
  }
  virtual bool updateApplies() const { return true; }
  virtual int32_t updateFlag() const { return 0; }

  StreamOperationKind kind() const { return kind_; }
  int32_t stateValue() const { return stateValue_; }
  int32_t valueA() const { return valueA_; }
  int32_t valueB() const { return valueB_; }
  int32_t marker() const { return marker_; }
  const std::shared_ptr<SegmentStream>& stream() const { return stream_; }
  const Payload& payload() const { return payload_; }
  ClockTime time() const { return time_; }
  void setTime(ClockTime time) { time_ = time; }
  int32_t consumed() const { return consumed_; }
  void setConsumed(int32_t count) { consumed_ = count; }

  uint32_t payloadLength() const { return payload_.length(); }
  // The payload after the consumed count.
  Payload remainingPayload() const;
  // Removes `front` bytes from the start and `back` from the end, then tells the stream.
  void trim(uint32_t front, uint32_t back);
  // Hands the item to its stream source's queue; false when there is none to take it or the
  // item is not held by a shared pointer.
  bool deliver();
  // The stream's source reports no unit size, or the payload is whole units of it.
  bool isWholeUnits() const;
  // The stream has a source whose state query answers 0.
  bool isSourceActive() const;

  // Forwarding to the stream record.
  std::shared_ptr<SegmentSource> source() const;
  BufferCursor bufferingCursor() const;
  uint16_t streamValue16() const;
  uint32_t streamValue32() const;
  void clearStreamPending() const;
  void setStreamValue(int32_t value) const;

 protected:
  void setValues(int32_t a, int32_t b) {
    valueA_ = a;
    valueB_ = b;
  }

 private:
  std::shared_ptr<SegmentStream> stream_;
  Payload payload_;
  std::shared_ptr<PayloadOwner> owner_;
  int32_t consumed_ = 0;
  StreamOperationKind kind_;
  int32_t stateValue_;
  int32_t valueA_ = 0;
  int32_t valueB_ = 0;
  int32_t marker_ = -1;
  std::shared_ptr<void> attachment_;
  ClockTime time_;
};

}  // namespace orbel::abr
