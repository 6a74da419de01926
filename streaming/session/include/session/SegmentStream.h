#pragma once
// The record through which one downloaded segment travels from the stream pipeline to the
// session's consumer controller: its rendition and address, its buffering state and
// protection record, the counters of the bytes that passed, the transfer slot it holds while
// in flight, and the measured rate and duration the controller reports to the rate
// controller. The stream operations of the segment hold it by shared reference; the last one
// to go returns the slot's bytes and tells the listener the counters.
//
// The operations the stream pipeline provides (piece notices, readiness, pending values) are
// virtual; the record's own forms keep what they are given.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/SegmentLocation.h"
#include "base/BufferCursor.h"
#include "base/Payload.h"
#include "session/FragmentInfo.h"
#include "session/StreamOperationKind.h"

namespace orbel::abr {

class DataChunkList;
class ItemQueue;
class StreamOperation;
class TransferSlots;

// Where a piece's spans go back when the consumer is done with them.
class SpanSource {
 public:
  virtual ~SpanSource() = default;
  virtual void returnSpans(const ByteSpan* spans, size_t count) = 0;
};

// The segment's source: its state (0 = plain), its unit size (0 = none) and the queue that
// takes its items.
class SegmentSource {
 public:
  virtual ~SegmentSource() = default;
  virtual int32_t state() = 0;
  virtual uint32_t unitSize() = 0;
  virtual ItemQueue* sink() = 0;
};

// Told the record's counters (from counter 5, or from counter 0) when the record goes.
class SegmentListener {
 public:
  virtual ~SegmentListener() = default;
  virtual void reportCounters(const uint32_t* counters, size_t count) = 0;
};

class SegmentStream {
 public:
  static constexpr size_t kCounters = 10;

  // What a record built from a description is given.
  struct Description {
    SegmentLocation location;
    std::string thirdText;
    int32_t value32 = 0;
    std::string renditionName;
    uint64_t declaredRate = 1;
    std::shared_ptr<SegmentSource> source;
    std::shared_ptr<void> reference;
    uint8_t flag = 0;
    uint16_t value16 = 0;
    bool trickPlay = false;
    int32_t unitCount = 1;
  };

  // From the slots alone: every field at its default (declared rate 1, "{empty}"). Without
  // slots (the default) the record holds none: mayStart is false, nothing is returned.
  explicit SegmentStream(std::shared_ptr<TransferSlots> slots = nullptr);
  SegmentStream(std::shared_ptr<TransferSlots> slots, const Description& description);
  virtual ~SegmentStream();
  SegmentStream(const SegmentStream&) = delete;
  SegmentStream& operator=(const SegmentStream&) = delete;

  // rate := (counter 1 + counter 3) x 8000 / duration, 0 when the duration is 0.
  void updateRate();
  // Stores the duration; the result is the duration-known word.
  int32_t durationSample(int32_t& durationMs) const;
  std::array<uint32_t, kCounters>& counters() { return counters_; }
  // TransferSlots::mayStart with no byte limit and a slot needed.
  bool mayStart();
  int32_t sourceState();
  int32_t unitCount() const { return unitCount_; }
  std::string renditionName() const { return renditionName_; }
  BufferCursor& bufferCursor() { return bufferSecond_; }
  uint64_t rate() const { return rate_; }
  uint64_t declaredRate() const { return declaredRate_; }
  const std::string& description() const { return description_; }
  void setDescription(std::string text) { description_ = std::move(text); }
  const std::string& address() const { return address_; }
  const std::string& secondAddress() const { return secondAddress_; }
  const RequestParameters& requestParameters() const { return parameters_; }
  FragmentInfo& fragmentInfo() { return fragment_; }
  int32_t freeSlotsAtStart() const { return freeSlotsAtStart_; }
  bool trickPlay() const { return trickPlay_; }
  void setDuration(int32_t ms, bool known) {
    durationMs_ = ms;
    durationKnown_ = known ? 1 : 0;
  }
  void setListener(SegmentListener* listener) { listener_ = listener; }
  void setSlotHeld(bool held) { slotHeld_ = held; }
  bool slotHeld() const { return slotHeld_; }

  // The stream pipeline's operations.
  virtual std::shared_ptr<SegmentSource> source() { return source_; }
  virtual bool readyForDelivery() { return true; }
  virtual void notifyPiece(StreamOperationKind, const Payload&) {}
  virtual void notifyTrim(uint32_t, uint32_t) {}
  virtual void registerPieceSpans(const std::vector<ByteSpan>& spans,
                                  std::shared_ptr<SpanSource> source);
  virtual std::shared_ptr<DataChunkList> dataChunkList() { return chunks_; }
  virtual void setDataChunkList(std::shared_ptr<DataChunkList> list) { chunks_ = std::move(list); }
  virtual void setNotTsFlag(bool notTransportStream) { notTs_ = notTransportStream; }
  virtual void setPendingValue(int32_t first, int32_t value);
  virtual void clearPending();
  virtual void itemNotice(const std::shared_ptr<StreamOperation>&) {}
  // Whether a chunk of exactly two spans keeps them as they are (else it merges them).
  virtual bool keepSpans() { return false; }
  // Sets bit 0 of the record's flag word and its refresh flag byte.
  virtual void markRefresh();
  // The stream's buffered data from its start.
  virtual BufferCursor bufferedData() { return bufferFirst_; }
  virtual uint16_t value16() { return value16_; }
  virtual uint32_t value32() { return static_cast<uint32_t>(value32_); }
  virtual void setValue(int32_t value) { stateValue_ = value; }

  bool notTransportStream() const { return notTs_; }
  int32_t stateValue() const { return stateValue_; }
  int32_t pendingValue() const { return pendingValue_; }

 private:
  std::shared_ptr<TransferSlots> slots_;
  SegmentListener* listener_ = nullptr;
  std::string address_;
  std::string secondAddress_;
  std::string thirdText_;
  int32_t value32_ = 0;
  int32_t stateValue_ = -1;
  std::array<uint32_t, kCounters> counters_{};
  std::shared_ptr<void> bufferReference_;
  std::vector<uint8_t> bufferBytes_;
  BufferCursor bufferFirst_;
  BufferCursor bufferSecond_;
  int32_t flagWord_ = 0;
  int32_t one_ = 1;
  int32_t durationMs_ = 0;
  int32_t durationKnown_ = 0;
  std::string renditionName_;
  uint64_t rate_ = 0;
  int32_t freeSlotsAtStart_ = 0;
  FragmentInfo fragment_;
  std::shared_ptr<void> reference_;
  bool slotHeld_ = false;
  uint64_t declaredRate_ = 1;
  std::shared_ptr<SegmentSource> source_;
  uint16_t value16_ = 0;
  RequestParameters parameters_;
  bool trickPlay_ = false;
  uint8_t flag_ = 0;
  std::string description_ = "{empty}";
  bool refresh_ = false;
  int32_t unitCount_ = 1;
  std::shared_ptr<DataChunkList> chunks_;
  bool notTs_ = false;
  int32_t pendingValue_ = 0;
  std::vector<std::vector<ByteSpan>> pieceSpans_;
  std::vector<std::shared_ptr<SpanSource>> spanSources_;
};

}  // namespace orbel::abr
