#pragma once
// The nine states of the session. Idle: nothing loaded (every session starts here). Tuning:
// the manifest downloads, the protocol is chosen and the media stream tunes. Positioning and
// Streaming: the stream finds its start and plays. SeekableIdle: after the end or a query-only
// tune, with the stream kept. Cancelling and Stopping wait until no slot's transfer runs and
// then continue (Stopping to Shutdown, Idle or SeekableIdle). Reload waits for a reloaded
// document and returns to the state it remembers. Shutdown is final. Which state handles
// which event is the transition table; every other event shuts the session down.

#include <memory>
#include <string>

#include "session/SessionState.h"

namespace orbel::abr {

class MediaStreamBase;
class SessionTask;
struct SelectorHolder;

// The status of a failed tune and of a failed positioning, from the result code and the HTTP
// status (-1: none raised).
int32_t tuningStatusCode(int32_t result, int32_t httpStatus);
int32_t positioningStatusCode(int32_t result, int32_t httpStatus);

#define ORBEL_HANDLER(Event) StateTransition& handle(StateTransition& t, Event& e) override;

class IdleState : public SessionState {
 public:
  // Entry: the media stream goes, the redirect map is made anew.
  explicit IdleState(std::shared_ptr<SessionContext> context);
  using SessionState::handle;
  ORBEL_HANDLER(EResetRedirection)
  ORBEL_HANDLER(ExDeliveryModeChange)
  ORBEL_HANDLER(EDispatchFrame)
  ORBEL_HANDLER(ECheckCancelCompletion)
  ORBEL_HANDLER(EEndOfStream)
  ORBEL_HANDLER(EPositionComplete)
  ORBEL_HANDLER(ETuneComplete)
  ORBEL_HANDLER(EProtocolSelectionComplete)
  ORBEL_HANDLER(ECancelAllTransfers)
  ORBEL_HANDLER(ERetrySetUrl)
  ORBEL_HANDLER(ExSetSeekBounds)
  ORBEL_HANDLER(ExGracefulStop)
  ORBEL_HANDLER(ExRefreshStreams)
  ORBEL_HANDLER(ExRefreshSubchannels)
  ORBEL_HANDLER(ExQueryCurrentPosition)
  ORBEL_HANDLER(ExQueryAttainedPosition)
  ORBEL_HANDLER(ExSeekRequest)
  ORBEL_HANDLER(ExSetUrl)

  std::string name() const override { return "IdleState"; }
  std::unique_ptr<SessionState> clone() const override;

  // The tune start: the manifest request; tuning when it is usable, a retry when not yet.
  StateTransition& tune(StateTransition& transition);
};

class ShutdownState : public SessionState {
 public:
  explicit ShutdownState(std::shared_ptr<SessionContext> context)
      : SessionState(std::move(context)) {}
  using SessionState::handle;
#define ORBEL_SHUTDOWN_HANDLER(Event) ORBEL_HANDLER(Event)
  ORBEL_SESSION_EVENTS(ORBEL_SHUTDOWN_HANDLER)
#undef ORBEL_SHUTDOWN_HANDLER

  std::string name() const override { return "ShutdownState"; }
  bool isFinal() const override { return true; }
  std::unique_ptr<SessionState> clone() const override;
};

class TuningState : public SessionState {
 public:
  explicit TuningState(std::shared_ptr<SessionContext> context);
  ~TuningState() override;
  using SessionState::handle;
  ORBEL_HANDLER(EResetRedirection)
  ORBEL_HANDLER(ExDeliveryModeChange)
  ORBEL_HANDLER(EDispatchFrame)
  ORBEL_HANDLER(ECheckCancelCompletion)
  ORBEL_HANDLER(EDocumentTransferFailed)
  ORBEL_HANDLER(EDocumentTransferComplete)
  ORBEL_HANDLER(ETimeoutCheck)
  ORBEL_HANDLER(ETransferRedirected)
  ORBEL_HANDLER(ETuneComplete)
  ORBEL_HANDLER(EProtocolSelectionComplete)
  ORBEL_HANDLER(ECancelAllTransfers)
  ORBEL_HANDLER(ERetrySetUrl)
  ORBEL_HANDLER(ExSetSeekBounds)
  ORBEL_HANDLER(ExGracefulStop)
  ORBEL_HANDLER(ExRefreshStreams)
  ORBEL_HANDLER(ExRefreshSubchannels)
  ORBEL_HANDLER(ExQueryCurrentPosition)
  ORBEL_HANDLER(ExQueryAttainedPosition)
  ORBEL_HANDLER(ExSeekRequest)

