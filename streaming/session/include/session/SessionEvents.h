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

#include "parsers/Ticket.h"
#include "session/FragmentInfo.h"
#include "session/SegmentLocation.h"
#include "session/SessionEvent.h"
#include "session/SessionEventList.h"

namespace orbel::abr {

class SessionAction;

constexpr uint64_t kNoTime = ~uint64_t{0};

// Neither 32-bit half all ones.
constexpr bool isValidTime(uint64_t t) {
  return static_cast<uint32_t>(t) != 0xFFFFFFFFu || static_cast<uint32_t>(t >> 32) != 0xFFFFFFFFu;
}

struct SeekReference {
  int32_t value = 1000;
  int32_t kind = 0;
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

class EFragmentTransferFailed : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EFragmentTransferFailed)
  std::shared_ptr<void> reference;
  std::vector<uint8_t> bytes;
  int32_t values[3] = {0, 0, 0};
};

class EFragmentTransferComplete : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EFragmentTransferComplete)
  std::shared_ptr<void> reference;
  std::vector<uint8_t> bytes;
  int32_t values[5] = {0, 0, 0, 0, 0};
  std::shared_ptr<void> secondReference;
  std::vector<uint8_t> secondBytes;
  int32_t value = 0;
  bool flag = false;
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

class EFragmentPieceReceived : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EFragmentPieceReceived)
  int32_t first[2] = {0, 0};
  int32_t second[2] = {0, 0};
  FragmentInfo fragment;
  int32_t trailing[3] = {0, 0, -1};  // [1] is the transfer identifier
};

class EDocumentTransferFailed : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EDocumentTransferFailed)
  int32_t failure = 0;
};

class EDocumentTransferComplete : public TransferEvent {
  ORBEL_EVENT_BODY(TransferEvent, EDocumentTransferComplete)
  std::vector<uint8_t> body;
  int32_t value = 0;
};

class ETimeoutCheck : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ETimeoutCheck)
  explicit ETimeoutCheck(int32_t generation = 0) : generation(generation) {}
  int32_t generation;
};

// The layout of both document requests.
struct DocumentRequest {
  std::string text;
  std::string pairFirst;
  std::string pairSecond;
  int32_t valueA = 0;
  int32_t valueB = 0;
};

class EReloadPlaylist : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EReloadPlaylist)
  explicit EReloadPlaylist(DocumentRequest request = {}) : request(std::move(request)) {}
  DocumentRequest request;
};

class ETransferRedirected : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ETransferRedirected)
  int32_t value = 0;
  std::string address;
  std::shared_ptr<void> reference;
  void* pointer = nullptr;
};

class EStartFragmentTransfer : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EStartFragmentTransfer)
  int32_t valueA = 0;
  int32_t valueB = 0;
  std::string address;
  SegmentLocation location;
  FragmentInfo fragment;
  int32_t value = 0;
};

class EStartDocumentTransfer : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, EStartDocumentTransfer)
  explicit EStartDocumentTransfer(DocumentRequest request = {}) : request(std::move(request)) {}
  DocumentRequest request;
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
    std::shared_ptr<void> reference;                          \
  };
ORBEL_RESULT_EVENT(EPositionComplete)
ORBEL_RESULT_EVENT(ETuneComplete)
ORBEL_RESULT_EVENT(EProtocolSelectionComplete)
#undef ORBEL_RESULT_EVENT

class ECancelAllTransfers : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ECancelAllTransfers)
  ECancelAllTransfers();
  ~ECancelAllTransfers() override;
  std::shared_ptr<void> reference;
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
  bool flag = false;
};

class ExSetUrl : public SessionEvent {
  ORBEL_EVENT_BODY(SessionEvent, ExSetUrl)
  explicit ExSetUrl(std::string address = {}, int32_t queryOnly = 0)
      : address(std::move(address)), queryOnly(queryOnly) {}
  std::string address;
  int32_t queryOnly;
};

#undef ORBEL_EVENT_BODY

}  // namespace orbel::abr
