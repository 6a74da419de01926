#pragma once
// The record of one scheduled segment: made when it is requested, filled by the transfer
// while the bytes arrive, planned into delivery ops and handed on by the deliverers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ClockTime.h"
#include "base/BufferCursor.h"
#include "pipeline/FragmentParser.h"
#include "pipeline/FragmentPieceReader.h"

namespace orbel::abr {

class DeliveryPlan;
class IsoBmffDocument;
class SegmentHandler;

// Where the received bytes of completed fragments are counted.
class ReceivedBytesCounter {
 public:
  virtual ~ReceivedBytesCounter() = default;
  virtual void addReceived(uint64_t bytes) = 0;
};

// The received bytes as up to two spans of the download ring, and a word of the transfer.
struct ByteWindow {
  ByteSpan first;
  ByteSpan second;
  uint32_t word = 0;

  uint64_t total() const { return uint64_t{first.length} + second.length; }
};

// What the media stream knows of a segment when it asks for it.
struct FragmentRequest {
  std::string uri;
  uint64_t rangeLength = 0;
  uint64_t rangeOffset = 0;
  bool iframe = false;
  uint16_t trackTag = 0;
  uint64_t bitrate = 0;
  uint64_t segmentNumber = 0;
  std::shared_ptr<SegmentHandler> segmentHandler;
};

class DownloadedFragment {
 public:
  static constexpr uint64_t kNoTimeStamp = ~uint64_t{0};

  explicit DownloadedFragment(const FragmentRequest& request);
  ~DownloadedFragment();
  DownloadedFragment(const DownloadedFragment&) = delete;
  DownloadedFragment& operator=(const DownloadedFragment&) = delete;

  std::shared_ptr<SegmentHandler> segmentHandlerRef() const { return segmentHandler_; }
  // The first time stamp (90 kHz) as a 27 MHz time; invalid when there is none.
  ClockTime firstTime() const { return ClockTime::fromPcr(firstTimeStamp_, 0); }
  bool hasFirstTime() const { return firstTimeStamp_ != kNoTimeStamp; }
  void setFirstTimeStamp(uint64_t pts) { firstTimeStamp_ = pts; }
  uint64_t currentTimeStamp() const { return currentTimeStamp_; }
  uint64_t receivedBytes() const { return byteWindow_.total(); }
  bool isDeliverable() const { return completeFlag_ && deliverable_; }
  bool isComplete() const { return completeFlag_; }
  void setComplete(bool value) { completeFlag_ = value; }
  bool flagCValue() const { return flagC_; }
  void setFlagC(bool value) { flagC_ = value; }
  bool flagBit0() const { return (flagBits_ & 1u) != 0; }
  bool flagBit1() const { return (flagBits_ & 2u) != 0; }
  void setFlagBit0() { flagBits_ |= 1u; }
  bool continuityValue() const { return continuity_; }
  void setContinuity() { continuity_ = true; }
  bool firstOfStreamValue() const { return firstOfStream_; }
  void markFirstOfStream() { firstOfStream_ = true; }
  // For end-of-track fragments.
  void clearDeliveryFlags() {
    deliverable_ = false;
    completeFlag_ = false;
  }
  int32_t setSequenceSlot(int32_t value) { return sequenceSlot_ = value; }
  int32_t sequenceSlot() const { return sequenceSlot_; }
  void setRange(uint32_t a, uint32_t b, std::shared_ptr<void> reference);
  // A valid time's raw ticks, and the two words.
  void setTimeline(ClockTime time, int32_t a, int32_t b);
  uint64_t timelineTicks() const { return timelineTicks_; }
  void setCountValue(int32_t value) { countValue_ = value; }
  int32_t countValue() const { return countValue_; }
  void setStreamWord(int32_t value) { streamWord_ = value; }
  int32_t streamWord() const { return streamWord_; }
  // Kept when the stored rank is below 2 or `rank` is at least the stored rank.
  void setDuration(int32_t ms, int32_t rank);
  int32_t durationMs() const { return durationMs_; }
  int32_t durationRank() const { return durationRank_; }
  void setSegmentValue(int64_t value) { segmentValue_ = value; }
  int64_t segmentValue() const { return segmentValue_; }
  uint32_t segmentNumber() const { return segmentNumber_; }

  // Drops `front` bytes from the start of the byte window, then `back` from its end; each
  // count is limited to what the window holds, an absent count drops nothing.
  void trim(std::optional<uint32_t> front, std::optional<uint32_t> back);
  // The transfer's new window; state 2 (complete) marks the fragment complete, reports the
  // received bytes once and keeps the final window.
  void updateProgress(int32_t state, const ByteWindow& window, ReceivedBytesCounter* counter);
  // Hands the planned ops over (the fragment keeps none): ops that carry fragment references
  // take `fragment`, every op but those of kind 2 that did takes `operation`, and the first
  // data op then takes the flag word (4 for `flagA`, 8 for `flagB`).
  std::shared_ptr<DeliveryPlan> takeOperations(bool flagA, bool flagB,
                                               std::shared_ptr<DownloadedFragment> fragment,
                                               std::shared_ptr<void> operation);
  void setOperations(std::shared_ptr<DeliveryPlan> plan) { operations_ = std::move(plan); }

