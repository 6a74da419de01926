#pragma once
// The base of the session's states. Which handler a state runs for an event is one table, the
// transition table (`SessionState::kTransitions`, SessionStateTable.cpp): a row per event in
// dispatch order, a column per state. The handlers several states share live here; a state's
// own handlers live in its class. A handler never changes the state itself: it fills the
// transition it is given. A state's constructor is its entry work.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "session/SessionEventList.h"

namespace orbel::abr {

class DocumentRequester;
class MediaStreamBase;
class SessionAction;
class SessionContext;
class SessionEvent;
class StateTransition;
struct DeferredReplies;
struct RequestDescription;

// The nine states, in the order of the transition table's columns.
enum class SessionStateId : uint8_t {
  kIdle,
  kTuning,
  kCancelling,
  kStopping,
  kReload,
  kPositioning,
  kSeekableIdle,
  kStreaming,
  kShutdown,
};
inline constexpr size_t kSessionStateCount = 9;
#define ORBEL_COUNT_EVENT(Event) +1
inline constexpr size_t kSessionEventCount = 0 ORBEL_SESSION_EVENTS(ORBEL_COUNT_EVENT);
#undef ORBEL_COUNT_EVENT

class SessionState {
 public:
  SessionState(SessionStateId id, std::shared_ptr<SessionContext> context)
      : id_(id), context_(std::move(context)) {}

  // The handler the transition table names for this state and the event.
#define ORBEL_DECLARE_HANDLER(Event) \
  StateTransition& handle(StateTransition& transition, Event& event);
  ORBEL_SESSION_EVENTS(ORBEL_DECLARE_HANDLER)
#undef ORBEL_DECLARE_HANDLER

  virtual ~SessionState() = default;
  virtual std::string name() const = 0;
  virtual std::unique_ptr<SessionState> clone() const = 0;

  SessionStateId id() const { return id_; }
  bool isFinal() const { return id_ == SessionStateId::kShutdown; }
  const std::shared_ptr<SessionContext>& context() const { return context_; }

 protected:
  StateTransition& ignoreEvent(StateTransition& transition);
  // Release the pending queries; unless this state is final, go to shutdown.
  StateTransition& onUnhandledEvent(StateTransition& transition);
  StateTransition& onInvalidEvent(StateTransition& transition);
  void releasePendingQueries();
  // A stop without shutdown ends here: the reply (the position listener, else the ticket and
  // its notification), then the waiter's promise.
  void completeStop(ExGracefulStop& event);

  SessionContext& ctx() const { return *context_; }

  // The handlers several states share. The redirect of the event's URL is forgotten.
  StateTransition& onResetRedirection(StateTransition& transition, EResetRedirection& event);
  // The mode is kept; a media stream is told.
  StateTransition& onDeliveryModeChange(StateTransition& transition, ExDeliveryModeChange& event);
  StateTransition& onDispatchFrame(StateTransition& transition, EDispatchFrame& event);
  StateTransition& onNetworkOffPeriod(StateTransition& transition);
  StateTransition& onSetSeekBounds(StateTransition& transition, ExSetSeekBounds& event);

  // The answers of the two queries in states without a position: empty, at once.
  StateTransition& answerCurrentEmpty(StateTransition& transition, ExQueryCurrentPosition& event);
  StateTransition& answerAttainedEmpty(StateTransition& transition,
                                       ExQueryAttainedPosition& event);
  // Kept for later, or answered empty when one is kept already.
  StateTransition& deferCurrentQuery(StateTransition& transition, ExQueryCurrentPosition& event);
  StateTransition& deferAttainedQuery(StateTransition& transition,
                                      ExQueryAttainedPosition& event);
  // Answered from the media stream; empty without one.
  StateTransition& answerCurrentNow(StateTransition& transition, ExQueryCurrentPosition& event);
  StateTransition& answerAttainedNow(StateTransition& transition, ExQueryAttainedPosition& event);
  // The seek is kept for the positioning to come.
  StateTransition& storeSeek(StateTransition& transition, ExSeekRequest& event);

  // The session's transfers.
  StateTransition& onDocumentFailed(StateTransition& transition, EDocumentTransferFailed& event);
  StateTransition& onDocumentComplete(StateTransition& transition,
                                      EDocumentTransferComplete& event);
  StateTransition& onTimeoutCheck(StateTransition& transition, ETimeoutCheck& event);
  StateTransition& onReloadPlaylist(StateTransition& transition, EReloadPlaylist& event);
  StateTransition& onRedirected(StateTransition& transition, ETransferRedirected& event);
  StateTransition& onStartFragment(StateTransition& transition, EStartFragmentTransfer& event);
  StateTransition& onStartDocument(StateTransition& transition, EStartDocumentTransfer& event);
  // The fragment results until the fragment pipeline takes them: the slot ends its
  // transfer; the pieces go back with the event.
  StateTransition& onFragmentFailed(StateTransition& transition, EFragmentTransferFailed& event);
  StateTransition& onFragmentComplete(StateTransition& transition,
                                      EFragmentTransferComplete& event);
  StateTransition& onPreprocessComplete(StateTransition& transition, EPreprocessComplete& event);
  StateTransition& onFragmentPiece(StateTransition& transition, EFragmentPieceReceived& event);

  // Leaving an active state (Tuning, Reload, Positioning, Streaming).
  StateTransition& enterCancelling(StateTransition& transition, ECancelAllTransfers& event);
  StateTransition& enterStopping(StateTransition& transition, ExGracefulStop& event);
  StateTransition& onRefreshStreams(StateTransition& transition);
  StateTransition& onRefreshSubchannels(StateTransition& transition);
  StateTransition& seekWhileActive(StateTransition& transition, ExSeekRequest& event);
  StateTransition& newUrlWhileActive(StateTransition& transition, ExSetUrl& event);

  // A cancel of everything and then Cancelling with `action`, the request taking `next` and
  // `continuation`.
  void cancelInto(StateTransition& transition, std::shared_ptr<MediaStreamBase> stream,
                  std::unique_ptr<SessionState> next,
                  std::unique_ptr<SessionAction> continuation, bool cancelTransfers,
                  bool ensure);
  // When the URL build cannot be used: every transfer cancelled, the document reloaded with
  // `request` in Reload, and back to a copy of this state.
  void cancelAndReload(StateTransition& transition, const RequestDescription& request,
                       DocumentRequester* requester);
  // A slot's transfer has ended: its time-out check goes, it is inactive and lets the
  // transfer go; its Date text is given.
  std::string endTransfer(int32_t streamId);
  // The replies this state deferred, moved out of the context.
  DeferredReplies takeDeferredReplies();

 private:
  // A cell of the table: one state's handler of one event (an event of the row's class).
  using Handler = StateTransition& (*)(SessionState& state, StateTransition& transition,
                                       SessionEvent& event);
  // A member handler as a cell: `F` of the state's class, with or without the event.
  template <auto F>
  static StateTransition& run(SessionState& state, StateTransition& transition,
                              SessionEvent& event);
  // Cancelling and Stopping: `F`, then the completion check.
  template <auto F>
  static StateTransition& runThenCheck(SessionState& state, StateTransition& transition,
                                       SessionEvent& event);

  static const Handler kTransitions[kSessionEventCount][kSessionStateCount];

  SessionStateId id_;
  std::shared_ptr<SessionContext> context_;
};

}  // namespace orbel::abr