  std::string name() const override { return "TuningState"; }
  // The copy keeps the media stream, not the selector.
  std::unique_ptr<SessionState> clone() const override;
  const std::shared_ptr<SelectorHolder>& selectorHolder() const { return selector_; }
  const std::shared_ptr<MediaStreamBase>& stream() const { return stream_; }

 private:
  std::shared_ptr<SelectorHolder> selector_;
  std::shared_ptr<MediaStreamBase> stream_;
};

class PositioningState : public SessionState {
 public:
  explicit PositioningState(std::shared_ptr<SessionContext> context)
      : SessionState(std::move(context)) {}
  using SessionState::handle;
  ORBEL_HANDLER(EResetRedirection)
  ORBEL_HANDLER(ExDeliveryModeChange)
  ORBEL_HANDLER(EDispatchFrame)
  ORBEL_HANDLER(ECheckCancelCompletion)
  ORBEL_HANDLER(EFragmentTransferFailed)
  ORBEL_HANDLER(EFragmentTransferComplete)
  ORBEL_HANDLER(EPreprocessComplete)
  ORBEL_HANDLER(EFragmentPieceReceived)
  ORBEL_HANDLER(EDocumentTransferFailed)
  ORBEL_HANDLER(EDocumentTransferComplete)
  ORBEL_HANDLER(ETimeoutCheck)
  ORBEL_HANDLER(EReloadPlaylist)
  ORBEL_HANDLER(ETransferRedirected)
  ORBEL_HANDLER(EStartFragmentTransfer)
  ORBEL_HANDLER(EStartDocumentTransfer)
  ORBEL_HANDLER(EEndOfStream)
  ORBEL_HANDLER(EPositionComplete)
  ORBEL_HANDLER(ETuneComplete)
  ORBEL_HANDLER(EProtocolSelectionComplete)
  ORBEL_HANDLER(ECancelAllTransfers)
  ORBEL_HANDLER(ERetrySetUrl)
  ORBEL_HANDLER(ExSetSeekBounds)
  ORBEL_HANDLER(ExGracefulStop)
  ORBEL_HANDLER(ExRefreshStreams)
  ORBEL_HANDLER(ExRefreshSubchannels)
  ORBEL_HANDLER(ExQueryCurrentPosition)
  ORBEL_HANDLER(ExQueryAttainedPosition)
  ORBEL_HANDLER(ExSeekRequest)
  ORBEL_HANDLER(ExSetUrl)

  std::string name() const override { return "PositioningState"; }
  std::unique_ptr<SessionState> clone() const override;
};

class StreamingState : public SessionState {
 public:
  explicit StreamingState(std::shared_ptr<SessionContext> context)
      : SessionState(std::move(context)) {}
  using SessionState::handle;
  ORBEL_HANDLER(EResetRedirection)
  ORBEL_HANDLER(ExDeliveryModeChange)
  ORBEL_HANDLER(EDispatchFrame)
  ORBEL_HANDLER(ECheckCancelCompletion)
  ORBEL_HANDLER(ENetworkOffPeriod)
  ORBEL_HANDLER(EFragmentTransferFailed)
  ORBEL_HANDLER(EFragmentTransferComplete)
  ORBEL_HANDLER(EPreprocessComplete)
  ORBEL_HANDLER(EFragmentPieceReceived)
  ORBEL_HANDLER(EDocumentTransferFailed)
  ORBEL_HANDLER(EDocumentTransferComplete)
  ORBEL_HANDLER(ETimeoutCheck)
  ORBEL_HANDLER(EReloadPlaylist)
  ORBEL_HANDLER(ETransferRedirected)
  ORBEL_HANDLER(EStartFragmentTransfer)
  ORBEL_HANDLER(EStartDocumentTransfer)
  ORBEL_HANDLER(EEndOfStream)
  ORBEL_HANDLER(EPositionComplete)
  ORBEL_HANDLER(ETuneComplete)
  ORBEL_HANDLER(EProtocolSelectionComplete)
  ORBEL_HANDLER(ECancelAllTransfers)
  ORBEL_HANDLER(ERetrySetUrl)
  ORBEL_HANDLER(ExSetSeekBounds)
  ORBEL_HANDLER(ExGracefulStop)
  ORBEL_HANDLER(ExRefreshStreams)
  ORBEL_HANDLER(ExRefreshSubchannels)
  ORBEL_HANDLER(ExQueryCurrentPosition)
  ORBEL_HANDLER(ExQueryAttainedPosition)
  ORBEL_HANDLER(ExSeekRequest)
  ORBEL_HANDLER(ExSetUrl)

