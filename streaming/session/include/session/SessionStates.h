#pragma once
// The nine states of the session. Idle: nothing loaded (every session starts here). Tuning:
// the manifest downloads, the protocol is chosen and the media stream tunes. Positioning and
// Streaming: the stream finds its start and plays. SeekableIdle: after the end or a query-only
// tune, with the stream kept. Cancelling and Stopping wait until no slot's transfer runs and
// then continue (Stopping to Shutdown, Idle or SeekableIdle). Reload waits for a reloaded
// document and returns to the state it remembers. Shutdown is final. Which state handles
// which event is the transition table (SessionStateTable.cpp); an event a state does not
// expect shuts the session down. A state's own handlers are private: the table names them.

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

class IdleState : public SessionState {
 public:
  // Entry: the media stream goes, the redirect map is made anew.
  explicit IdleState(std::shared_ptr<SessionContext> context);

  std::string name() const override { return "IdleState"; }
  std::unique_ptr<SessionState> clone() const override;

  // The tune start: the manifest request; tuning when it is usable, a retry when not yet.
  StateTransition& tune(StateTransition& transition);

 private:
  friend class SessionState;
  StateTransition& continueCancel(StateTransition& t, ECancelAllTransfers& e);
  StateTransition& onStop(StateTransition& t, ExGracefulStop& e);
  StateTransition& onSeek(StateTransition& t, ExSeekRequest& e);
  StateTransition& onSetUrl(StateTransition& t, ExSetUrl& e);
};

class ShutdownState : public SessionState {
 public:
  explicit ShutdownState(std::shared_ptr<SessionContext> context)
      : SessionState(SessionStateId::kShutdown, std::move(context)) {}

  std::string name() const override { return "ShutdownState"; }
  std::unique_ptr<SessionState> clone() const override;

 private:
  friend class SessionState;
  StateTransition& onStop(StateTransition& t, ExGracefulStop& e);
};

class TuningState : public SessionState {
 public:
  explicit TuningState(std::shared_ptr<SessionContext> context);
  ~TuningState() override;

  std::string name() const override { return "TuningState"; }
  // The copy keeps the media stream, not the selector.
  std::unique_ptr<SessionState> clone() const override;
  const std::shared_ptr<SelectorHolder>& selectorHolder() const { return selector_; }
  const std::shared_ptr<MediaStreamBase>& stream() const { return stream_; }

 private:
  friend class SessionState;
  StateTransition& onManifestFailed(StateTransition& t, EDocumentTransferFailed& e);
  StateTransition& onManifestComplete(StateTransition& t, EDocumentTransferComplete& e);
  StateTransition& onTuneComplete(StateTransition& t, ETuneComplete& e);
  StateTransition& onProtocolSelected(StateTransition& t, EProtocolSelectionComplete& e);

  std::shared_ptr<SelectorHolder> selector_;
  std::shared_ptr<MediaStreamBase> stream_;
};

class PositioningState : public SessionState {
 public:
  explicit PositioningState(std::shared_ptr<SessionContext> context)
      : SessionState(SessionStateId::kPositioning, std::move(context)) {}

  std::string name() const override { return "PositioningState"; }
  std::unique_ptr<SessionState> clone() const override;

 private:
  friend class SessionState;
  StateTransition& onDocumentFailedWhilePositioning(StateTransition& t,
                                                    EDocumentTransferFailed& e);
  StateTransition& onPositionComplete(StateTransition& t, EPositionComplete& e);
};

class StreamingState : public SessionState {
 public:
  explicit StreamingState(std::shared_ptr<SessionContext> context)
      : SessionState(SessionStateId::kStreaming, std::move(context)) {}

  std::string name() const override { return "StreamingState"; }
  std::unique_ptr<SessionState> clone() const override;

 private:
  friend class SessionState;
  StateTransition& onEndOfStream(StateTransition& t);
};

class SeekableIdleState : public SessionState {
 public:
  explicit SeekableIdleState(std::shared_ptr<SessionContext> context)
      : SessionState(SessionStateId::kSeekableIdle, std::move(context)) {}

  std::string name() const override { return "SeekableIdleState"; }
  std::unique_ptr<SessionState> clone() const override;

 private:
  friend class SessionState;
  StateTransition& continueCancel(StateTransition& t, ECancelAllTransfers& e);
  StateTransition& onStop(StateTransition& t, ExGracefulStop& e);
  StateTransition& onSeek(StateTransition& t, ExSeekRequest& e);
  StateTransition& onSetUrl(StateTransition& t, ExSetUrl& e);
};

// What Cancelling and Stopping share: the wait until no slot's transfer runs, polled every
// 100 ms and checked after every transfer event.
class CancellingStateBase : public SessionState {
 public:
  CancellingStateBase(SessionStateId id, std::shared_ptr<SessionContext> context);
  // The pending poll is dropped with the state.
  ~CancellingStateBase() override;

  // Called when no slot has a running transfer: the proposed transition is dropped and the
  // state's own continuation fills `result`.
  virtual void onTransfersFinished(StateTransition& result, StateTransition& proposed) = 0;
  // The completion check after a handler: unchanged while a slot's transfer runs.
  StateTransition& checkTransfers(StateTransition& transition);
  const std::shared_ptr<std::shared_ptr<SessionTask>>& retryTimer() const { return retryTimer_; }

 private:
  friend class SessionState;
  StateTransition& dropRedirect(StateTransition& t, ETransferRedirected& e);
  StateTransition& pollCancel(StateTransition& t, ECancelAllTransfers& e);
  void dropRetryTimer();

  std::shared_ptr<std::shared_ptr<SessionTask>> retryTimer_;
};

class CancellingState : public CancellingStateBase {
 public:
  CancellingState(std::shared_ptr<SessionContext> context,
                  std::shared_ptr<ECancelAllTransfers> request);

  std::string name() const override;
  std::unique_ptr<SessionState> clone() const override;
  void onTransfersFinished(StateTransition& result, StateTransition& proposed) override;
  const std::shared_ptr<ECancelAllTransfers>& request() const { return request_; }

 private:
  friend class SessionState;
  StateTransition& onStop(StateTransition& t, ExGracefulStop& e);

  std::shared_ptr<ECancelAllTransfers> request_;
};

class StoppingState : public CancellingStateBase {
 public:
  StoppingState(std::shared_ptr<SessionContext> context, std::shared_ptr<ExGracefulStop> request);

  std::string name() const override;
  std::unique_ptr<SessionState> clone() const override;
  void onTransfersFinished(StateTransition& result, StateTransition& proposed) override;

 private:
  friend class SessionState;
  StateTransition& replaceStop(StateTransition& t, ExGracefulStop& e);

  std::shared_ptr<ExGracefulStop> request_;
};

class ReloadState : public SessionState {
 public:
  ReloadState(std::shared_ptr<SessionContext> context, std::unique_ptr<SessionState> returnTo);
  ~ReloadState() override;

  std::string name() const override { return "ReloadState"; }
  std::unique_ptr<SessionState> clone() const override;
  const SessionState* returnTo() const { return returnTo_.get(); }

 private:
  friend class SessionState;
  StateTransition& onReloadedDocument(StateTransition& t, EDocumentTransferComplete& e);

  std::unique_ptr<SessionState> returnTo_;
};

}  // namespace orbel::abr
