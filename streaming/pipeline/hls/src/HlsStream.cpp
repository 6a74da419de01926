// The HLS media stream: its tune, positions and stop, its tracks by kind, and the calls of
// the shared base routed to the current track of each kind. The jobs of the stream live in
// files of their own (HlsSegmentWalk, HlsPlaylistReloads, HlsFailureRules, HlsVariantChoice,
// HlsGrouping, HlsTrickPlay, HlsTransportStreamFile, HlsPositions).

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"
#include "hls/HlsOfferedVariants.h"

#include <algorithm>

#include "pipeline/DeliverySink.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/handlers/SegmentHandler.h"

#include "session/SessionEventQueue.h"
#include "session/SessionTask.h"

namespace orbel::abr {

using namespace hlsstream;

HlsStream::HlsStream(const MediaStreamRequest& request, HlsSegmentConsumer* consumer,
                     RenditionListener* renditions, DeliverySink* delivery)
    : HlsTrickPlay(request, consumer, renditions, delivery) {}

HlsStream::~HlsStream() {
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  if (dispatchTimer_) dispatchTimer_->cancel();
  for (auto& track : tracks_)
    if (track->timer) track->timer->cancel();
  aligner_.reset();
  streamBuffer().release();
}

int32_t HlsStream::open(uint32_t timeMs) {
  tuneTime_ = static_cast<int32_t>(timeMs);
  master_ = std::make_unique<HlsManifest>(directoryOf(documentUrl_), fileOf(documentUrl_));
  if (!master_->load(body_.data(), body_.size(), documentUrl_, "", "")) return 0;
  if (master_->variants().empty()) return 0;
  master_->setIFrameMode(false);
  iframeMode_ = false;
  readPresentation();
  chooseMainVariant();
  // The first choice is the bitrate logic's (the session's rate controller picks by its start
  // rule; the stream's own selector starts on the first variant the listener allows).
  logicKeys_.clear();
  takeChoice(chooseVariant(true));
  tuneBodyUnread_ = true;
  return 2;
}

int32_t HlsStream::reload(uint32_t) {
  if (mainUrl_.empty()) return 0;
  refreshTracks();
  return 3;
}

int32_t HlsStream::refreshTracks() {
  if (!master_) return 0;
  // I-frame play lists no renditions.
  const std::vector<PresentationRendition> renditions =
      iframeMode_ ? std::vector<PresentationRendition>() : masterRenditions_;
  std::vector<bool> enabled;
  // The audio a variant carries itself, once its initialisation section has told of it.
  RenditionDescription variantAudio;
  variantAudio.name = variantAudioLanguage_;
  variantAudio.language = variantAudioLanguage_;
  variantAudio.isDefault = true;
  variantAudio.autoselect = true;
  const TrackSelection previous = selection_;
  selectRenditions(renditions, renditionListener_, selection_, enabled,
                   variantAudioListed_ ? &variantAudio : nullptr);
  renditions_ = renditions;
  renditionEnabled_ = enabled;
  // The choice follows the groups the main variant names.
  followGroups();
  int32_t changed = 0;
  if (selection_.audioUrl != previous.audioUrl || selection_.variantAudio != previous.variantAudio)
    changed |= kAudioSelectionChanged;
  if (selection_.subtitleUrl != previous.subtitleUrl) changed |= kSubtitleSelectionChanged;
  std::vector<RenditionEntry> entries{{mainUrl_, 1, ""}};
  for (const PresentationRendition& r : renditions)
    if (!r.path.empty()) entries.push_back({r.path, r.kind, r.group});
  mediaGroups_.refresh(entries);
  return changed;
}

bool HlsStream::checkSubtitles(uint32_t) {
  if (streamState_ != 2 || stopped_) return false;
  int32_t fromMs = 0;
  for (auto it = tracks_.begin(); it != tracks_.end(); ++it) {
    if ((*it)->kind != 2) continue;
    if ((*it)->timer) (*it)->timer->cancel();
    (*it)->retired = true;
    (*it)->ready.clear();
    (*it)->dropData();
    retired_.push_back(std::move(*it));
    tracks_.erase(it);
    break;
  }
  // The delivery side lets go of what it holds and goes on at the speed of the moment.
  const int32_t speed[2] = {speed_, playMode_};
  postControl(callbacks_->controlValue(speed), speed, false, false);
  if (Track* video = trackOfKind(1)) fromMs = std::max(video->segmentStartMs, 0);
  const bool following = !selection_.subtitleUrl.empty();
  // The groups expect the new subtitles from the next one on (or none any more).
  streamBuffer().setSubtitles(following, 0);
  if (!following) {
    formGroups();
    return true;
  }
  tracks_.push_back(std::make_unique<Track>(*this, 2, selection_.subtitleUrl));
  Track& track = *tracks_.back();
  track.startOffsetMs = fromMs;
  requestPlaylist(track);
  return true;
}

void HlsStream::startPositioning(const PositionRequest& request) {
  // A stream stopped at the end (or by a seek's cancel) positions again.
  stopped_ = false;
  streamState_ = 1;
  positioned_ = false;
  startOffsetMs_ = request.offsetMs > 0 ? request.offsetMs : 0;
  ended_ = false;
  dropGroups();
  // A new position is a new sequence: its first video segment starts it (the planners'
  // timelines start over there), as a new stream's would.
  streamBuffer().startOver();
  // A change between trick play and normal play switches to or from the I-frame variants.
  const bool trick = request.speed[1] == 2;
  if (trick != iframeMode_ && master_ && master_->variantCount(true) > 0) {
    master_->setIFrameMode(trick);
    iframeMode_ = trick;
    if (!chooseMainVariant()) {
      master_->setIFrameMode(false);
      iframeMode_ = false;
      chooseMainVariant();
    }
    // Normal play starts again from the first variant.
    if (ownLogic_) ownLogic_->restart();
    logicKeys_.clear();
  }
  // The renditions follow the groups of the variant the position starts on.
  followGroups();
  speed_ = request.speed[0];
  playMode_ = request.speed[1];
  setPositionBounds(request.lowerBound, request.upperBound);
  positionRequested(request);
  frames_.clear();
  // The delivery side starts over with this position, unless the seek keeps the output: then
  // what it was handed before still plays, and the element's reading is still found in it
  // (the account goes on with this position's segments).
  if (!request.keepOutput) {
    handedOn_.reset();
    flushOutput(request.speed);
  }
  if (dispatchTimer_) dispatchTimer_->cancel();
  if (services_ != nullptr) lastDispatchMs_ = services_->now() - minimumFrameInterval();
  aligner_ = std::make_unique<RenditionAligner>(this);
  // The tracks of the previous position are retired, not destroyed: their playlist and
  // segment requests may still be queued or in flight, and report to them later.
  for (auto& track : tracks_) {
    if (track->timer) track->timer->cancel();
    track->retired = true;
    track->ready.clear();
    track->dropData();
    retired_.push_back(std::move(track));
  }
  tracks_.clear();
  tracks_.push_back(std::make_unique<Track>(*this, 1, mainUrl_));
  // A playlist the variant already is (the lone media playlist) is fetched once; trick play
  // shows the video alone.
  if (!selection_.audioUrl.empty() && selection_.audioUrl != mainUrl_ && playMode_ != 2)
    tracks_.push_back(std::make_unique<Track>(*this, 0, selection_.audioUrl));
  if (!selection_.subtitleUrl.empty() && playMode_ != 2)
    tracks_.push_back(std::make_unique<Track>(*this, 2, selection_.subtitleUrl));
  for (auto& track : tracks_) requestPlaylist(*track);
}

void HlsStream::stop() {
  stopped_ = true;
  paused_ = false;
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  if (dispatchTimer_) dispatchTimer_->cancel();
  for (auto& track : tracks_)
    if (track->timer) track->timer->cancel();
  dropGroups();
  frames_.clear();
}

void HlsStream::startStreaming(uint32_t) {
  streamState_ = 2;
  for (auto& track : tracks_) fetchNext(*track);
}

std::shared_ptr<MediaStreamBase> HlsStreamFactory::createHlsStream(
    const MediaStreamRequest& request) {
  // The session hears of the playlist's variants before the stream exists (and so before the
  // stream opens the playlist and chooses among them).
  if (events_ != nullptr) {
    OfferedVariants offered;
    if (readOfferedVariants(request, offered)) events_->variants(offered);
  }
  auto stream = std::make_shared<HlsStream>(request, consumer_, renditions_, delivery_);
  if (events_ != nullptr) stream->setStreamEvents(events_);
  stream->setSegmentByteLimit(segmentByteLimit_);
  stream->setFileSegmentBytes(fileSegmentBytes_);
  stream->setFileProbeBytes(fileProbeBytes_);
  stream->setHeldBytes(held_);
  stream->setBufferLevels(levels_);
  stream->setBitrateLogic(logic_);
  stream->setTransportStreamSession(transportStreamSession_);
  stream->setFromEndNotNegative(fromEndNotNegative_);
  return stream;
}

}  // namespace orbel::abr