  std::string name() const override { return "StreamingState"; }
  std::unique_ptr<SessionState> clone() const override;
};

class SeekableIdleState : public SessionState {
 public:
  explicit SeekableIdleState(std::shared_ptr<SessionContext> context)
      : SessionState(std::move(context)) {}
  using SessionState::handle;
  ORBEL_HANDLER(EResetRedirection)
  ORBEL_HANDLER(ExDeliveryModeChange)
  ORBEL_HANDLER(EDispatchFrame)
  ORBEL_HANDLER(ECheckCancelCompletion)
  ORBEL_HANDLER(EReloadPlaylist)
  ORBEL_HANDLER(ETransferRedirected)
  ORBEL_HANDLER(EStartFragmentTransfer)
  ORBEL_HANDLER(EStartDocumentTransfer)
  ORBEL_HANDLER(ECancelAllTransfers)
  ORBEL_HANDLER(ERetrySetUrl)
  ORBEL_HANDLER(ExSetSeekBounds)
  ORBEL_HANDLER(ExGracefulStop)
  ORBEL_HANDLER(ExRefreshStreams)
  ORBEL_HANDLER(ExRefreshSubchannels)
  ORBEL_HANDLER(ExQueryCurrentPosition)
  ORBEL_HANDLER(ExQueryAttainedPosition)
  ORBEL_HANDLER(ExSeekRequest)
  ORBEL_HANDLER(ExSetUrl)

  std::string name() const override { return "SeekableIdleState"; }
  std::unique_ptr<SessionState> clone() const override;
};

// What Cancelling and Stopping share: the wait until no slot's transfer runs, polled every
// 100 ms and checked after every transfer event.
class CancellingStateBase : public SessionState {
 public:
  explicit CancellingStateBase(std::shared_ptr<SessionContext> context);
  // The pending poll is dropped with the state.
  ~CancellingStateBase() override;
  using SessionState::handle;
  ORBEL_HANDLER(EResetRedirection)
  ORBEL_HANDLER(ExDeliveryModeChange)
  ORBEL_HANDLER(EDispatchFrame)
  ORBEL_HANDLER(ECheckCancelCompletion)
  ORBEL_HANDLER(ENetworkOffPeriod)
  ORBEL_HANDLER(EFragmentTransferFailed)
  ORBEL_HANDLER(EFragmentTransferComplete)
  ORBEL_HANDLER(EPreprocessComplete)
  ORBEL_HANDLER(EFragmentPieceReceived)
  ORBEL_HANDLER(EDocumentTransferFailed)
  ORBEL_HANDLER(EDocumentTransferComplete)
  ORBEL_HANDLER(ETimeoutCheck)
  ORBEL_HANDLER(EReloadPlaylist)
  ORBEL_HANDLER(ETransferRedirected)
  ORBEL_HANDLER(EStartFragmentTransfer)
  ORBEL_HANDLER(EStartDocumentTransfer)
  ORBEL_HANDLER(EEndOfStream)
  ORBEL_HANDLER(ECancelAllTransfers)
  ORBEL_HANDLER(ERetrySetUrl)
  ORBEL_HANDLER(ExSetSeekBounds)
  ORBEL_HANDLER(ExRefreshStreams)
  ORBEL_HANDLER(ExRefreshSubchannels)
  ORBEL_HANDLER(ExQueryCurrentPosition)
  ORBEL_HANDLER(ExQueryAttainedPosition)
  ORBEL_HANDLER(ExSeekRequest)
  ORBEL_HANDLER(ExSetUrl)

