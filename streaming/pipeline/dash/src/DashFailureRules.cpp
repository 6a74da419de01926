// The DASH stream's failure and retry rules: what a failed transfer leads to and what is raised
// to the status sink.

#include <algorithm>

#include "DashStreamJobs.h"

#include "DashPresentation.h"
#include "pipeline/stream/EndMarker.h"
#include "pipeline/stream/SegmentFailure.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionInterfaces.h"

namespace orbel::abr {

// ---- failure rules ----

DashFailureAction dashFailureAction(const DashFailureInput& in) {
  if (!in.media) return DashFailureAction::kRetry;
  DashFailureAction action = DashFailureAction::kSkip;
  if (in.dynamic && in.status == 404) {
    if (in.trickPlay)
      return in.trickPlayEnabled ? DashFailureAction::kEndPending : DashFailureAction::kEndOfStream;
    action = in.listsNumber || in.listsNext ? DashFailureAction::kSkip
                                            : DashFailureAction::kRefreshAndRetry;
  }
  // In delivery mode 3 a skipped segment is asked for again instead.
  if (action == DashFailureAction::kSkip && in.deliveryMode == 3) return DashFailureAction::kRetry;
  return action;
}

bool dashReportsFailure(int32_t code, bool media, bool dynamic, int32_t result, int32_t status) {
  if ((result == 0 || result == -1) && status > 0 && status < 300) return false;
  if (dynamic) return false;
  if (media && (code == 16 || code == 22 || code == -1)) return false;
  return true;
}

bool DashStream::FailureRules::abandonedBySwitch(int32_t result, int32_t status) {
  // An abort by the client: no HTTP failure of the server's.
  return result == -1 && status < 300 && s_.videoChoice_->bitrateLogic().transferAbandoned();
}

void DashStream::FailureRules::transferFailed(Kind& k, int32_t result, int32_t status) {
  k.bytes.reset();
  const bool media = k.state == RequestState::kMedia;
  if (media && k.kind == kVideo && s_.playMode_ == 0 && !s_.stopped_ &&
      abandonedBySwitch(result, status)) {
    // The bitrate logic stopped the transfer to switch: the same segment from its new choice.
    int32_t window = 0;
    if (s_.manifest_->indexKnown(k.path) && s_.videoChoice_->takeOverBitrateChoice(window))
      s_.videoChoice_->switchVideo(k, s_.bitrateChoice_.key);
    if (k.current >= 0) k.number = k.current + 1;
    s_.walk_->askSegment(k, k.number);
    return;
  }
  const int32_t code = segmentErrorCode(result, status);
  const bool dynamic = s_.isDynamic();
  const bool reported = dashReportsFailure(code, media, dynamic, result, status);
  if (s_.listener_ != nullptr) s_.listener_->segmentFailed(k.kind, code, reported);
  if (s_.stopped_) return;
  if (reported) {
    StatusSink* sink = s_.services_ != nullptr ? s_.services_->statusSink() : nullptr;
    const int32_t answer = sink != nullptr ? sink->reportStatus(code) : 0;
    if (answer != 1) {
      if (s_.streamState_ == 2) sendEndMarker(*s_.deliverySink_);
      s_.stopped_ = true;
      return;
    }
  }
  DashFailureInput in;
  in.media = media;
  in.dynamic = dynamic;
  in.trickPlay = s_.playMode_ == 2;
  in.trickPlayEnabled = s_.listener_ == nullptr || s_.listener_->trickPlayEnabled();
  in.status = status;
  // A segment asked for before the MPD listed it (the number after the newest one listed) is
  // judged by that MPD: a reload that lists it since its request does not make the origin's
  // 404 a missing segment, only one not there yet.
  const bool askedUnlisted = media && dynamic && k.segmentStartMs < 0;
  in.listsNumber = !askedUnlisted && s_.walk_->listed(k, k.number);
  in.listsNext = !askedUnlisted && s_.walk_->listed(k, k.number + 1);
  in.deliveryMode = s_.deliveryMode_;
  if (k.kind == kVideo && media && s_.playMode_ == 0 && s_.manifest_->indexKnown(k.path)) {
    // A failed video segment: the choice again (a lower representation may serve the retry).
    int32_t window = 0;
    if (s_.videoChoice_->takeOverBitrateChoice(window)) {
      s_.videoChoice_->switchVideo(k, s_.bitrateChoice_.key);
      if (k.current >= 0) k.number = k.current + 1;
      in.listsNumber = !askedUnlisted && s_.walk_->listed(k, k.number);
      in.listsNext = !askedUnlisted && s_.walk_->listed(k, k.number + 1);
    }
  }
  switch (dashFailureAction(in)) {
    case DashFailureAction::kSkip:
      if (k.kind == kVideo && s_.playMode_ == 2 && media) {
        // A trick-play segment given up: on to the next one in the direction of play.
        s_.trick_->trickStepOn(k, false);
        return;
      }
      s_.walk_->segmentDone(k, true);
      return;
    case DashFailureAction::kRetry: s_.walk_->askSegment(k, k.number, kDashRetryDelayMs); return;
    case DashFailureAction::kRefreshAndRetry:
      s_.reloadPolicy_->refreshSince(k.requestMs);
      s_.walk_->askSegment(k, k.number, kDashRetryDelayMs);
      return;
    case DashFailureAction::kEndPending: s_.trick_->setEndPending(); return;
    case DashFailureAction::kEndOfStream:
      s_.ended_ = true;
      sendEndMarker(*s_.deliverySink_);
      if (s_.services_ != nullptr) s_.services_->handleEvent(std::make_shared<EEndOfStream>());
      return;
  }
}

}  // namespace orbel::abr
