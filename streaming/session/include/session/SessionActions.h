#pragma once
// The session's actions: the work a handler asks for, run once right after the state change
// (in the new state's world) and then deleted. Each holds exactly what it needs and reaches
// the rest of the session only through the event queue it is given. Streams, transfers and
// events are shared; slots are plain pointers into the session's slot map (they live as long
// as the session).

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "session/FragmentInfo.h"
#include "session/RequestDescription.h"
#include "session/SessionAction.h"
#include "session/SessionEvents.h"

namespace orbel::abr {

class DocumentRequester;
class FragmentRequester;
class MediaStreamBase;
class MediaStreamFactory;
class PreprocessService;
class ProtocolSelector;
class SessionTask;
class ThroughputObserver;
class Transfer;
struct StreamRecord;

using TransferRequest = RequestDescription;

// The milliseconds of the first time-out check after a start, and the document deadline.
constexpr int32_t kFirstTimeoutCheckMs = 2000;
constexpr uint32_t kDocumentDeadlineMs = 15000;
// How long after a failure the element's retry tunes again.
constexpr int32_t kRetryTuneDelayMs = 2250;
constexpr int32_t kCancelPollMs = 100;

// The interval of the next time-out check for `remainingMs` left: half of it, within 100 to
// 2000 ms.
int32_t nextTimeoutCheckMs(int32_t remainingMs);

// Where the tune's protocol selector lives while its manifest downloads.
struct SelectorHolder {
  SelectorHolder();
  ~SelectorHolder();
  std::unique_ptr<ProtocolSelector> selector;
};

// The replies a state deferred, carried by a failure or the start of streaming.
struct DeferredReplies {
  std::unique_ptr<std::promise<AttainedPositionAnswer>> attained;
  int32_t currentKind = -1;
  std::unique_ptr<std::promise<CurrentPositionAnswer>> current;
  // Empty answers (valid 0) for what is held.
  void completeEmpty();
};

class QueueStop : public SessionAction {
 public:
  explicit QueueStop(std::shared_ptr<ExGracefulStop> stop) : stop_(std::move(stop)) {}
  std::string name() const override { return "QueueStop"; }
  void execute(SessionEventQueue& queue) override;
  const std::shared_ptr<ExGracefulStop>& stop() const { return stop_; }

 private:
  std::shared_ptr<ExGracefulStop> stop_;
};

class RetrySetUrl : public SessionAction {
 public:
  explicit RetrySetUrl(int32_t delayMs) : delayMs_(delayMs) {}
  std::string name() const override { return "RetrySetUrl"; }
  void execute(SessionEventQueue& queue) override;
  int32_t delayMs() const { return delayMs_; }

 private:
  int32_t delayMs_;
};

// The tune's manifest download: the protocol selector made and kept in the Tuning state, the
// manifest's document transfer under a 15000 ms deadline, started only for a URL whose
// extension names a playlist ("m3u") or an MPD ("mpd"), else failed unsent with 415.
class DownloadForTune : public SessionAction {
 public:
  // A transport-stream file's URL asks for its first kMediaFileProbeBytes (at most
  // `bodyLimit`, the largest body taken; 0: kDocumentBodyLimit): a server that answers the
  // range gives the file's length with them, one that does not sends the file whole.
  DownloadForTune(TransferRequest request, std::shared_ptr<SelectorHolder> holder,
                  StreamRecord* slot, MediaStreamFactory* streams, uint64_t bodyLimit = 0)
      : request_(std::move(request)),
        holder_(std::move(holder)),
        slot_(slot),
        streams_(streams),
        bodyLimit_(bodyLimit) {}
  std::string name() const override { return "DownloadForTune"; }
  void execute(SessionEventQueue& queue) override;
  const TransferRequest& request() const { return request_; }

