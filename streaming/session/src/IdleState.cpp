#include "common/Log.h"
#include "session/MediaStreamBase.h"
#include "session/RateController.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

namespace {
constexpr int32_t kRetryDelayMs = 250;
}

IdleState::IdleState(std::shared_ptr<SessionContext> context)
    : SessionState(SessionStateId::kIdle, std::move(context)) {
  SessionContext& c = *this->context();
  c.mediaStream.reset();
  c.addressBuilder.setStrategy(c.parts.host != nullptr ? c.parts.host->strategyKind() : 0);
}

std::unique_ptr<SessionState> IdleState::clone() const {
  return std::make_unique<IdleState>(context());
}

StateTransition& IdleState::continueCancel(StateTransition& t, ECancelAllTransfers& e) {
  releasePendingQueries();
  t.set(std::move(e.nextState), std::move(e.action));
  return t;
}

StateTransition& IdleState::onStop(StateTransition& t, ExGracefulStop& e) {
  if (e.shutdown) {
    releasePendingQueries();
    t.set(std::make_unique<ShutdownState>(context()),
          std::make_unique<QueueStop>(ExGracefulStop::takeFrom(e)));
    return t;
  }
  completeStop(e);
  e.stream.reset();
  releasePendingQueries();
  return t;
}

StateTransition& IdleState::onSeek(StateTransition& t, ExSeekRequest& e) {
  SessionContext& c = *context();
  c.pendingSeek = std::make_shared<ExSeekRequest>(e);
  if (!c.manifestAddress.empty()) {
    StateTransition tuned;
    tune(tuned);
    t.assign(tuned);
  }
  return t;
}

StateTransition& IdleState::onSetUrl(StateTransition& t, ExSetUrl& e) {
  SessionContext& c = *context();
  if (e.queryOnly != 1 && c.parts.rateController != nullptr)
    c.parts.rateController->markTuneStart();
  c.pendingSeek.reset();
  c.manifestAddress = e.address;
  c.queryOnly = e.queryOnly == 1;
  return tune(t);
}

StateTransition& IdleState::tune(StateTransition& transition) {
  StateTransition t;
  SessionContext& c = *context();
  const SegmentLocation location(c.manifestAddress, std::string());
  RequestDescription description;
  const int32_t answer = c.addressBuilder.prepare(location, std::string(), true, description);
  switch (answer) {
    case static_cast<int32_t>(PrepareResult::kNotReady):
      SV_LOG(LOW, "abr.session", "UrlBuilder not ready");
      t.setAction(std::make_unique<RetrySetUrl>(kRetryDelayMs));
      break;
    case static_cast<int32_t>(PrepareResult::kUsable): {
      // The tune's documents use the video slot (stream id 0).
      auto tuning = std::make_unique<TuningState>(context());
      auto download = std::make_unique<DownloadForTune>(description, tuning->selectorHolder(),
                                                        &c.slot(0), c.parts.streams,
                                                        c.parts.documentBodyLimit);
      t.set(std::move(tuning), std::move(download));
      break;
    }
    case static_cast<int32_t>(PrepareResult::kClearAndRetry):
      c.addressBuilder.clear();
      t.setAction(std::make_unique<RetrySetUrl>(0));
      break;
    default: break;
  }
  transition.assign(t);
  return transition;
}

}  // namespace orbel::abr