  // The parser the delivery side reads the fragment with (none until it brings one).
  void setParser(std::shared_ptr<FragmentParser> parser) { parser_ = std::move(parser); }
  const std::shared_ptr<FragmentParser>& parser() const { return parser_; }
  // The media description record: the segment handler's timing, the parser's share.
  const FragmentDescription& description() const { return description_; }
  // The fragment's time (90 kHz): the parser's current time stamp, which the parser's clock and
  // the fragment's first and current time stamps take; else the parser's confirmed clock; else
  // the first time stamp the segment handler finds in the fragment (it parses the fragment
  // once, into the description: the whole window for transport streams, the fragment's reader's
  // cursor for WebVTT and elementary streams, either for fragmented MP4, by the fragment's reader's
  // readiness); kNoTimeStamp when none of them has one.
  uint64_t currentTime();
  // The parser still holds work, or the fragment's reader holds bytes not read.
  bool hasPendingParse() const;
  // The parser fills its share of the description for `context`.
  void takeParserDescription(const void* context);
  // The parsed data goes to the fragment's reader (which gives its spans back to `owner` when it
  // is done) and the fragment is complete.
  void attachParsed(const std::vector<TransferPiece>& spans, std::shared_ptr<HttpTransport> owner);

  // Received bytes x 8000 / duration, 0 without a duration.
  uint64_t computeBitrate() const;
  uint64_t bitrate() const { return bitrate_; }
  void setBitrate(uint64_t value) { bitrate_ = value; }

  const ByteWindow& byteWindow() const { return byteWindow_; }
  void setByteWindow(const ByteWindow& window) { byteWindow_ = window; }
  const ByteWindow& finalWindow() const { return finalWindow_; }
  FragmentPieceReader& pieceReader() { return pieceReader_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& label() const { return label_; }
  bool iframe() const { return iframe_; }
  uint16_t trackTag() const { return trackTag_; }

  // The fragmented-MP4 model of the fragment (initialisation and media segment), when parsed.
  const std::shared_ptr<IsoBmffDocument>& isoDocument() const { return isoDocument_; }
  void setIsoDocument(std::shared_ptr<IsoBmffDocument> document) {
    isoDocument_ = std::move(document);
  }

  // The header bytes of the parsed payload (two counts), which the receiver's byte total
  // counted beyond the samples.
  void setPayloadHeaderBytes(int32_t a, int32_t b) {
    payloadHeaderBytes_[0] = a;
    payloadHeaderBytes_[1] = b;
  }
  int32_t payloadHeaderBytes() const { return payloadHeaderBytes_[0] + payloadHeaderBytes_[1]; }

  // The transport stream's programme mark (changes with the PAT/PMT, 0 for none) and its
  // saved table packets (whole 188-byte packets).
  uint8_t programMark() const { return programMark_; }
  const std::vector<uint8_t>& savedTables() const { return savedTables_; }
  void setTables(uint8_t mark, std::vector<uint8_t> packets) {
    programMark_ = mark;
    savedTables_ = std::move(packets);
  }

 private:
  std::shared_ptr<SegmentHandler> segmentHandler_;
  uint64_t currentTimeStamp_ = kNoTimeStamp;
  uint64_t firstTimeStamp_ = kNoTimeStamp;
  int32_t sequenceSlot_ = 0;
  uint32_t rangeWords_[2] = {0, 0};
  std::shared_ptr<void> rangeReference_;
  uint64_t timelineTicks_ = 0;
  int32_t timelineWords_[2] = {0, 0};
  ByteWindow byteWindow_;
  ByteWindow finalWindow_;
  FragmentPieceReader pieceReader_;
  uint32_t flagBits_ = 0;
  bool deliverable_ = true;
  int32_t durationMs_ = 0;
  int32_t durationRank_ = 0;
  std::string label_;
  uint64_t bitrate_ = 0;
  int32_t countValue_ = 0;
  int32_t streamWord_ = 0;
  bool completeFlag_ = false;
  int64_t segmentValue_ = 0;
  bool iframe_ = false;
  bool flagC_ = false;
  bool continuity_ = false;
  std::string displayName_;
  bool firstOfStream_ = false;
  bool bytesReported_ = false;
  std::shared_ptr<DeliveryPlan> operations_;
  uint16_t trackTag_ = 0;
  uint32_t segmentNumber_ = 0;
  uint8_t programMark_ = 0;
  std::vector<uint8_t> savedTables_;
  std::shared_ptr<IsoBmffDocument> isoDocument_;
  int32_t payloadHeaderBytes_[2] = {0, 0};
  std::shared_ptr<FragmentParser> parser_;
  FragmentDescription description_;
  bool described_ = false;  // the segment handler has parsed the fragment into the description
};

// 0 for 0 or less, 0xFFFFFFFF for that or more, else the low 32 bits.
constexpr uint32_t clampToUnsigned32(int64_t value) {
  return value <= 0 ? 0u : value >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

}  // namespace orbel::abr