 private:
  TransferRequest request_;
  std::shared_ptr<SelectorHolder> holder_;
  StreamRecord* slot_;
  MediaStreamFactory* streams_;
  uint64_t bodyLimit_;
};

class ProtocolSelection : public SessionAction {
 public:
  // `resourceLength`: the body is the first bytes of a resource this long (0: all of it).
  ProtocolSelection(std::string resolvedUrl, std::vector<uint8_t> body,
                    std::unique_ptr<ProtocolSelector> selector, std::string dateText,
                    uint64_t resourceLength = 0);
  ~ProtocolSelection() override;
  std::string name() const override { return "ProtocolSelection"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::string resolvedUrl_;
  std::vector<uint8_t> body_;
  std::unique_ptr<ProtocolSelector> selector_;
  std::string dateText_;
  uint64_t resourceLength_;
};

class Tune : public SessionAction {
 public:
  Tune(std::shared_ptr<MediaStreamBase> stream, int32_t deliveryMode)
      : stream_(std::move(stream)), mode_(deliveryMode) {}
  std::string name() const override { return "Tune"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<MediaStreamBase> stream_;
  int32_t mode_;
};

class TuningFailed : public SessionAction {
 public:
  TuningFailed(std::string text, int32_t code, DeferredReplies replies)
      : text_(std::move(text)), code_(code), replies_(std::move(replies)) {}
  std::string name() const override { return "TuningFailed"; }
  void execute(SessionEventQueue& queue) override;
  int32_t code() const { return code_; }

 private:
  std::string text_;
  int32_t code_;
  DeferredReplies replies_;
};

class ARaiseStatus : public SessionAction {
 public:
  explicit ARaiseStatus(int32_t code) : code_(code) {}
  std::string name() const override { return "ARaiseStatus"; }
  void execute(SessionEventQueue& queue) override;
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

struct PositionTarget {
  uint64_t targetTime = kNoTime;
  int32_t offsetMs = 0;
  int32_t mode = 0;
  bool keepOutput = false;
  SeekReference speed;
  uint64_t lower = kNoTime;
  uint64_t upper = kNoTime;
};

class Position : public SessionAction {
 public:
  Position(std::shared_ptr<MediaStreamBase> stream, const PositionTarget& target)
      : stream_(std::move(stream)), target_(target) {}
  std::string name() const override { return "Position"; }
  void run(SessionEventQueue& queue) override;
  const PositionTarget& target() const { return target_; }

 private:
  std::shared_ptr<MediaStreamBase> stream_;
  PositionTarget target_;
};

class PositionFailed : public SessionAction {
 public:
  PositionFailed(std::string text, int32_t code, DeferredReplies replies)
      : text_(std::move(text)), code_(code), replies_(std::move(replies)) {}
  std::string name() const override { return "PositionFailed"; }
  void execute(SessionEventQueue& queue) override;
  int32_t code() const { return code_; }

