#include "session/MediaStreamBase.h"
#include "session/ProtocolSelector.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

namespace {

int32_t httpStatusCode(int32_t status, int32_t notFound) {
  if (status < 300) return 2;
  if (status < 400) return 4;
  switch (status) {
    case 401:
    case 403: return 19;
    case 404: return notFound;
    case 407: return 18;
    case 408: return 2;
    case 414:
    case 415: return 5;
    case 504: return 2;
    default: return 4;
  }
}

int32_t failureCode(int32_t result, int32_t status, int32_t notFound) {
  switch (result) {
    case -5: return 18;
    case -4: return 5;
    case -3:
    case -2: return 3;
    case -1: return httpStatusCode(status, notFound);
    default: return -1;
  }
}

}  // namespace

int32_t tuningStatusCode(int32_t result, int32_t httpStatus) {
  return failureCode(result, httpStatus, 4);
}

int32_t positioningStatusCode(int32_t result, int32_t httpStatus) {
  return failureCode(result, httpStatus, 11);
}

TuningState::TuningState(std::shared_ptr<SessionContext> context)
    : SessionState(SessionStateId::kTuning, std::move(context)), selector_(std::make_shared<SelectorHolder>()) {}

TuningState::~TuningState() = default;

std::unique_ptr<SessionState> TuningState::clone() const {
  auto copy = std::make_unique<TuningState>(context());
  copy->stream_ = stream_;
  return copy;
}

// The manifest did not come; back to Idle with the tuning map's status.
StateTransition& TuningState::onManifestFailed(StateTransition& t, EDocumentTransferFailed& e) {
  SessionContext& c = ctx();
  endTransfer(static_cast<int32_t>(e.transferId));
  if (e.status >= 500) c.addressBuilder.clear();
  auto failed = std::make_unique<TuningFailed>(c.manifestAddress, tuningStatusCode(e.result, e.status),
                                               takeDeferredReplies());
  t.set(std::make_unique<IdleState>(context()), std::move(failed));
  return t;
}

// The manifest is in; the protocol selector builds the media stream from it.
StateTransition& TuningState::onManifestComplete(StateTransition& t,
                                                 EDocumentTransferComplete& e) {
  std::string date = endTransfer(static_cast<int32_t>(e.transferId));
  t.setAction(std::make_unique<ProtocolSelection>(e.request.currentAddress, std::move(e.body),
                                                  std::move(selector_->selector), std::move(date),
                                                  e.resourceLength));
  return t;
}

// Tune complete: the stream's tune is through.
StateTransition& TuningState::onTuneComplete(StateTransition& t, ETuneComplete& e) {
  SessionContext& c = ctx();
  stream_.reset();
  if (!e.success) {
    t.set(std::make_unique<IdleState>(context()),
          std::make_unique<TuningFailed>(c.manifestAddress, 11, takeDeferredReplies()));
    return t;
  }
  if (c.queryOnly) {
    releasePendingQueries();
    c.queryOnly = false;
    c.mediaStream = e.stream;
    t.set(std::make_unique<SeekableIdleState>(context()), std::make_unique<ARaiseStatus>(27));
    return t;
  }
  c.mediaStream = e.stream;
  // The stored seek, or for this tune only a default one (no target, normal speed).
  ExSeekRequest fallback;
  const ExSeekRequest& seek = c.pendingSeek ? *c.pendingSeek : fallback;
  c.seekReference = seek.reference;
  PositionTarget target;
  target.targetTime = seek.targetTime;
  target.offsetMs = seek.position;
  target.mode = seek.mode;
  target.keepOutput = seek.keepOutput;
  target.speed = seek.reference;
  target.lower = c.times[0];
  target.upper = c.times[1];
  t.set(std::make_unique<PositioningState>(context()),
        std::make_unique<Position>(c.mediaStream, target));
  return t;
}

// Protocol selected: a media stream was built (or none could be).
StateTransition& TuningState::onProtocolSelected(StateTransition& t,
                                                 EProtocolSelectionComplete& e) {
  SessionContext& c = ctx();
  if (!e.success || !e.stream) {
    t.set(std::make_unique<IdleState>(context()),
          std::make_unique<TuningFailed>(c.manifestAddress, 5, takeDeferredReplies()));
    return t;
  }
  stream_ = e.stream;
  c.mediaStream = e.stream;
  t.setAction(std::make_unique<Tune>(e.stream, c.deliveryMode));
  return t;
}

}  // namespace orbel::abr