  // Called when no slot has a running transfer: the proposed transition is dropped and the
  // state's own continuation fills `result`.
  virtual void onTransfersFinished(StateTransition& result, StateTransition& proposed) = 0;
  // The completion check after a handler: unchanged while a slot's transfer runs.
  StateTransition& checkTransfers(StateTransition& transition);
  const std::shared_ptr<std::shared_ptr<SessionTask>>& retryTimer() const { return retryTimer_; }

 private:
  void dropRetryTimer();

  std::shared_ptr<std::shared_ptr<SessionTask>> retryTimer_;
};

class CancellingState : public CancellingStateBase {
 public:
  CancellingState(std::shared_ptr<SessionContext> context,
                  std::shared_ptr<ECancelAllTransfers> request);
  using CancellingStateBase::handle;
  ORBEL_HANDLER(EPositionComplete)
  ORBEL_HANDLER(ETuneComplete)
  ORBEL_HANDLER(EProtocolSelectionComplete)
  ORBEL_HANDLER(ExGracefulStop)

  std::string name() const override;
  std::unique_ptr<SessionState> clone() const override;
  void onTransfersFinished(StateTransition& result, StateTransition& proposed) override;
  const std::shared_ptr<ECancelAllTransfers>& request() const { return request_; }

 private:
  std::shared_ptr<ECancelAllTransfers> request_;
};

class StoppingState : public CancellingStateBase {
 public:
  StoppingState(std::shared_ptr<SessionContext> context, std::shared_ptr<ExGracefulStop> request);
  using CancellingStateBase::handle;
  ORBEL_HANDLER(EPositionComplete)
  ORBEL_HANDLER(ETuneComplete)
  ORBEL_HANDLER(EProtocolSelectionComplete)
  ORBEL_HANDLER(ExGracefulStop)

  std::string name() const override;
  std::unique_ptr<SessionState> clone() const override;
  void onTransfersFinished(StateTransition& result, StateTransition& proposed) override;

 private:
  std::shared_ptr<ExGracefulStop> request_;
};

class ReloadState : public SessionState {
 public:
  ReloadState(std::shared_ptr<SessionContext> context, std::unique_ptr<SessionState> returnTo);
  ~ReloadState() override;
  using SessionState::handle;
  ORBEL_HANDLER(EResetRedirection)
  ORBEL_HANDLER(ExDeliveryModeChange)
  ORBEL_HANDLER(EDispatchFrame)
  ORBEL_HANDLER(ECheckCancelCompletion)
  ORBEL_HANDLER(ENetworkOffPeriod)
  ORBEL_HANDLER(EDocumentTransferComplete)
  ORBEL_HANDLER(ETimeoutCheck)
  ORBEL_HANDLER(EReloadPlaylist)
  ORBEL_HANDLER(ETransferRedirected)
  ORBEL_HANDLER(EEndOfStream)
  ORBEL_HANDLER(ERetrySetUrl)
  ORBEL_HANDLER(ExSetSeekBounds)
  ORBEL_HANDLER(ExGracefulStop)
  ORBEL_HANDLER(ExQueryCurrentPosition)
  ORBEL_HANDLER(ExQueryAttainedPosition)
  ORBEL_HANDLER(ExSeekRequest)

  std::string name() const override { return "ReloadState"; }
  std::unique_ptr<SessionState> clone() const override;
  const SessionState* returnTo() const { return returnTo_.get(); }

 private:
  std::unique_ptr<SessionState> returnTo_;
};

#undef ORBEL_HANDLER

}  // namespace orbel::abr