 private:
  std::string text_;
  int32_t code_;
  DeferredReplies replies_;
};

class Stream : public SessionAction {
 public:
  Stream(std::shared_ptr<MediaStreamBase> stream, DeferredReplies replies)
      : stream_(std::move(stream)), replies_(std::move(replies)) {}
  std::string name() const override { return "Stream"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<MediaStreamBase> stream_;
  DeferredReplies replies_;
};

// The one-stream actions: each calls one operation of the media stream it holds.
#define ORBEL_STREAM_ACTION(Name, Method)                                            \
  class Name : public SessionAction {                                                \
   public:                                                                           \
    explicit Name(std::shared_ptr<MediaStreamBase> stream) : stream_(std::move(stream)) {} \
    std::string name() const override { return #Name; }                              \
    Method;                                                                          \
                                                                                     \
   private:                                                                          \
    std::shared_ptr<MediaStreamBase> stream_;                                        \
  };
ORBEL_STREAM_ACTION(HandleEndOfStream, void execute(SessionEventQueue& queue) override)
// Positions the stream again without a new tune: the delivery side is reset for the
// repositioning, unless the seek keeps the output (what it holds plays on into the new
// position); then the tune is complete.
class RestartPositioning : public SessionAction {
 public:
  explicit RestartPositioning(std::shared_ptr<MediaStreamBase> stream, bool keepsOutput = false)
      : stream_(std::move(stream)), keepsOutput_(keepsOutput) {}
  std::string name() const override { return "RestartPositioning"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<MediaStreamBase> stream_;
  bool keepsOutput_;
};
ORBEL_STREAM_ACTION(RefreshSubchannels, void run(SessionEventQueue& queue) override)
ORBEL_STREAM_ACTION(NetworkOffPeriod, void run(SessionEventQueue& queue) override)
// The stream's subtitle check at the action's time, then, when it accepts the selection, the
// network off period's end as NetworkOffPeriod runs it.
ORBEL_STREAM_ACTION(SubtitleCheck, void run(SessionEventQueue& queue) override)
ORBEL_STREAM_ACTION(InitialCancel, void run(SessionEventQueue& queue) override)
ORBEL_STREAM_ACTION(AEnsureCancelled, void run(SessionEventQueue& queue) override)
#undef ORBEL_STREAM_ACTION

class DeliveryModeChange : public SessionAction {
 public:
  DeliveryModeChange(std::shared_ptr<MediaStreamBase> stream, int32_t mode)
      : stream_(std::move(stream)), mode_(mode) {}
  std::string name() const override { return "DeliveryModeChange"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<MediaStreamBase> stream_;
  int32_t mode_;
};

class ADispatchFrame : public SessionAction {
 public:
  ADispatchFrame(std::shared_ptr<MediaStreamBase> stream, std::shared_ptr<void> frame)
      : stream_(std::move(stream)), frame_(std::move(frame)) {}
  std::string name() const override { return "ADispatchFrame"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<MediaStreamBase> stream_;
  std::shared_ptr<void> frame_;
};

// A document of a slot under the 15000 ms deadline, its first time-out check armed.
class DownloadDocument : public SessionAction {
 public:
  // `bodyLimit`: the largest body taken (0: kDocumentBodyLimit).
  DownloadDocument(TransferRequest request, StreamRecord* slot, DocumentRequester* requester,
                   uint64_t bodyLimit = 0)
      : request_(std::move(request)), slot_(slot), requester_(requester), bodyLimit_(bodyLimit) {}
  std::string name() const override { return "DownloadDocument"; }
  void run(SessionEventQueue& queue) override;
  const TransferRequest& request() const { return request_; }
  StreamRecord* slot() const { return slot_; }

 private:
  TransferRequest request_;
  StreamRecord* slot_;
  DocumentRequester* requester_;
  uint64_t bodyLimit_;
};

// The same download, after a cancel and for playlist reloads.
class Reload : public DownloadDocument {
 public:
  using DownloadDocument::DownloadDocument;
  std::string name() const override { return "Reload"; }
};

class DownloadFragment : public SessionAction {
 public:
  struct Fields {
    TransferRequest request;
    StreamRecord* slot = nullptr;
    bool defaultSlot = false;  // the video slot, where throughput is watched
    FragmentRequester* requester = nullptr;
    FragmentInfo fragment;
    ThroughputObserver* observer = nullptr;
    uint64_t seekValue = 1000;
    uint32_t fragmentParameter = 0;
  };
  explicit DownloadFragment(Fields fields) : fields_(std::move(fields)) {}
  std::string name() const override { return "DownloadFragment"; }
  void run(SessionEventQueue& queue) override;

