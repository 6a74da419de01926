#pragma once
// Every event of the session with its payload (public fields, written by the poster before
// the event is queued and only read afterwards, except the promises, which the answering
// state completes). An event destroyed unanswered breaks its promise, so its waiter wakes at
// once.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "parsers/SegmentLocation.h"
#include "parsers/Ticket.h"
#include "session/FragmentInfo.h"
#include "session/HttpTransport.h"
#include "session/SessionEvent.h"
#include "session/SessionEventList.h"

namespace orbel::abr {

class DocumentRequester;
class MediaStreamBase;
class FragmentRequester;
class SessionAction;
class TransferChannel;

constexpr uint64_t kNoTime = ~uint64_t{0};

// Neither 32-bit half all ones.
constexpr bool isValidTime(uint64_t t) {
  return static_cast<uint32_t>(t) != 0xFFFFFFFFu || static_cast<uint32_t>(t >> 32) != 0xFFFFFFFFu;
}

// The seek mode whose offset counts from a base position (the position resolver's mode 2): the
// mode of a seek to a time and of a seek with the element's reference.
inline constexpr int32_t kSeekFromBase = 2;

// The reference pair of a seek: an ordinary seek's {1000, 0} (normal speed), or the value the
// element set with kind 2.
struct SeekReference {
  static constexpr int32_t kNormalValue = 1000;
  static constexpr int32_t kOrdinaryKind = 0;
  static constexpr int32_t kElementKind = 2;

  int32_t value = kNormalValue;
  int32_t kind = kOrdinaryKind;
  bool operator==(const SeekReference&) const = default;
};

struct CurrentPositionAnswer {
  int32_t kind = 0;
  int32_t position = 0;
  bool valid = false;
};

struct AttainedPositionAnswer {
  int32_t words[3] = {0, 0, 0};
  bool valid = false;
};

// Told the ticket and seek reference of a stop that a stopping state ends.
class PositionListener {
 public:
  virtual ~PositionListener() = default;
  virtual void positionReport(const Ticket& ticket, SeekReference reference) = 0;
};

#define ORBEL_EVENT_BODY(Base, Name)                  \
 public:                                              \
  std::string name() const override { return #Name; } \
  StateTransition& dispatch(StateTransition& transition, SessionState& state) override;

class EResetRedirection : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EResetRedirection)
  explicit EResetRedirection(std::string address = {}) : address(std::move(address)) {}
  std::string address;
};

class ExDeliveryModeChange : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExDeliveryModeChange)
  explicit ExDeliveryModeChange(int32_t mode = 0) : mode(mode) {}
  int32_t mode;
};

class EDispatchFrame : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EDispatchFrame)
  std::shared_ptr<void> frame;
};

class ECheckCancelCompletion : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ECheckCancelCompletion)
};

class ENetworkOffPeriod : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ENetworkOffPeriod)
};

// A transfer event's check against its slot.
#define ORBEL_TRANSFER_EVENT_CHECK bool isCurrent(SessionContext& context) const override;
// A dropped fragment result takes its transfer's entries out (FragmentPipeline.cpp).
#define ORBEL_FRAGMENT_RESULT_DROP void onDropped(SessionContext& context) override;

// The fragment results own their pieces: what no handler took goes back to the HTTP client
// with the event.
class EFragmentTransferFailed : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EFragmentTransferFailed)
  ORBEL_TRANSFER_EVENT_CHECK
  ORBEL_FRAGMENT_RESULT_DROP
  ~EFragmentTransferFailed() override;
  std::shared_ptr<TransferChannel> channel;
  std::vector<TransferPiece> pieces;
  uint64_t throughput = 0;
  FragmentRequester* requestContext = nullptr;
  bool replayed = false;
};

class EFragmentTransferComplete : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EFragmentTransferComplete)
  ORBEL_TRANSFER_EVENT_CHECK
  ORBEL_FRAGMENT_RESULT_DROP
  ~EFragmentTransferComplete() override;
  std::shared_ptr<TransferChannel> channel;
  std::vector<TransferPiece> pieces;
  uint64_t throughput = 0;
  int64_t announcedBitrate = 0;
  FragmentRequester* requestContext = nullptr;
  bool homeNetworkDiscontinuity = false;
  // The held-back copy the pipeline posts again once the slot's entries are through.
  bool replayed = false;
};

class EPreprocessComplete : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EPreprocessComplete)
  int32_t status = -2;
  int32_t value = 0;
  int32_t transferId = 0;
  uint64_t time = kNoTime;
  std::vector<uint8_t> bytes;
  uint32_t bytesExtra = 0;
  int32_t size = 0;
};

// One body piece of a fragment transfer, kept by the transfer until its completion.
class EFragmentPieceReceived : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EFragmentPieceReceived)
  bool isCurrent(SessionContext& context) const override;
  uint32_t transferId = 0;
  FragmentRequester* requestContext = nullptr;
  TransferPiece piece;
  FragmentInfo fragment;
  std::shared_ptr<void> reference;
  const void* fragmentPointer = nullptr;
  int32_t last = -1;
  const Transfer* source = nullptr;
};

class EDocumentTransferFailed : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EDocumentTransferFailed)
  ORBEL_TRANSFER_EVENT_CHECK
  DocumentRequester* requestContext = nullptr;
  int32_t requestValue = 0;
};

