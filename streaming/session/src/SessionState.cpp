#include "session/SessionState.h"

#include "common/Log.h"
#include "session/MediaStreamBase.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionEvents.h"
#include "session/SessionStates.h"
#include "session/SessionTask.h"
#include "session/StateTransition.h"
#include "session/Transfer.h"

namespace orbel::abr {

namespace {
constexpr const char* kStateLog = "abr.session";
}

StateTransition& SessionState::ignoreEvent(StateTransition& transition) { return transition; }

void SessionState::releasePendingQueries() { context_->completePendingReplies(); }

void SessionState::completeStop(ExGracefulStop& e) {
  if (e.reply) {
    if (e.listener) {
      e.listener->positionReport(e.ticket, SeekReference{});
    } else {
      e.ticket.release(e.notify);
    }
    e.listener.reset();
    e.reply = false;  // the completion target runs once
  }
  // A reply is fulfilled once: a request answered before (or whose promise moved on) stays so.
  try {
    e.completion.set_value();
  } catch (const std::future_error&) {
  }
}

StateTransition& SessionState::onUnhandledEvent(StateTransition& transition) {
  SV_LOG(LOW, kStateLog, "Unhandled event in %s", name().c_str());
  releasePendingQueries();
  if (!isFinal()) transition.set(std::make_unique<ShutdownState>(context_), nullptr);
  return transition;
}

StateTransition& SessionState::onInvalidEvent(StateTransition& transition) {
  SV_LOG(LOW, kStateLog, "Invalid event in %s", name().c_str());
  releasePendingQueries();
  if (!isFinal()) transition.set(std::make_unique<ShutdownState>(context_), nullptr);
  return transition;
}

StateTransition& SessionState::onResetRedirection(StateTransition& transition,
                                                  EResetRedirection& event) {
  context_->addressBuilder.forget(event.address);
  return transition;
}

StateTransition& SessionState::onDeliveryModeChange(StateTransition& transition,
                                                    ExDeliveryModeChange& event) {
  context_->deliveryMode = event.mode;
  if (context_->mediaStream)
    transition.setAction(std::make_unique<DeliveryModeChange>(context_->mediaStream, event.mode));
  return transition;
}

StateTransition& SessionState::onDispatchFrame(StateTransition& transition, EDispatchFrame& event) {
  if (context_->mediaStream)
    transition.setAction(std::make_unique<ADispatchFrame>(context_->mediaStream, event.frame));
  return transition;
}

StateTransition& SessionState::onNetworkOffPeriod(StateTransition& transition) {
  if (context_->mediaStream)
    transition.setAction(std::make_unique<NetworkOffPeriod>(context_->mediaStream));
  return transition;
}

StateTransition& SessionState::onSetSeekBounds(StateTransition& transition,
                                               ExSetSeekBounds& event) {
  context_->times[0] = event.lower;
  context_->times[1] = event.upper;
  return transition;
}

StateTransition& SessionState::answerCurrentEmpty(StateTransition& transition,
                                                  ExQueryCurrentPosition& event) {
  event.answer.set_value(CurrentPositionAnswer{event.kind, 0, false});
  return transition;
}

StateTransition& SessionState::answerAttainedEmpty(StateTransition& transition,
                                                   ExQueryAttainedPosition& event) {
  event.answer.set_value(AttainedPositionAnswer{});
  return transition;
}

StateTransition& SessionState::deferCurrentQuery(StateTransition& transition,
                                                 ExQueryCurrentPosition& event) {
  SessionContext& c = *context_;
  if (c.pendingCurrent) return answerCurrentEmpty(transition, event);
  c.pendingCurrentKind = event.kind;
  c.pendingCurrent = std::make_unique<std::promise<CurrentPositionAnswer>>(std::move(event.answer));
  return transition;
}

StateTransition& SessionState::deferAttainedQuery(StateTransition& transition,
                                                  ExQueryAttainedPosition& event) {
  SessionContext& c = *context_;
  if (c.pendingAttained) return answerAttainedEmpty(transition, event);
  c.pendingAttained =
      std::make_unique<std::promise<AttainedPositionAnswer>>(std::move(event.answer));
  return transition;
}

StateTransition& SessionState::answerCurrentNow(StateTransition& transition,
                                                ExQueryCurrentPosition& event) {
  const auto& stream = context_->mediaStream;
  if (!stream) return answerCurrentEmpty(transition, event);
  event.answer.set_value(CurrentPositionAnswer{event.kind, stream->queryPosition(event.kind), true});
  return transition;
}

StateTransition& SessionState::answerAttainedNow(StateTransition& transition,
                                                 ExQueryAttainedPosition& event) {
  const auto& stream = context_->mediaStream;
  if (!stream) return answerAttainedEmpty(transition, event);
  int32_t first = 0;
  int32_t second = 0;
  const int32_t result = stream->positionState(first, second);
  event.answer.set_value(AttainedPositionAnswer{{first, result, second}, true});
  return transition;
}

StateTransition& SessionState::storeSeek(StateTransition& transition, ExSeekRequest& event) {
  context_->pendingSeek = std::make_shared<ExSeekRequest>(event);
  return transition;
}

DeferredReplies SessionState::takeDeferredReplies() {
  SessionContext& c = *context_;
  DeferredReplies replies;
  replies.attained = std::move(c.pendingAttained);
  if (c.pendingCurrent) {
    replies.currentKind = c.pendingCurrentKind;
    replies.current = std::move(c.pendingCurrent);
  }
  return replies;
}

std::string SessionState::endTransfer(int32_t streamId) {
  StreamRecord& slot = context_->slot(streamId);
  slot.active = false;
  if (slot.timeoutTimer) slot.timeoutTimer->cancel();
  std::string date;
  if (slot.transfer) date = slot.transfer->responseDate();
  slot.transfer.reset();
  return date;
}

// ---- the session's transfers ----

StateTransition& SessionState::onDocumentFailed(StateTransition& transition,
                                                EDocumentTransferFailed& event) {
  endTransfer(static_cast<int32_t>(event.transferId));
  if (event.status >= 500) context_->addressBuilder.clear();
  transition.setAction(std::make_unique<DocumentTransferFailed>(
      event.request.currentAddress, event.result, event.status, event.requestValue,
      event.requestContext));
  return transition;
}

StateTransition& SessionState::onDocumentComplete(StateTransition& transition,
                                                  EDocumentTransferComplete& event) {
  std::string date = endTransfer(static_cast<int32_t>(event.transferId));
  // Later addresses follow where this document was found.
  context_->addressBuilder.remember(event.request.builtAddress, event.request.currentAddress);
  transition.setAction(std::make_unique<DocumentTransferComplete>(
      event.request.currentAddress, std::move(event.body), event.requestValue,
      event.requestContext, std::move(date)));
  return transition;
}

StateTransition& SessionState::onTimeoutCheck(StateTransition& transition, ETimeoutCheck& event) {
  StreamRecord& slot = context_->slot(event.streamId);
  if (slot.active) transition.setAction(std::make_unique<CheckTimeout>(event.streamId, &slot));
  return transition;
}

namespace {
// The location of a document request: the event's own, or its URL text and the address the
// manifest wrote.
SegmentLocation documentLocation(const SegmentLocation& location, const DocumentRequest& request) {
  if (!location.url.empty()) return location;
  return SegmentLocation(request.text, request.pairSecond);
}
}  // namespace

StateTransition& SessionState::onReloadPlaylist(StateTransition& transition,
                                                EReloadPlaylist& event) {
  RequestDescription request;
  // Whatever the build answers (with the identity map it is always ready), the reload runs.
  context_->addressBuilder.prepare(documentLocation(event.location, event.request),
                                   event.request.pairFirst, true, request);
  transition.setAction(
      std::make_unique<Reload>(request, &context_->slot(event.streamId), event.requester));
  return transition;
}

StateTransition& SessionState::onRedirected(StateTransition& transition,
                                            ETransferRedirected& event) {
  if (event.transfer && context_->addressBuilder.redirect(event.transfer->request(), event.address)) {
    transition.setAction(std::make_unique<FollowRedirect>(event.transfer));
    return transition;
  }
  StreamRecord& slot = context_->slot(static_cast<int32_t>(event.transferId));
  if (slot.timeoutTimer) slot.timeoutTimer->cancel();
  slot.timeoutTimer.reset();
  transition.setAction(std::make_unique<RedirectionFailure>(event.transfer));
  return transition;
}

StateTransition& SessionState::onStartFragment(StateTransition& transition,
                                               EStartFragmentTransfer& event) {
  SessionContext& c = *context_;
  RequestDescription request;
  const int32_t answer = c.addressBuilder.prepare(event.location, event.address, false, request);
  if (answer == static_cast<int32_t>(PrepareResult::kUsable)) {
    DownloadFragment::Fields f;
    f.request = request;
    f.slot = &c.slot(event.streamId);
    f.defaultSlot = event.streamId == 0;
    f.requester = event.requester;
    f.fragment = event.fragment;
    f.observer = c.parts.throughput;
    f.seekValue = static_cast<uint64_t>(static_cast<uint32_t>(c.seekReference.value)) |
                  (static_cast<uint64_t>(static_cast<uint32_t>(c.seekReference.kind)) << 32);
    f.fragmentParameter =
        c.mediaStream ? static_cast<uint32_t>(c.mediaStream->minimumFrameInterval()) : 0;
    transition.setAction(std::make_unique<DownloadFragment>(std::move(f)));
    return transition;
  }
  DocumentRequester* requester = c.mediaStream ? c.mediaStream->reloadRequester() : nullptr;
  if (answer == static_cast<int32_t>(PrepareResult::kNotReady)) {
    releasePendingQueries();
    cancelAndReload(transition, request, requester);
    c.addressBuilder.setStrategy(0);
  } else {
    c.addressBuilder.clear();
    cancelAndReload(transition, request, requester);
  }
  return transition;
}

StateTransition& SessionState::onStartDocument(StateTransition& transition,
                                               EStartDocumentTransfer& event) {
  SessionContext& c = *context_;
  RequestDescription request;
  const int32_t answer = c.addressBuilder.prepare(documentLocation(event.location, event.request),
                                                  event.request.pairFirst, true, request);
  if (answer == static_cast<int32_t>(PrepareResult::kUsable)) {
    transition.setAction(
        std::make_unique<DownloadDocument>(request, &c.slot(event.streamId), event.requester,
                                           c.parts.documentBodyLimit));
  } else if (answer == static_cast<int32_t>(PrepareResult::kNotReady)) {
    releasePendingQueries();
    cancelAndReload(transition, request, event.requester);
    c.addressBuilder.setStrategy(0);
  } else {
    c.addressBuilder.clear();
    cancelAndReload(transition, request, event.requester);
  }
  return transition;
}

// The fragment events (completion, failure, preprocessing, shares) are the fragment pipeline's
// (FragmentPipeline.cpp).

// ---- leaving an active state ----

void SessionState::cancelInto(StateTransition& transition, std::shared_ptr<MediaStreamBase> stream,
                              std::unique_ptr<SessionState> next,
                              std::unique_ptr<SessionAction> continuation, bool cancelTransfers,
                              bool ensure) {
  SessionContext& c = *context_;
  auto request = std::make_shared<ECancelAllTransfers>();
  // The request keeps the stream alive until the transfers reporting to it have ended.
  request->stream = stream;
  request->nextState = std::move(next);
  request->action = std::move(continuation);
  if (cancelTransfers) c.cancelAllTransfers();
  std::unique_ptr<SessionAction> action;
  if (ensure) {
    action = std::make_unique<AEnsureCancelled>(std::move(stream));
  } else {
    action = std::make_unique<InitialCancel>(std::move(stream));
  }
  transition.set(std::make_unique<CancellingState>(context_, std::move(request)), std::move(action));
}

void SessionState::cancelAndReload(StateTransition& transition, const RequestDescription& request,
                                   DocumentRequester* requester) {
  SessionContext& c = *context_;
  std::shared_ptr<MediaStreamBase> stream = c.mediaStream;
  cancelInto(transition, std::move(stream), std::make_unique<ReloadState>(context_, clone()),
             std::make_unique<Reload>(request, &c.slot(0), requester), true, true);
}

StateTransition& SessionState::enterCancelling(StateTransition& transition,
                                               ECancelAllTransfers& event) {
  SessionContext& c = *context_;
  std::shared_ptr<MediaStreamBase> stream = c.mediaStream;
  if (stream) stream->stop();
  c.cancelAllTransfers();
  releasePendingQueries();
  auto request = std::make_shared<ECancelAllTransfers>();
  request->stream = event.stream;
  request->nextState = std::move(event.nextState);
  request->action = std::move(event.action);
  transition.set(std::make_unique<CancellingState>(context_, std::move(request)),
                 std::make_unique<InitialCancel>(stream));
  return transition;
}

StateTransition& SessionState::enterStopping(StateTransition& transition, ExGracefulStop& event) {
  SessionContext& c = *context_;
  std::shared_ptr<MediaStreamBase> stream = c.mediaStream;
  if (stream) stream->stop();
  c.cancelAllTransfers();
  releasePendingQueries();
  event.stream = stream;
  transition.set(std::make_unique<StoppingState>(context_, ExGracefulStop::takeFrom(event)),
                 std::make_unique<InitialCancel>(stream));
  return transition;
}

StateTransition& SessionState::onRefreshStreams(StateTransition& transition) {
  SessionContext& c = *context_;
  const std::shared_ptr<MediaStreamBase>& stream = c.mediaStream;
  const int32_t changed = stream ? stream->refreshTracks() : 0;
  if ((changed & 2) == 0 && stream && stream->streamState() == 2) {
    // Only the subtitles changed while streaming: their transfer restarts with the new choice.
    if ((changed & 1) != 0) {
      StreamRecord& subtitles = c.slot(2);
      if (subtitles.active && subtitles.channel) subtitles.channel->cancel();
      // The stream's check needs the time, which the action has.
      transition.setAction(std::make_unique<SubtitleCheck>(stream));
    }
    return transition;
  }
  if (!c.pendingSeek) {
    auto seek = std::make_shared<ExSeekRequest>();
    seek->mode = 2;
    seek->reference = c.seekReference;
    c.pendingSeek = std::move(seek);
  }
  std::shared_ptr<MediaStreamBase> kept = stream;
  cancelInto(transition, kept, std::make_unique<TuningState>(context_),
             std::make_unique<RestartPositioning>(kept, c.pendingSeek->keepOutput), true, true);
  return transition;
}

StateTransition& SessionState::onRefreshSubchannels(StateTransition& transition) {
  if (context_->mediaStream)
    transition.setAction(std::make_unique<RefreshSubchannels>(context_->mediaStream));
  return transition;
}

StateTransition& SessionState::seekWhileActive(StateTransition& transition, ExSeekRequest& event) {
  SessionContext& c = *context_;
  c.pendingSeek = std::make_shared<ExSeekRequest>(event);
  std::shared_ptr<MediaStreamBase> stream = c.mediaStream;
  cancelInto(transition, stream, std::make_unique<TuningState>(context_),
             std::make_unique<RestartPositioning>(stream, event.keepOutput), true, true);
  return transition;
}

StateTransition& SessionState::newUrlWhileActive(StateTransition& transition, ExSetUrl& event) {
  SessionContext& c = *context_;
  std::shared_ptr<MediaStreamBase> stream = c.mediaStream;
  if (stream) stream->stop();
  releasePendingQueries();
  // The Idle state made here already lets the session's stream go; the request holds it.
  auto idle = std::make_unique<IdleState>(context_);
  cancelInto(transition, std::move(stream), std::move(idle),
             std::make_unique<ReQueueSetUrl>(event), false, false);
  return transition;
}

}  // namespace orbel::abr