 private:
  Fields fields_;
};

class DocumentTransferComplete : public SessionAction {
 public:
  DocumentTransferComplete(std::string url, std::vector<uint8_t> body, int32_t requestValue,
                           DocumentRequester* requester, std::string dateText)
      : url_(std::move(url)),
        body_(std::move(body)),
        value_(requestValue),
        requester_(requester),
        dateText_(std::move(dateText)) {}
  std::string name() const override { return "DocumentTransferComplete"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::string url_;
  std::vector<uint8_t> body_;
  int32_t value_;
  DocumentRequester* requester_;
  std::string dateText_;
};

class DocumentTransferFailed : public SessionAction {
 public:
  DocumentTransferFailed(std::string url, int32_t result, int32_t status, int32_t requestValue,
                         DocumentRequester* requester)
      : url_(std::move(url)),
        result_(result),
        status_(status),
        value_(requestValue),
        requester_(requester) {}
  std::string name() const override { return "DocumentTransferFailed"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::string url_;
  int32_t result_;
  int32_t status_;
  int32_t value_;
  DocumentRequester* requester_;
};

class CheckTimeout : public SessionAction {
 public:
  CheckTimeout(int32_t slotId, StreamRecord* slot) : slotId_(slotId), slot_(slot) {}
  std::string name() const override { return "CheckTimeout"; }
  void run(SessionEventQueue& queue) override;

 private:
  int32_t slotId_;
  StreamRecord* slot_;
};

class FollowRedirect : public SessionAction {
 public:
  explicit FollowRedirect(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  std::string name() const override { return "FollowRedirect"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<Transfer> transfer_;
};

class RedirectionFailure : public SessionAction {
 public:
  explicit RedirectionFailure(std::shared_ptr<Transfer> transfer)
      : transfer_(std::move(transfer)) {}
  std::string name() const override { return "RedirectionFailure"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<Transfer> transfer_;
};

// The cancel poll after 100 ms; its task is kept in the waiting state's timer.
class RetryCancel : public SessionAction {
 public:
  RetryCancel(int32_t delayMs, std::shared_ptr<std::shared_ptr<SessionTask>> timer,
              std::shared_ptr<MediaStreamBase> stream)
      : delayMs_(delayMs), timer_(std::move(timer)), stream_(std::move(stream)) {}
  std::string name() const override { return "RetryCancel"; }
  void run(SessionEventQueue& queue) override;

 private:
  int32_t delayMs_;
  std::shared_ptr<std::shared_ptr<SessionTask>> timer_;
  std::shared_ptr<MediaStreamBase> stream_;
};

class ReQueueSetUrl : public SessionAction {
 public:
  explicit ReQueueSetUrl(const ExSetUrl& event)
      : event_(std::make_shared<ExSetUrl>(event.address, event.queryOnly)) {}
  std::string name() const override { return "ReQueueSetUrl"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<ExSetUrl> event_;
};

// ---- the fragment pipeline ----

// The first entry of the slot's list to the preprocessing service (kind 2 entries and empty
// ones pass by), then, unless the service answers later, its EPreprocessComplete now.
class StartPreprocessCall : public SessionAction {
 public:
  StartPreprocessCall(StreamRecord* slot, std::shared_ptr<MediaStreamBase> stream,
                      PreprocessService* service)
      : slot_(slot), stream_(std::move(stream)), service_(service) {}
  std::string name() const override { return "StartPreprocessCall"; }
  void execute(SessionEventQueue& queue) override;

 private:
  StreamRecord* slot_;
  std::shared_ptr<MediaStreamBase> stream_;
  PreprocessService* service_;
};

// A held-back transfer result posted again once the slot's entries are through.
class TriggerStoredEvent : public SessionAction {
 public:
  explicit TriggerStoredEvent(std::shared_ptr<SessionEvent> event) : event_(std::move(event)) {}
  std::string name() const override { return "TriggerStoredEvent"; }
  void run(SessionEventQueue& queue) override;

 private:
  std::shared_ptr<SessionEvent> event_;
};

// The slot's running transfer cancelled through its channel.
class CancelTransfer : public SessionAction {
 public:
  explicit CancelTransfer(StreamRecord* slot) : slot_(slot) {}
  std::string name() const override { return "CancelTransfer"; }
  void run(SessionEventQueue& queue) override;

 private:
  StreamRecord* slot_;
};

}  // namespace orbel::abr