class EDocumentTransferComplete : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EDocumentTransferComplete)
  ORBEL_TRANSFER_EVENT_CHECK
  std::vector<uint8_t> body;
  // The body is part of a resource this long (a 206 answer); 0: the body is what the URL serves.
  uint64_t resourceLength = 0;
  DocumentRequester* requestContext = nullptr;
  int32_t requestValue = 0;
};

// The periodic look at the deadline of the transfer in slot `streamId`.
class ETimeoutCheck : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ETimeoutCheck)
  explicit ETimeoutCheck(int32_t streamId = 0) : streamId(streamId) {}
  int32_t streamId;
};

// The layout of both document requests.
struct DocumentRequest {
  std::string text;
  std::string pairFirst;
  std::string pairSecond;
  int32_t valueA = 0;
  int32_t valueB = 0;
};

// `streamId` names the slot, `requester` is told the result.
class EReloadPlaylist : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EReloadPlaylist)
  explicit EReloadPlaylist(DocumentRequest request = {}) : request(std::move(request)) {}
  DocumentRequest request;
  SegmentLocation location;
  int32_t streamId = 0;
  DocumentRequester* requester = nullptr;
};

// A 3xx response with a Location: the session decides whether to follow it.
class ETransferRedirected : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ETransferRedirected)
  bool isCurrent(SessionContext& context) const override;
  uint32_t transferId = 0;
  std::string address;
  std::shared_ptr<TransferChannel> channel;
  std::shared_ptr<Transfer> transfer;
};

class EStartFragmentTransfer : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EStartFragmentTransfer)
  int32_t valueA = 0;
  int32_t valueB = 0;
  std::string address;
  SegmentLocation location;
  FragmentInfo fragment;
  int32_t value = 0;
  int32_t streamId = 0;
  FragmentRequester* requester = nullptr;
};

class EStartDocumentTransfer : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EStartDocumentTransfer)
  explicit EStartDocumentTransfer(DocumentRequest request = {}) : request(std::move(request)) {}
  DocumentRequest request;
  SegmentLocation location;
  int32_t streamId = 0;
  DocumentRequester* requester = nullptr;
};

class EEndOfStream : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EEndOfStream)
};

// The three results of the stream pipeline and the tuning actions.
#define ORBEL_RESULT_EVENT(Name)                              \
  class Name : public SessionEvent {                          \
    ORBEL_EVENT_BODY(SessionEvent, Name)                      \
    explicit Name(bool success = false) : success(success) {} \
    bool success;                                             \
    std::shared_ptr<MediaStreamBase> stream;                  \
  };
ORBEL_RESULT_EVENT(EPositionComplete)
ORBEL_RESULT_EVENT(ETuneComplete)
ORBEL_RESULT_EVENT(EProtocolSelectionComplete)
#undef ORBEL_RESULT_EVENT

class ECancelAllTransfers : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ECancelAllTransfers)
  ECancelAllTransfers();
  ~ECancelAllTransfers() override;
  std::shared_ptr<MediaStreamBase> stream;
  std::unique_ptr<SessionState> nextState;
  std::unique_ptr<SessionAction> action;
};

class ERetrySetUrl : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ERetrySetUrl)
};

class ExSetSeekBounds : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExSetSeekBounds)
  ExSetSeekBounds(uint64_t lower = kNoTime, uint64_t upper = kNoTime)
      : lower(lower), upper(upper) {}
  uint64_t lower;
  uint64_t upper;
};

class ExGracefulStop : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExGracefulStop)
  ExGracefulStop() = default;
  // The copy a QueueStop carries: the listener shared, the promise moved out of `source`.
  static std::shared_ptr<ExGracefulStop> takeFrom(ExGracefulStop& source);

  std::shared_ptr<PositionListener> listener;
  // The media stream of the state the stop passed through.
  std::shared_ptr<MediaStreamBase> stream;
  std::promise<void> completion;
  bool shutdown = false;
  bool returnToIdle = false;
  bool reply = false;
  Ticket ticket;
  TicketTarget* notify = nullptr;
};

class ExRefreshStreams : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExRefreshStreams)
};

class ExRefreshSubchannels : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExRefreshSubchannels)
};

class ExQueryCurrentPosition : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExQueryCurrentPosition)
  explicit ExQueryCurrentPosition(int32_t kind = 0) : kind(kind) {}
  int32_t kind;
  std::promise<CurrentPositionAnswer> answer;
};

class ExQueryAttainedPosition : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExQueryAttainedPosition)
  std::promise<AttainedPositionAnswer> answer;
};

class ExSeekRequest : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExSeekRequest)
  uint64_t targetTime = kNoTime;
  int32_t position = 0;
  int32_t mode = 0;
  SeekReference reference;
  // The delivery side keeps what it holds and plays on: a stream's own seek that only moves
  // its walk (a live number that fell out of the window).
  bool keepOutput = false;
};

class ExSetUrl : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExSetUrl)
  explicit ExSetUrl(std::string address = {}, int32_t queryOnly = 0)
      : address(std::move(address)), queryOnly(queryOnly) {}
  std::string address;
  int32_t queryOnly;
};

#undef ORBEL_TRANSFER_EVENT_CHECK
#undef ORBEL_FRAGMENT_RESULT_DROP
#undef ORBEL_EVENT_BODY

}  // namespace orbel::abr
