// The HLS stream's failure and retry rules: a failed segment retried, passed over or
// reported; a transfer the bitrate logic abandoned asked for again from its choice; a kind
// that cannot go on (bad media, fragmented MP4 in a transport-stream session) ended or the
// stream stopped on the element's answer.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"

#include "pipeline/DownloadedFragment.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "parsers/ts/TsFields.h"

#include "session/SessionEventQueue.h"
#include "session/SessionInterfaces.h"
#include "session/SessionTask.h"

namespace orbel::abr {

using namespace hlsstream;

namespace {

// A failed segment is tried three times, each after 500 ms.
constexpr int32_t kMaxSegmentAttempts = 3;
constexpr int32_t kRetryDelayMs = 500;

}  // namespace

void HlsFailureRules::onTransferFailed(const TransferReport*, int32_t code, uint32_t, int32_t status,
                                 int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && !track->carried && track->inFlight >= 0)
    segmentFailed(*track, code, status);
}

bool HlsFailureRules::retryAbandoned(Track& track, int32_t result, int32_t status) {
  // An abort by the client (no failure of the server's) that the bitrate logic asked for.
  if (track.kind != 1 || track.carried || result != -1 || status >= 300 || playMode_ == 2 ||
      iframeMode_ || stopped_ || !bitrateLogic().transferAbandoned())
    return false;
  // The same segment from the logic's choice now, at once.
  switchVariant(track, chooseVariant(false));
  track.current = track.inFlight;
  track.holdNumber = true;
  if (track.pendingUrl.empty()) track.state = TrackState::kExplicit;
  track.attempts = 0;
  fetchNext(track);
  return true;
}

void HlsFailureRules::refuseUnreadableRange(Track& track) {
  track.inFlight = -1;
  track.fetchingInit = false;
  if (consumer_ != nullptr) consumer_->segmentFailed(track.kind, kBadMediaCode, true);
  endKindOnStatus(track, kBadMediaCode);
}

bool HlsFailureRules::countPassedOver(Track& track) {
  if (playMode_ != 0 || !track.passedOver.passedOver()) return !stopped_;
  if (consumer_ != nullptr) consumer_->segmentFailed(track.kind, kBadMediaCode, true);
  StatusSink* sink = services_ != nullptr ? services_->statusSink() : nullptr;
  const int32_t answer = sink != nullptr ? sink->reportStatus(kBadMediaCode) : 0;
  if (answer != 1) stopStreaming();
  return !stopped_;
}

void HlsFailureRules::segmentFailed(Track& track, int32_t result, int32_t status) {
  if (track.retired) return;
  if (retryAbandoned(track, result, status)) return;
  const int32_t code = segmentErrorCode(result, status);
  mediaGroups_.addFailure(track.url);
  const bool reported = reportsSegmentFailure(code, false, false);
  if (consumer_ != nullptr) consumer_->segmentFailed(track.kind, code, reported);
  if (stopped_) return;
  if (reported) {
    // The element decides: 1 goes on with the next segment, anything else stops the stream.
    StatusSink* sink = services_ != nullptr ? services_->statusSink() : nullptr;
    const int32_t answer = sink != nullptr ? sink->reportStatus(code) : 0;
    if (answer != 1) {
      stopped_ = true;
      return;
    }
    track.current = track.inFlight;
    track.state = TrackState::kContinue;
    track.attempts = 0;
    fetchNext(track, kRetryDelayMs);
    return;
  }
  if (++track.attempts >= kMaxSegmentAttempts) {
    // Retried silently as often as it may be: the segment is passed over.
    track.current = track.inFlight;
    track.state = TrackState::kContinue;
    track.attempts = 0;
    if (!countPassedOver(track)) return;
  } else {
    // The same segment again, its number given explicitly.
    track.state = TrackState::kExplicit;
    track.current = track.inFlight;
  }
  fetchNext(track, kRetryDelayMs);
}

namespace {
// A transport stream's initialisation section is packets (its PAT and PMT); anything else
// under an EXT-X-MAP is the ISO base media file of fragmented MP4.
bool isMp4Section(const std::vector<uint8_t>* init) {
  return init != nullptr && !init->empty() && init->front() != tsfields::kSyncByte;
}
}  // namespace

int32_t HlsFailureRules::formatOf(const Track& track) const {
  const int32_t byName = segmentFormatFor(track.kind, track.segmentUri);
  const bool underLoadedSection = !track.initUri.empty() && track.initUri == track.initLoaded;
  if (byName != 1 && track.kind != 2 && underLoadedSection && isMp4Section(track.initBytes.get()))
    return 1;
  return byName;
}

bool HlsFailureRules::fragmentedMp4InTsSession(const Track& track,
                                         const std::vector<uint8_t>* init) const {
  if (!transportStreamSession_ || track.kind == 2) return false;
  return formatOf(track) == 1 || isMp4Section(init);
}

void HlsFailureRules::refuseFragmentedMp4(Track& track, const std::string& uri) {
  track.inFlight = -1;
  track.fetchingInit = false;
  track.dropData();
  if (consumer_ != nullptr) consumer_->fragmentedMp4Refused(track.kind, uri);
  // The code of an unsupported media type: the session cannot read these segments, however
  // often they are fetched.
  constexpr int32_t kUnsupportedMedia = 5;
  endKindOnStatus(track, kUnsupportedMedia);
}

void HlsFailureRules::endKindOnStatus(Track& track, int32_t code) {
  StatusSink* sink = services_ != nullptr ? services_->statusSink() : nullptr;
  const int32_t answer = sink != nullptr ? sink->reportStatus(code) : 0;
  if (stopped_) return;
  if (answer == 1) {
    // Going on: the kind has nothing more to deliver, so it ends here.
    markEnded(track);
    endIfDone();
    return;
  }
  stopStreaming();
}

void HlsFailureRules::stopStreaming() {
  stopped_ = true;
  for (auto& t : tracks_)
    if (t->timer) t->timer->cancel();
  if (offPeriodTimer_) offPeriodTimer_->cancel();
}

}  // namespace orbel::abr
