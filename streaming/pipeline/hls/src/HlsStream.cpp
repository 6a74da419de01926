// The HLS media stream: one track per kind walked in sequence order, each finished segment
// made a downloaded fragment and grouped with its video segment for the delivery side.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/stream/StreamControlOperation.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/mp4/Mp4TrackFilter.h"
#include "parsers/hls/TrackPath.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/ts/TsFields.h"
#include "pipeline/stream/EndMarker.h"
#include "pipeline/ts/TsProbe.h"

#include "session/SessionEventQueue.h"
#include "session/SessionInterfaces.h"
#include "session/SessionStates.h"
#include "session/SessionTask.h"
#include "session/SessionEvents.h"
#include "session/StreamRecord.h"

namespace orbel::abr {

namespace {

// A failed segment is tried three times, each after 500 ms.
constexpr int32_t kMaxSegmentAttempts = 3;
constexpr int32_t kRetryDelayMs = 500;
// A kind whose finished segments wait for their group stops downloading at this many, so a
// kind whose downloads are not paced cannot run ahead of the video without bound.
constexpr size_t kMaxWaitingSegments = 3;

int32_t streamIdOf(int32_t kind) { return kind == 0 ? 1 : kind == 2 ? 2 : 0; }

std::string directoryOf(const std::string& url) {
  const std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fileOf(const std::string& url) {
  const std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The wait from `now` until `due` on the stream's wrapping millisecond clock (a due time a
// horizon of up to 2^31 - 1 ms ahead wraps past the clock's end).
int32_t delayUntil(int32_t due, int32_t now) {
  return static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(now));
}

int32_t slotOf(int32_t kind) {
  return kind == 1 ? StreamBuffer::kVideoSlot
                   : kind == 0 ? StreamBuffer::kAudioSlot : StreamBuffer::kSubtitleSlot;
}

// The pipeline's time scan reads packed audio (anything but a transport stream) by its ID3
// tag.
int32_t entryKindOf(int32_t kind, const std::string& uri) {
  if (kind == 2) return 2;
  if (kind == 0) {
    const std::string path = uri.substr(0, uri.find('?'));
    const bool ts = path.size() >= 3 && (path.compare(path.size() - 3, 3, ".ts") == 0 ||
                                         path.compare(path.size() - 3, 3, ".TS") == 0);
    return ts ? 0 : 1;
  }
  return 0;
}


// A segment's joined bytes as a downloaded fragment read by the request's handler in
// `format`: whole (its progress complete), with its duration, its first time (the handler's,
// else `fallbackPts`; `firstPts` tells it) and, for fragmented MP4, the handler's document.
std::shared_ptr<DownloadedFragment> segmentFragment(const FragmentRequest& request, int32_t format,
                                                    const std::shared_ptr<std::vector<uint8_t>>& bytes,
                                                    int32_t durationMs, uint64_t fallbackPts,
                                                    uint64_t& firstPts, bool* timed = nullptr) {
  auto fragment = std::make_shared<DownloadedFragment>(request);
  fragment->setRange(0, 0, bytes);
  ByteWindow window;
  window.first = {bytes->data(), static_cast<uint32_t>(bytes->size())};
  fragment->updateProgress(2, window, nullptr);
  fragment->setDuration(durationMs, 2);
  SegmentTiming timing;
  bool parsed = false;
  if (!bytes->empty()) parseWholeSegment(*request.segmentHandler, format, window.first, timing, parsed);
  const bool found = parsed && timing.firstTimestamp != SegmentTiming::kNone;
  if (timed != nullptr) *timed = found;
  firstPts = found ? timing.firstTimestamp : fallbackPts;
  if (firstPts != kNoMediaTime) fragment->setFirstTimeStamp(firstPts);
  if (format == 1 && parsed)
    fragment->setIsoDocument(static_cast<Mp4SegmentHandler&>(*request.segmentHandler).document());
  return fragment;
}

}  // namespace


const StreamConfiguration HlsStream::kConfiguration{};

HlsStream::HlsStream(const MediaStreamRequest& request, HlsSegmentConsumer* consumer,
                     RenditionListener* renditions, DeliverySink* delivery)
    : SessionQueueLink(request.services),
      MediaStream(nullptr, &kConfiguration, sinkOr(delivery), nullptr, nullptr,
                  request.resolvedUrl, request.resolvedUrl, &queueCallbacks),
      services_(request.services),
      consumer_(consumer),
      renditionListener_(renditions),
      handlerContext_(std::make_shared<HandlerStreamContext>()),
      audioHandlerContext_(std::make_shared<HandlerStreamContext>()) {
  if (request.body != nullptr) body_ = *request.body;
  madePlaylist_ = request.madePlaylist;
  held_ = std::make_shared<SegmentBytesAccount>();
  if (madePlaylist_ && request.resourceLength > 0 && request.firstMediaTime != kNoMediaTime) {
    file_.length = request.resourceLength;
    file_.first = ClockTime::fromPcr(request.firstMediaTime & ((uint64_t{1} << 33) - 1), 0);
  }
}

void HlsStream::setFileSegmentBytes(uint64_t bytes) {
  constexpr uint64_t kPacket = TsProbe::kPacketBytes;
  fileSegmentBytes_ = std::max<uint64_t>(bytes / kPacket, 1) * kPacket;
}

void HlsStream::setHeldBytes(std::shared_ptr<SegmentBytesAccount> account) {
  if (account && tracks_.empty() && retired_.empty()) held_ = std::move(account);
}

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
  chooseMainVariant();
  // The first choice is the bitrate logic's (the session's rate controller picks by its start
  // rule; the stream's own selector starts on the first variant the listener allows).
  logicKeys_.clear();
  takeChoice(chooseVariant(true));
  return 2;
}

std::vector<BitrateOption> HlsStream::videoVariants(size_t* count) const {
  std::vector<VariantRecord> variants;
  master_->variantList(variants);
  // Those with a resolution when any has one: an audio-only variant is never taken for video.
  const bool sized = std::any_of(variants.begin(), variants.end(), [](const VariantRecord& v) {
    return v.width > 0 && v.height > 0;
  });
  std::vector<BitrateOption> all;
  std::vector<BitrateOption> allowed;
  for (const VariantRecord& v : variants) {
    if (sized && (v.width <= 0 || v.height <= 0)) continue;
    BitrateOption o;
    o.key = bitratePathOf(v);
    o.bitrate = static_cast<uint64_t>(std::max<int64_t>(v.bandwidth, 1));
    o.width = v.width;
    o.height = v.height;
    const auto same = [&](const BitrateOption& e) { return e.key == o.key; };
    if (std::any_of(all.begin(), all.end(), same)) continue;
    all.push_back(o);
    if (variantAllowed(v)) allowed.push_back(o);
  }
  if (count != nullptr) *count = all.size();
  // Thresholds that allow none bound nothing.
  return allowed.empty() ? all : allowed;
}

BitrateLogic& HlsStream::bitrateLogic() {
  if (logic_ != nullptr) return *logic_;
  if (!ownLogic_) ownLogic_ = std::make_unique<SelectorBitrateLogic>();
  return *ownLogic_;
}

std::string HlsStream::chooseVariant(bool tuned) {
  if (!master_) return {};
  size_t variants = 0;
  const std::vector<BitrateOption> options = videoVariants(&variants);
  // A lone media playlist or a master of one video variant: nothing to choose.
  if (variants < 2 || options.empty()) return {};
  std::vector<std::string> keys;
  for (const BitrateOption& o : options) keys.push_back(o.key);
  BitrateLogic& logic = bitrateLogic();
  // The logic is told again whenever the thresholds change what it may choose.
  if (keys != logicKeys_) {
    logic.setRepresentations(options, variantName_);
    logicKeys_ = keys;
  }
  int32_t window = 0;
  BitrateChoice choice = logic.choice(*transferBlock(), tuned, window);
  pacingWindowMs_ = window;
  if (std::find(keys.begin(), keys.end(), choice.key) != keys.end()) return choice.key;
  // A choice outside what the thresholds allow now: the highest allowed one below it (below the
  // variant playing when it names none), else the lowest allowed one.
  const uint64_t wanted =
      choice.key.empty() ? mainBitrate_
                         : static_cast<uint64_t>(std::max<int64_t>(trackPathBitrate(choice.key), 0));
  const BitrateOption* below = nullptr;
  const BitrateOption* lowest = nullptr;
  for (const BitrateOption& o : options) {
    if (lowest == nullptr || o.bitrate < lowest->bitrate) lowest = &o;
    if (o.bitrate <= wanted && (below == nullptr || o.bitrate > below->bitrate)) below = &o;
  }
  return (below != nullptr ? below : lowest)->key;
}

bool HlsStream::variantAllowed(const VariantRecord& variant) const {
  return renditionListener_ == nullptr ||
         renditionListener_->variantAllowed(variant.bandwidth, variant.width, variant.height);
}

void HlsStream::considerSwitch(Track& track) {
  if (services_ == nullptr || playMode_ == 2 || iframeMode_ || track.kind != 1 ||
      track.url != mainUrl_ || !master_)
    return;
  const int32_t now = services_->now();
  const int32_t elapsed = std::max<int32_t>(
      static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(track.segmentRequestMs)),
      1);
  const int32_t level = levels_ != nullptr ? levels_->bufferLevelMs() : 0;
  bitrateLogic().segmentMeasured(variantName_, track.segmentBytes, elapsed, track.segmentDurationMs,
                                 level);
  switchVariant(track, chooseVariant(false));
}

int32_t HlsStream::followGroups() {
  if (!master_ || iframeMode_) return 0;
  const auto* variant = dynamic_cast<const HlsVariant*>(master_->variants().findEntry(variantName_, false));
  if (variant == nullptr) return 0;
  return followVariantGroups(renditions_, renditionEnabled_, variant->audioGroup,
                             variant->subtitlesGroup, selection_);
}

void HlsStream::followGroupChange() {
  const int32_t changed = followGroups();
  // The kinds that follow a rendition of the old group take its equivalent's playlist at
  // their next fetch and go on from where they are.
  for (auto& t : tracks_) {
    if (t->carried || t->retired) continue;
    if (t->kind == 0 && (changed & kAudioSelectionChanged) != 0) t->pendingUrl = selection_.audioUrl;
    if (t->kind == 2 && (changed & kSubtitleSelectionChanged) != 0)
      t->pendingUrl = selection_.subtitleUrl;
  }
}

void HlsStream::switchVariant(Track& track, const std::string& key) {
  if (key.empty() || key == variantName_ || !master_) return;
  UriPair location;
  master_->locationOf(location, key);
  if (location.resolved.empty()) return;
  variantName_ = key;
  followGroupChange();
  if (location.resolved == track.url) return;
  track.pendingUrl = location.resolved;
  track.pendingBitrate = static_cast<uint64_t>(std::max<int64_t>(trackPathBitrate(key), 0));
}

bool HlsStream::retryAbandoned(Track& track, int32_t result, int32_t status) {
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

bool HlsStream::chooseMainVariant() {
  std::vector<VariantRecord> variants;
  master_->variantList(variants);
  if (iframeMode_ && variants.empty()) return false;
  // A master playlist names its variants' playlists; a lone media playlist is its own. Normal
  // play starts with the first variant the listener allows (the first when it allows none).
  UriPair location;
  if (!variants.empty()) {
    const VariantRecord* start = &variants.front();
    if (!iframeMode_) {
      for (const VariantRecord& v : variants) {
        if (variantAllowed(v)) {
          start = &v;
          break;
        }
      }
    }
    variantName_ = bitratePathOf(*start);
    master_->locationOf(location, variantName_);
    mainBitrate_ = static_cast<uint64_t>(std::max<int64_t>(start->bandwidth, 0));
  }
  mainUrl_ = location.resolved.empty() || location.resolved == documentUrl_ ? documentUrl_
                                                                            : location.resolved;
  return true;
}

void HlsStream::takeChoice(const std::string& key) {
  if (key.empty() || key == variantName_ || !master_) return;
  UriPair location;
  master_->locationOf(location, key);
  if (location.resolved.empty()) return;
  variantName_ = key;
  mainUrl_ = location.resolved;
  mainBitrate_ = static_cast<uint64_t>(std::max<int64_t>(trackPathBitrate(key), 0));
}

int32_t HlsStream::reload(uint32_t) {
  if (mainUrl_.empty()) return 0;
  refreshTracks();
  return 3;
}

int32_t HlsStream::refreshTracks() {
  if (!master_) return 0;
  std::vector<Rendition> renditions;
  master_->trackList(renditions);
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
  for (const Rendition& r : renditions)
    if (!r.uri().resolved.empty()) entries.push_back({r.uri().resolved, r.kind(), r.groupId()});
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
  frames_.clear();
  handedOn_.reset();
  // The delivery side starts over with this position (what it still holds of the last one is
  // dropped), then lets go of what it is delivering and takes the position's speed.
  setReceivedBytes(0);
  deliverySink().deliver(makeStreamReset());
  postControl(callbacks_->controlValue(request.speed), request.speed, false, false);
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

int32_t HlsStream::positionState(int32_t& mode, int32_t& boundCode) {
  mode = 0;
  boundCode = 0;
  Track* video = trackOfKind(1);
  if (video == nullptr || !video->playlist) return 0;
  int64_t number = video->first;
  if (!video->sequenceAt(startOffsetMs_, number)) number = video->first;
  int32_t startMs = 0;
  return video->startOf(number, startMs) ? startMs : 0;
}

void HlsStream::requestPlaylist(Track& track) {
  if (stopped_ || services_ == nullptr) return;
  if (madePlaylist_ && track.url == documentUrl_) {
    if (file_.length > 0 && !file_.last.isValid()) {
      // A file read by ranges: its tail first, for the end of its time span.
      track.fetchingTail = true;
      track.requestTime = services_->now();
      startPlaylistTransfer(track, true, 0);
      return;
    }
    // The URL serves the media itself: its playlist is the one made for it.
    playlistLoaded(track, body_);
    return;
  }
  track.requestTime = services_->now();
  startPlaylistTransfer(track, true, 0);
}

void HlsStream::fileTailLoaded(Track& track, const std::vector<uint8_t>& body) {
  if (track.retired) return;
  ClockTime first, last;
  // A body longer than the tail asked for (a server that sent the whole file after all) is
  // read from its own last bytes.
  const size_t from = body.size() > fileProbeBytes_ ? body.size() - fileProbeBytes_ : 0;
  if (!transportStreamStamps(body.data() + from, body.size() - from, first, last)) {
    // Unreadable: its retry asks for the tail again.
    playlistFailed(track, 0, 200, true);
    return;
  }
  track.fetchingTail = false;
  // The tail may lie in the head (a short file): the span runs to the later of the two.
  file_.last = ClockTime::isBefore(last, file_.first) ? file_.first : last;
  const std::string text = transportStreamRangePlaylist(documentUrl_, file_.length, file_.first,
                                                        file_.last, fileSegmentBytes_);
  body_.assign(text.begin(), text.end());
  fileSegmentBytes_ = fileSegmentBytes(file_.length, fileSegmentBytes_);
  playlistLoaded(track, body_);
}

bool HlsStream::waitForHeldBytes(const Track& track) {
  if (file_.length == 0 || track.kind != 1 || services_ == nullptr) return false;
  if (held_->held() + fileSegmentBytes_ <= kHeldFileSegments * fileSegmentBytes_) return false;
  paused_ = true;
  services_->handleEventDelayed(offPeriodTimer_, kHeldBytesWaitMs,
                                std::make_shared<ENetworkOffPeriod>());
  return true;
}

void HlsStream::startPlaylistTransfer(Track& track, bool immediate, int32_t delayMs) {
  // The delivery side's description of the kind: the playlist it follows.
  if (!track.fetchingTail) deliverySink().deliver(makeTrackInfo(track.kind, track.url, 0));
  auto e = std::make_shared<EStartDocumentTransfer>();
  e->location = SegmentLocation(track.url, track.url);
  if (track.fetchingTail) {
    // The file's last whole packets within the tail's size (or all of a short file).
    constexpr uint64_t kPacket = TsProbe::kPacketBytes;
    const uint64_t from =
        file_.length > fileProbeBytes_
            ? (file_.length - fileProbeBytes_ + kPacket - 1) / kPacket * kPacket
            : 0;
    e->location.hasRange = true;
    e->location.parameters.rangeOffset = from;
    e->location.parameters.rangeLength = file_.length - from;
  }
  e->streamId = streamIdOf(track.kind);
  e->requester = &track;
  if (immediate) {
    services_->handleEvent(std::move(e));
  } else {
    services_->handleEventDelayed(track.timer, delayMs, std::move(e));
  }
}

void HlsStream::playlistLoaded(Track& track, const std::vector<uint8_t>& body) {
  if (track.retired) return;
  auto playlist = std::make_unique<HlsManifest>(directoryOf(track.url), fileOf(track.url));
  uint32_t first = 0;
  uint32_t last = 0;
  if (!playlist->load(body.data(), body.size(), track.url, "", "") ||
      !playlist->segmentRange(first, last, kLonePath)) {
    playlistFailed(track, 0, 200, true);
    return;
  }
  // The manifest keeps no live flag or target duration for a lone playlist's first load: the
  // playlist parser's own answers.
  std::unique_ptr<M3u8Parser> parser = playlist->createParser(body.data(), body.size(), track.url);
  parser->parse();
  track.live = parser->isLive();
  track.targetMs = parser->targetDurationMs();
  track.changed = !track.loaded || first != track.first || last != track.last;
  if (track.loaded && track.playlist && first != track.first) track.windowStartMs = movedWindowStart(track, first);
  track.playlist = std::move(playlist);
  track.first = first;
  track.last = last;
  track.loaded = true;
  if (deliveryMode_ == 3) nearLiveLatched_ = true;
  if (track.kind == 1) {
    tellPresentation(track);
    if (track.live) reportLiveEdge(track);
    checkWindowBounds(track);
  }
  if (track.switching) {
    // The chosen variant's playlist: the walk goes on after the current segment.
    track.switching = false;
    track.waitingForReload = false;
    fetchNext(track);
    return;
  }
  if (track.waitingForReload) {
    track.waitingForReload = false;
    fetchNext(track);
    return;
  }
  if (positioned_ && streamState_ == 2 && track.current < 0 && track.inFlight < 0) {
    fetchNext(track);
    return;
  }
  for (auto& t : tracks_)
    if (!t->loaded) return;
  if (positioned_ || services_ == nullptr) return;
  positioned_ = true;
  services_->handleEvent(std::make_shared<EPositionComplete>(true));
}

void HlsStream::tellPresentation(Track& track) {
  if (consumer_ == nullptr) return;
  if (track.targetMs > 0 && track.targetMs != toldTargetMs_) {
    toldTargetMs_ = track.targetMs;
    consumer_->targetDuration(track.targetMs);
  }
  int32_t lastMs = 0;
  const int32_t durationMs = track.playlist->playlistDuration(kLonePath, lastMs);
  const int32_t live = track.live ? 1 : 0;
  if (live == toldLive_ && durationMs == toldDurationMs_) return;
  toldLive_ = live;
  toldDurationMs_ = durationMs;
  consumer_->presentation(track.live, durationMs);
}

void HlsStream::scheduleReload(Track& track) {
  if (stopped_ || services_ == nullptr) return;
  const int32_t now = services_->now();
  int32_t due = 0;
  if (track.changed) {
    ReloadQuery q;
    q.now = now;
    q.tuneTime = tuneTime_;
    q.requestTime = track.requestTime;
    q.loaded = true;
    q.live = true;
    q.targetDurationMs = track.targetMs;
    q.changed = true;
    due = playlistReloadDue(q).due;
  } else {
    // Without a consumer buffer to ask, the level and horizon count as ample.
    const int32_t level = levels_ != nullptr ? levels_->bufferLevelMs() : INT32_MAX;
    const int32_t horizon = levels_ != nullptr ? levels_->horizonMs() : INT32_MAX;
    due = unchangedReloadDue(now, tuneTime_, track.targetMs, level, horizon);
  }
  const PlaylistRequestTime at = spacePlaylistRequest(now, due, true, track.requestTime);
  track.waitingForReload = true;
  track.requestTime = at.due;
  startPlaylistTransfer(track, at.immediate, delayUntil(at.due, now));
}

void HlsStream::playlistFailed(Track& track, int32_t result, int32_t status, bool unreadable) {
  if (track.retired || stopped_ || services_ == nullptr) return;
  if (!(track.loaded && track.live)) {
    // A complete playlist's failure goes to the element with the document mapping (an
    // unreadable body as 11); only its answer 1 tries the playlist again.
    const int32_t code = unreadable ? 11 : positioningStatusCode(result, status);
    StatusSink* sink = services_->statusSink();
    const int32_t answer = sink != nullptr ? sink->reportStatus(code) : 0;
    if (answer != 1) {
      stopped_ = true;
      for (auto& t : tracks_)
        if (t->timer) t->timer->cancel();
      if (!positioned_) {
        positioned_ = true;
        services_->handleEvent(std::make_shared<EPositionComplete>(false));
      }
      return;
    }
  }
  // Again once 500 ms have passed since the failed request.
  const int32_t now = services_->now();
  const PlaylistRequestTime at = spacePlaylistRequest(now, now, true, track.requestTime);
  track.requestTime = at.due;
  startPlaylistTransfer(track, at.immediate, delayUntil(at.due, now));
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

void HlsStream::dropGroups() {
  aligner_.reset();
  streamBuffer().release();
  groupOpen_ = false;
  for (auto& track : tracks_) track->ready.clear();
}

void HlsStream::startStreaming(uint32_t) {
  streamState_ = 2;
  for (auto& track : tracks_) fetchNext(*track);
}

void HlsStream::fetchNext(Track& track, int32_t delayMs) {
  if (stopped_ || services_ == nullptr || track.carried) return;
  if (!track.pendingUrl.empty()) {
    // A variant switch: its playlist first. A live playlist left behind forgets where its
    // address was redirected (a later return asks the address itself again).
    if (track.live && !track.url.empty())
      services_->handleEvent(std::make_shared<EResetRedirection>(track.url));
    track.url = std::move(track.pendingUrl);
    track.pendingUrl.clear();
    if (track.kind == 1) {
      mainUrl_ = track.url;
      mainBitrate_ = track.pendingBitrate;
    }
    track.state = TrackState::kAfterSwitch;
    track.switching = true;
    track.waitingForReload = false;
    if (track.timer) track.timer->cancel();
    requestPlaylist(track);
    return;
  }
  if (waitForHeldBytes(track)) return;
  SequenceQuery q;
  q.state = track.state;
  q.firstSequence = track.first;
  q.lastSequence = track.last;
  q.live = track.live;
  q.current = track.current;
  q.explicitNumber = track.reaimNumber >= 0 ? track.reaimNumber : track.current;
  q.currentTimeMs = track.segmentStartMs;
  q.startOffsetMs = track.startOffsetMs >= 0 ? track.startOffsetMs : startOffsetMs_;
  q.speed = speed_;
  q.hold = track.holdNumber;
  if (playMode_ == 2 && track.kind == 1) {
    q.iframePlaylist = iframeMode_;
    q.skip = trickPlaySkipCount(playMode_, speed_,
                                track.playlist ? track.playlist->averageSegmentDuration(kLonePath)
                                               : 0,
                                trickFrameRate_);
  }
  q.lookup = &track;
  const NextSequence next = nextSequence(q);
  if (next.waitForReload) {
    scheduleReload(track);
    return;
  }
  if (next.behindWindow && next.found && track.state == TrackState::kContinue) {
    // The number fell out of the live window: the session positions the stream again.
    auto seek = std::make_shared<ExSeekRequest>();
    seek->mode = 3;
    seek->flag = true;
    services_->handleEvent(std::move(seek));
    return;
  }
  if (next.none || next.endReached || !next.found) {
    markEnded(track);
    endIfDone();
    return;
  }
  track.holdNumber = false;
  track.reaimNumber = -1;
  SegmentDetails details;
  if (!track.playlist->segmentDetails(kLonePath, static_cast<uint32_t>(next.number), details)) {
    markEnded(track);
    endIfDone();
    return;
  }
  track.inFlight = next.number;
  track.segmentUri = details.entry.uri.resolved.empty() ? directoryOf(track.url) + details.uriText
                                                        : details.entry.uri.resolved;
  track.segmentStartMs = details.startMs;
  track.segmentPositionMs = track.windowStartMs + details.startMs;
  track.atLiveEdge = track.live && next.number == int64_t{track.last};
  track.segmentDurationMs = std::max(details.durationMs, 1);
  track.listedWithoutDuration = details.durationMs <= 0;
  track.segmentBytes = 0;
  track.segmentFirstTime = kNoMediaTime;
  track.dropData();
  track.refused = false;
  // A segment under an initialisation section not fetched yet: the section first. A section
  // with a byte range is known by its URI and range.
  track.initUri = details.initSection.uri.resolved;
  if (!track.initUri.empty() && details.initSection.rangeLength != 0)
    track.initUri += "#" + std::to_string(details.initSection.rangeLength) + "@" +
                     std::to_string(details.initSection.rangeStart);
  track.fetchingInit = !track.initUri.empty() && track.initUri != track.initLoaded;
  if (fragmentedMp4InTsSession(track, nullptr)) {
    refuseFragmentedMp4(track, track.segmentUri);
    return;
  }
  const std::string& address =
      track.fetchingInit ? details.initSection.uri.resolved : track.segmentUri;
  const UriEntry& ranged = track.fetchingInit ? details.initSection : details.entry;
  if (ranged.rangeLength != 0 && ranged.rangeLength - 1 > UINT64_MAX - ranged.rangeStart) {
    // A range whose last byte lies past the largest offset there is: no resource has it, so
    // the playlist is bad media and nothing is asked for.
    refuseUnreadableRange(track);
    return;
  }
  track.rangeOffset = ranged.rangeLength != 0 ? ranged.rangeStart : 0;
  track.rangeLength = ranged.rangeLength;
  // In a run of segments passed over, each next segment's first request waits longer.
  if (!track.fetchingInit && track.attempts == 0)
    delayMs = std::max(delayMs, track.passedOver.delayMs());
  track.segmentRequestMs = services_->now() + std::max(delayMs, 0);
  auto e = std::make_shared<EStartFragmentTransfer>();
  e->address = address;
  e->location = SegmentLocation(address, address);
  if (track.rangeLength != 0) {
    // A byte-range segment: that range of its URI.
    e->location.hasRange = true;
    e->location.parameters.rangeOffset = track.rangeOffset;
    e->location.parameters.rangeLength = track.rangeLength;
  }
  e->streamId = streamIdOf(track.kind);
  e->requester = &track;
  // The delivery side learns the bitrate of the variant the next video segment comes from.
  if (track.kind == 1 && !track.fetchingInit)
    deliverySink().deliver(makeBoundary(static_cast<int64_t>(std::min<uint64_t>(mainBitrate_, INT64_MAX))));
  if (delayMs > 0) {
    services_->handleEventDelayed(track.timer, delayMs, std::move(e));
  } else {
    services_->handleEvent(std::move(e));
  }
  if (track.kind == 1) checkLiveEdgeLatch(track, next.number);
}

HlsStream::Track* HlsStream::trackOfStream(int32_t streamId) {
  for (auto& track : tracks_)
    if (streamIdOf(track->kind) == streamId) return track.get();
  return nullptr;
}

void HlsStream::splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& piece) {
  // The pieces go to the track that asked for them (none of a replaced track's).
  Track* track = nullptr;
  for (auto& t : tracks_)
    if (static_cast<FragmentRequester*>(t.get()) == piece.requestContext) track = t.get();
  if (track == nullptr) return;
  PreprocessEntry entry;
  entry.kind = entryKindOf(track->kind, track->segmentUri);
  entry.sink = track;
  entry.data = piece.piece.data;
  entry.length = piece.piece.length;
  entry.scanTimes = true;
  slot.entries.push_back(std::move(entry));
}

int32_t HlsStream::segmentStartTime(int32_t streamId) {
  Track* track = trackOfStream(streamId);
  return track != nullptr ? track->segmentStartMs : -1;
}

void HlsStream::segmentDone(Track& track) {
  // A stopped stream delivers nothing more (a completion that beat its cancel).
  if (track.retired || stopped_) return;
  if (track.refused) {
    // Refused bytes: a failure of the transfer's own (17), whatever it answered.
    track.refused = false;
    track.dropData();
    segmentFailed(track, -2, 0);
    return;
  }
  if (track.fetchingInit) {
    // The initialisation section is in: the segment itself now (the section is kept apart
    // from the segment bytes' account).
    track.fetchingInit = false;
    track.initLoaded = track.initUri;
    track.held->remove(track.segmentData.size());
    track.initBytes = std::make_shared<const std::vector<uint8_t>>(std::move(track.segmentData));
    track.segmentData.clear();
    if (fragmentedMp4InTsSession(track, track.initBytes.get())) {
      refuseFragmentedMp4(track, track.initUri);
      return;
    }
    if (track.kind == 1) noteVariantTracks(*track.initBytes);
    track.segmentBytes = 0;
    track.segmentFirstTime = kNoMediaTime;
    track.state = TrackState::kExplicit;
    track.current = track.inFlight;
    fetchNext(track);
    return;
  }
  const int32_t format = formatOf(track);
  if (consumer_ != nullptr)
    consumer_->segment(track.kind, format, track.segmentUri, track.segmentBytes,
                       track.segmentFirstTime);
  // The delivery side's statistics: the bytes received since the position, and for video the
  // segment's throughput (bits per second over its time from request to completion).
  // The count stays at its largest value once it gets there.
  setReceivedBytes(static_cast<int32_t>(std::min<uint64_t>(
      uint64_t(receivedBytes()) + std::min<uint64_t>(track.segmentBytes, INT32_MAX), INT32_MAX)));
  deliverySink().deliver(makeStreamValue(receivedBytes()));
  if (track.kind == 1 && services_ != nullptr) {
    const uint32_t elapsed = std::max<uint32_t>(
        static_cast<uint32_t>(services_->now()) - static_cast<uint32_t>(track.segmentRequestMs), 1);
    const uint64_t rate = std::min<uint64_t>(track.segmentBytes, uint64_t{1} << 40) * 8000 / elapsed;
    deliverySink().deliver(makePosition(static_cast<uint32_t>(rate), static_cast<uint32_t>(rate >> 32)));
  }
  // The segment becomes a downloaded fragment over its joined bytes, which it keeps; they
  // stay in the account until the last holder lets them go.
  std::shared_ptr<std::vector<uint8_t>> bytes(
      new std::vector<uint8_t>(std::move(track.segmentData)),
      [held = track.held](std::vector<uint8_t>* joined) {
        held->remove(joined->size());
        delete joined;
      });
  track.segmentData.clear();
  FragmentRequest request;
  request.uri = track.segmentUri;
  request.rangeOffset = track.rangeOffset;
  request.rangeLength = track.rangeLength;
  request.bitrate = track.kind == 1 ? mainBitrate_ : 0;
  request.segmentNumber = static_cast<uint64_t>(std::max<int64_t>(track.inFlight, 0));
  request.iframe = playMode_ == 2 && iframeMode_;
  request.segmentHandler = makeSegmentHandler(
      format, format == 1 && track.kind == 0 ? audioHandlerContext_ : handlerContext_,
      format == 1 ? track.initBytes : nullptr);
  // Segments that carry several tracks: the video reads its own.
  if (format == 1 && track.kind == 1 && variantVideoTrack_ != 0)
    static_cast<Mp4SegmentHandler&>(*request.segmentHandler).restrictToTrack(variantVideoTrack_);
  uint64_t firstPts = kNoMediaTime;
  bool timed = false;
  auto fragment = segmentFragment(request, format, bytes, track.segmentDurationMs,
                                  track.segmentFirstTime, firstPts, &timed);
  if (playMode_ == 2) {
    // Trick play: each segment is a frame, dispatched at the frame interval.
    auto frame = std::make_unique<Frame>();
    frame->fragment = std::move(fragment);
    frame->durationMs = track.segmentDurationMs;
    frames_.push_back(std::move(frame));
    track.current = track.inFlight;
    track.state = TrackState::kContinue;
    track.attempts = 0;
    dispatchFrame(nullptr, services_ != nullptr ? static_cast<uint32_t>(services_->now()) : 0);
    if (!stopped_) fetchNext(track);
    return;
  }
  if (format == 1 && track.kind == 1) addCarriedAudio(track, bytes);
  ReadySegment ready;
  ready.fragment = std::move(fragment);
  ready.durationMs = track.segmentDurationMs;
  ready.positionMs = track.segmentPositionMs;
  // Placed by the time the pipeline found for it (for WebVTT its first cue on the map's
  // timeline), else by the handler's.
  ready.firstPts = track.segmentFirstTime != kNoMediaTime ? track.segmentFirstTime : firstPts;
  // A video or audio segment with nothing to play (no bytes, or a transport stream in which
  // the handler finds not a single timestamp: cut short, or no media at all) counts as passed
  // over (the pipeline's time for such a segment is only the playlist's estimate). A file read by
  // ranges is cut anywhere, so one of its ranges may lie inside one long packet: not counted.
  // So does one the playlist lists with a duration of 0: it takes no time on the timeline
  // (positions, groups and seeks go by durations), though its media is handed on.
  const bool noMedia =
      track.kind != 2 && !madePlaylist_ &&
      (track.segmentBytes == 0 || (format == 0 && !timed) || track.listedWithoutDuration);
  track.ready.push_back(std::move(ready));
  if (!noMedia) {
    track.passedOver.arrived();
  } else if (!countPassedOver(track)) {
    return;
  }

  track.current = track.inFlight;
  track.state = TrackState::kContinue;
  track.attempts = 0;
  checkContinuity(track);
  mediaGroups_.update(track.url, static_cast<int32_t>(track.current), track.segmentDurationMs);
  considerSwitch(track);
  formGroups();
  // The walk may have reached the newest segment of a live window.
  if (track.kind == 1 && track.live) reportLiveEdge(track);
  if (stopped_) return;
  if (track.ready.size() >= kMaxWaitingSegments) {
    track.heldBack = true;
    return;
  }
  if (track.kind == 1 && levels_ != nullptr && services_ != nullptr) {
    // Download pacing: past the threshold the video downloads pause for the off period.
    const int32_t delay = offPeriodDelay(levels_->bufferLevelMs(), levels_->maxBufferMs(),
                                         track.targetMs, false, 0, 0);
    if (delay >= 0) {
      paused_ = true;
      services_->handleEventDelayed(offPeriodTimer_, delay, std::make_shared<ENetworkOffPeriod>());
      return;
    }
  }
  fetchNext(track);
}

void HlsStream::checkContinuity(Track& track) {
  // Subtitles and trick play have no continuous media to check; the first segment after a
  // position has no segment before it.
  if (track.kind == 2 || track.carried || playMode_ != 0) return;
  const uint64_t first = track.segmentFirstTime;
  const bool follows = track.checkedNumber >= 0 && track.current == track.checkedNumber + 1 &&
                       track.checkedFirstTime != kNoMediaTime && first != kNoMediaTime;
  if (follows) {
    ContinuityQuery q;
    q.number = track.current;
    q.startMs = track.segmentStartMs;
    q.durationMs = track.segmentDurationMs;
    q.diffMs = timeStampDistanceMs(first, track.checkedFirstTime) - track.checkedDurationMs;
    q.lookup = &track;
    const int64_t aim = continuityReaim(q);
    if (aim >= 0) {
      track.state = TrackState::kExplicit;
      track.reaimNumber = aim;
    }
  }
  track.checkedNumber = track.current;
  track.checkedFirstTime = first;
  track.checkedDurationMs = track.segmentDurationMs;
}

void HlsStream::noteVariantTracks(const std::vector<uint8_t>& init) {
  const std::vector<Mp4TrackEntry> tracks = listMp4Tracks(init.data(), init.size());
  const bool several = tracks.size() > 1;
  variantVideoTrack_ = several ? firstMp4TrackOf(tracks, fourCc("vide")) : 0;
  variantAudioTrack_ = several ? firstMp4TrackOf(tracks, fourCc("soun")) : 0;
  // A later section without the audio ends the carried audio (the groups stop expecting it).
  if (Track* carried = carriedAudio(); carried != nullptr && variantAudioTrack_ == 0)
    carried->ended = true;
  // Trick play shows the video alone; an audio rendition (or the carried audio) already
  // follows; groups already formed without audio do not take it in later.
  if (variantAudioTrack_ == 0 || playMode_ == 2 || trackOfKind(0) != nullptr || groupOpen_)
    return;
  for (const Mp4TrackEntry& t : tracks)
    if (t.trackId == variantAudioTrack_) variantAudioLanguage_ = t.language;
  // No rendition names the variant's audio: it is listed once, for the element to choose.
  if (!variantAudioListed_ && !selection_.variantAudio) {
    variantAudioListed_ = true;
    refreshTracks();
  }
  if (!selection_.variantAudio || !selection_.audioUrl.empty()) return;
  auto carried = std::make_unique<Track>(*this, 0, std::string());
  carried->carried = true;
  carried->loaded = true;
  tracks_.push_back(std::move(carried));
}

HlsStream::Track* HlsStream::carriedAudio() {
  for (auto& track : tracks_)
    if (track->carried) return track.get();
  return nullptr;
}

void HlsStream::markEnded(Track& track) {
  track.ended = true;
  if (track.kind != 1) return;
  if (Track* audio = carriedAudio()) audio->ended = true;
}

void HlsStream::addCarriedAudio(Track& video, const std::shared_ptr<std::vector<uint8_t>>& bytes) {
  Track* audio = carriedAudio();
  if (audio == nullptr || variantAudioTrack_ == 0) return;
  FragmentRequest request;
  request.uri = video.segmentUri;
  request.segmentNumber = static_cast<uint64_t>(std::max<int64_t>(video.inFlight, 0));
  request.segmentHandler = makeSegmentHandler(1, audioHandlerContext_, video.initBytes);
  static_cast<Mp4SegmentHandler&>(*request.segmentHandler).restrictToTrack(variantAudioTrack_);
  uint64_t firstPts = kNoMediaTime;
  auto fragment =
      segmentFragment(request, 1, bytes, video.segmentDurationMs, kNoMediaTime, firstPts);
  ReadySegment ready;
  ready.fragment = std::move(fragment);
  ready.durationMs = video.segmentDurationMs;
  ready.positionMs = video.segmentPositionMs;
  ready.firstPts = firstPts;
  audio->ready.push_back(std::move(ready));
  audio->segmentStartMs = video.segmentStartMs;
  audio->inFlight = audio->current = video.inFlight;
}

void HlsStream::onNetworkOffPeriodEnd(uint32_t timeMs) {
  if (!paused_ || stopped_ || services_ == nullptr) return;
  if (levels_ != nullptr && levels_->bufferLevelMs() >= levels_->maxBufferMs()) {
    services_->handleEventDelayed(offPeriodTimer_, 1000, std::make_shared<ENetworkOffPeriod>());
    return;
  }
  restartDownloads(timeMs);
}

void HlsStream::restartDownloads(uint32_t) {
  if (!paused_ || stopped_ || services_ == nullptr) return;
  paused_ = false;
  for (auto& track : tracks_)
    if (track->kind == 1) fetchNext(*track);
}

void HlsStream::refuseUnreadableRange(Track& track) {
  track.inFlight = -1;
  track.fetchingInit = false;
  if (consumer_ != nullptr) consumer_->segmentFailed(track.kind, kBadMediaCode, true);
  endKindOnStatus(track, kBadMediaCode);
}

bool HlsStream::countPassedOver(Track& track) {
  if (playMode_ != 0 || !track.passedOver.passedOver()) return !stopped_;
  if (consumer_ != nullptr) consumer_->segmentFailed(track.kind, kBadMediaCode, true);
  StatusSink* sink = services_ != nullptr ? services_->statusSink() : nullptr;
  const int32_t answer = sink != nullptr ? sink->reportStatus(kBadMediaCode) : 0;
  if (answer != 1) stopStreaming();
  return !stopped_;
}

void HlsStream::segmentFailed(Track& track, int32_t result, int32_t status) {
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

int32_t HlsStream::formatOf(const Track& track) const {
  const int32_t byName = segmentFormatFor(track.kind, track.segmentUri);
  const bool underLoadedSection = !track.initUri.empty() && track.initUri == track.initLoaded;
  if (byName != 1 && track.kind != 2 && underLoadedSection && isMp4Section(track.initBytes.get()))
    return 1;
  return byName;
}

bool HlsStream::fragmentedMp4InTsSession(const Track& track,
                                         const std::vector<uint8_t>* init) const {
  if (!transportStreamSession_ || track.kind == 2) return false;
  return formatOf(track) == 1 || isMp4Section(init);
}

void HlsStream::refuseFragmentedMp4(Track& track, const std::string& uri) {
  track.inFlight = -1;
  track.fetchingInit = false;
  track.dropData();
  if (consumer_ != nullptr) consumer_->fragmentedMp4Refused(track.kind, uri);
  // The code of an unsupported media type: the session cannot read these segments, however
  // often they are fetched.
  constexpr int32_t kUnsupportedMedia = 5;
  endKindOnStatus(track, kUnsupportedMedia);
}

void HlsStream::endKindOnStatus(Track& track, int32_t code) {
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

void HlsStream::stopStreaming() {
  stopped_ = true;
  for (auto& t : tracks_)
    if (t->timer) t->timer->cancel();
  if (offPeriodTimer_) offPeriodTimer_->cancel();
}

HlsStream::Track* HlsStream::trackOfKind(int32_t kind) {
  for (auto& track : tracks_)
    if (track->kind == kind) return track.get();
  return nullptr;
}

bool HlsStream::onTransferHeaders(HttpRequest*, int32_t, int64_t, uint32_t, int32_t kind,
                                  int32_t) {
  const Track* track = trackOfKind(kind);
  return !stopped_ && track != nullptr && !track->carried;
}

void HlsStream::onTransferComplete(HttpRequest*, int32_t, int32_t kind, uint32_t) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && !track->carried && track->inFlight >= 0) segmentDone(*track);
}

void HlsStream::onTransferFailed(HttpRequest*, int32_t code, uint32_t, int32_t status,
                                 int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && !track->carried && track->inFlight >= 0)
    segmentFailed(*track, code, status);
}

void HlsStream::setReloadOrigin(uint32_t timeMs, int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track == nullptr || track->carried) return;
  if (track->timer) track->timer->cancel();
  track->requestTime = static_cast<int32_t>(timeMs);
}

void HlsStream::onManifestReloaded(HttpRequest* request, int32_t status, int32_t kind,
                                   uint32_t timeMs) {
  // The playlist itself comes with the track's own report; an answer that is no success
  // is the playlist's failure.
  if (status >= 300) onManifestReloadFailed(request, status, timeMs, kind);
}

void HlsStream::onManifestReloadFailed(HttpRequest*, int32_t status, uint32_t, int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && !track->carried) playlistFailed(*track, -1, status);
}

void HlsStream::reportLiveEdge(const std::string& key, int32_t kind, int64_t, bool) {
  Track* video = trackOfKind(1);
  if (kind != 1 || video == nullptr || !video->playlist || !video->live) return;
  if (!key.empty() && key != video->url) return;
  reportLiveEdge(*video);
}

bool HlsStream::hasNext(int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && track->carried) track = trackOfKind(1);
  if (track == nullptr) return false;
  return track->live || (track->current >= 0 && track->current < int64_t{track->last});
}

bool HlsStream::hasPrevious(int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && track->carried) track = trackOfKind(1);
  return track != nullptr && track->current > int64_t{track->first};
}

void HlsStream::endIfDone() {
  if (playMode_ == 2) {
    trickEndIfDone();
  } else {
    formGroups();
  }
}

void HlsStream::dispatchFrame(std::shared_ptr<void> context, uint32_t timeMs) {
  if (playMode_ != 2 || stopped_) return;
  if (frames_.empty()) {
    trickEndIfDone();
    return;
  }
  const int32_t now = static_cast<int32_t>(timeMs);
  const int32_t elapsed = now - lastDispatchMs_;
  if (elapsed >= minimumFrameInterval()) {
    // The frames the rate has already overtaken are passed over.
    const int64_t advance = int64_t{elapsed} * std::abs(int64_t{speed_}) / 1000;
    int64_t passed = 0;
    while (frames_.size() > 1 && passed + frames_.front()->durationMs < advance) {
      passed += frames_.front()->durationMs;
      frames_.pop_front();
    }
    lastDispatchMs_ = now;
    auto op = std::make_shared<SegmentMediaOperation>(StreamOperationKind::kReturnedData,
                                                      frames_.front()->fragment);
    op->setStoredValue(kTrickFrameValue);
    op->setPlayRate(speed_);
    frames_.pop_front();
    deliverySink().deliver(std::move(op));
    if (frames_.empty()) {
      trickEndIfDone();
      return;
    }
  }
  if (streamState_ == 2 && services_ != nullptr) {
    const int32_t wait = minimumFrameInterval() - (now - lastDispatchMs_);
    auto e = std::make_shared<EDispatchFrame>();
    e->frame = std::move(context);
    services_->handleEventDelayed(dispatchTimer_, std::max(wait, 1), std::move(e));
  }
}

void HlsStream::trickEndIfDone() {
  if (ended_ || !frames_.empty()) return;
  for (auto& track : tracks_)
    if (!track->ended) return;
  ended_ = true;
  signalEndOfStream();
}

void HlsStream::signalEndOfStream() {
  if (!ended_) return;
  if (services_ != nullptr) services_->handleEvent(std::make_shared<EEndOfStream>());
  sendEndMarker(deliverySink());
}

bool HlsStream::openFirstGroup() {
  Track* video = trackOfKind(1);
  if (video == nullptr || video->ready.empty() || !aligner_) return false;
  // Every other kind has its first segment, or has ended without one.
  for (int32_t kind : {0, 2}) {
    Track* t = trackOfKind(kind);
    if (t != nullptr && t->ready.empty() && !t->ended) return false;
  }
  RenditionAligner& a = *aligner_;
  const ReadySegment& v = video->ready.front();
  // How often each kind's segment did not fit; from the fourth attempt on it is not aligned
  // any more but takes the video's time.
  int32_t misses[3] = {0, 0, 0};
  // Each kind's first segment against the video's: one that lies before it is passed over;
  // one after it is waited for a bounded number of times, then taken at the video's time.
  for (int attempt = 0; attempt < 16; ++attempt) {
    a.replace(1, true);
    a.setDuration(1, v.durationMs);
    a.setSegment(1, v.fragment, piecesKeptByFragment(), v.pieces());
    for (int32_t kind : {0, 2}) {
      Track* t = trackOfKind(kind);
      const bool present = t != nullptr && !t->ready.empty();
      if (a.pending(kind).present != present || present) a.replace(kind, present);
      if (!present) continue;
      const ReadySegment& r = t->ready.front();
      a.setDuration(kind, r.durationMs);
      a.setSegment(kind, r.fragment, piecesKeptByFragment(), r.pieces());
    }
    if (v.firstPts == kNoMediaTime) {
      // No time in the video: the others cannot be placed against it; taken as they are.
      a.openGroup(streamBuffer());
    } else {
      a.setFirstPts(1, v.firstPts);
      mediaGroups_.markUsed(video->url);
      mediaGroups_.setTime(video->url, ClockTime::fromPcr(v.firstPts, 0), v.durationMs);
      for (int32_t kind : {0, 2}) {
        Track* t = trackOfKind(kind);
        if (t == nullptr || !a.pending(kind).present) continue;
        const ReadySegment& r = t->ready.front();
        mediaGroups_.markUsed(t->url);
        if (r.firstPts != kNoMediaTime) {
          mediaGroups_.touch(t->url);
          mediaGroups_.checkAligned(video->url, t->url, ClockTime::fromPcr(r.firstPts, 0),
                                    kind == 2);
        }
        if (r.firstPts == kNoMediaTime || misses[kind] >= 3) {
          a.adoptVideoTime(kind);
        } else {
          a.setFirstPts(kind, r.firstPts);
        }
      }
      if (!a.aligned()) {
        bool waiting = false;
        for (int32_t kind : {0, 2}) {
          Track* t = trackOfKind(kind);
          if (t == nullptr || !a.pending(kind).present || a.isKept(kind)) continue;
          ++misses[kind];
          const ReadySegment& r = t->ready.front();
          const Alignment where =
              alignmentOf(ClockTime::fromPcr(v.firstPts, 0), v.durationMs,
                          ClockTime::fromPcr(r.firstPts, 0), r.durationMs, kind == 2);
          if (where == Alignment::kBehind) {
            t->ready.pop_front();
            if (t->ready.empty() && !t->ended) waiting = true;
          }
        }
        if (waiting) return false;
        continue;
      }
      a.openGroup(streamBuffer());
    }
    a.allowReset();
    mediaGroups_.finish(video->url);
    handedOn_.groupVideo(v.positionMs, v.durationMs);
    video->ready.pop_front();
    for (int32_t kind : {0, 2}) {
      Track* t = trackOfKind(kind);
      if (t != nullptr && !t->ready.empty() && streamBuffer().group() != nullptr &&
          ((kind == 0 && streamBuffer().group()->audioExpected) ||
           (kind == 2 && streamBuffer().group()->subtitlesExpected))) {
        mediaGroups_.finish(t->url);
        t->ready.pop_front();
      }
    }
    return true;
  }
  return false;
}

void HlsStream::fillGroup() {
  for (int32_t kind : {0, 2}) {
    Track* t = trackOfKind(kind);
    while (streamBuffer().needsMore(kind)) {
      if (t != nullptr && !t->ready.empty()) {
        ReadySegment r = std::move(t->ready.front());
        t->ready.pop_front();
        streamBuffer().addSegmentInfo(slotOf(kind), r.durationMs, r.fragment, kind, piecesKeptByFragment(),
                               r.pieces());
      } else if (t == nullptr || t->ended) {
        streamBuffer().addEndMark(kind);
        break;
      } else {
        break;
      }
    }
  }
}

void HlsStream::formGroups() {
  groupReadySegments();
  // Kinds held back go on once the groups have taken some of their segments.
  if (stopped_ || ended_) return;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    Track& track = *tracks_[i];
    if (!track.heldBack || track.ready.size() >= kMaxWaitingSegments) continue;
    track.heldBack = false;
    fetchNext(track);
  }
}

void HlsStream::groupReadySegments() {
  DeliverySink& sink = deliverySink();
  Track* video = trackOfKind(1);
  if (video == nullptr || ended_) return;
  for (;;) {
    if (!groupOpen_) {
      if (!openFirstGroup()) {
        if (!(video->ready.empty() && video->ended)) return;
        // Nothing to group ever: the end alone.
        streamBuffer().openGroup(0, false, 0, false, 0);
      }
      groupOpen_ = true;
    } else if (streamBuffer().isFlushed()) {
      if (video->ready.empty()) {
        if (!video->ended) return;
        break;
      }
      ReadySegment v = std::move(video->ready.front());
      video->ready.pop_front();
      handedOn_.groupVideo(v.positionMs, v.durationMs);
      streamBuffer().openGroupCarrying(v.durationMs);
      streamBuffer().addSegmentInfo(StreamBuffer::kVideoSlot, v.durationMs, v.fragment, 1,
                             piecesKeptByFragment(), v.pieces());
    }
    if (streamBuffer().group() != nullptr && !streamBuffer().group()->video.present) break;
    fillGroup();
    if (!streamBuffer().isComplete()) return;
    // Held delivery: the first group handed on since the mode applied sets the latch.
    if (deliveryMode_ == 3 && liveEdgeLatch() < 0 && streamBuffer().group()->video.data)
      setLiveEdgeLatch(streamBuffer().videoSegmentNumber());
    streamBuffer().flush(sink, 0);
    handedOn_.groupFlushed();
  }
  // The video has ended: the others end with it once their downloads are done.
  for (auto& track : tracks_)
    if (!track->ended) return;
  streamBuffer().openGroupCarrying(0);
  // What the other kinds have beyond the video's end (an audio rendition's last frames) goes
  // in the last group, before their end marks.
  bool tail = false;
  if (const SegmentGroup* last = streamBuffer().group()) {
    for (int32_t kind : {0, 2}) {
      Track* t = trackOfKind(kind);
      if (t == nullptr || !(kind == 0 ? last->audioExpected : last->subtitlesExpected)) continue;
      for (; !t->ready.empty(); t->ready.pop_front(), tail = true) {
        const ReadySegment& r = t->ready.front();
        streamBuffer().addSegmentInfo(slotOf(kind), r.durationMs, r.fragment, kind, piecesKeptByFragment(),
                               r.pieces());
      }
    }
  }
  for (int32_t kind : {1, 0, 2}) streamBuffer().addEndMark(kind);
  if (!streamBuffer().allEnded()) return;
  if (tail) streamBuffer().flush(sink, 0);
  ended_ = true;
  for (auto& track : tracks_) track->ready.clear();
  signalEndOfStream();
}

bool HlsStream::transportStreamStamps(const uint8_t* data, size_t size, ClockTime& first,
                                      ClockTime& last) {
  constexpr size_t kPacket = TsProbe::kPacketBytes;
  first = last = ClockTime::invalid();
  if (data == nullptr) return false;
  // The first packet boundary: three sync bytes a packet apart (a tail read from a boundary
  // of the file's own starts there at once).
  size_t at = 0;
  while (at + 3 * kPacket <= size &&
         !(data[at] == tsfields::kSyncByte && data[at + kPacket] == tsfields::kSyncByte &&
           data[at + 2 * kPacket] == tsfields::kSyncByte))
    ++at;
  if (at + 3 * kPacket > size || at >= kPacket) return false;
  // Stamps compare in the modular order of 33-bit time: those past a wrap come after those
  // before it.
  for (; at + kPacket <= size; at += kPacket) {
    TsProbe packet(data + at);
    if (!packet.hasSync()) break;
    uint16_t length = 0;
    ClockTime pts;
    if (!packet.payloadUnitStart() || !packet.readPesStart(length, nullptr, &pts) ||
        !pts.isValid())
      continue;
    const ClockTime stamp = ClockTime::fromPcr(pts.toPts(), 0);
    first = ClockTime::earliestOf(first, stamp);
    last = last.isValid() && ClockTime::isAfter(last, stamp) ? last : stamp;
  }
  return first.isValid();
}

namespace {
// One frame at 25 per second, past the last time stamp: the last picture's duration.
constexpr uint64_t kLastFrameTicks = 3600;

// The span from `first` to `last` and one frame, in 90 kHz units.
uint64_t spanOf(ClockTime first, ClockTime last) {
  return ClockTime::difference(last, first).toPts() + kLastFrameTicks;
}
}  // namespace

std::string HlsStream::transportStreamFilePlaylist(const std::vector<uint8_t>& body,
                                                   const std::string& url) {
  constexpr size_t kPacket = TsProbe::kPacketBytes;
  if (body.size() < 3 * kPacket || body[0] != tsfields::kSyncByte ||
      body[kPacket] != tsfields::kSyncByte || body[2 * kPacket] != tsfields::kSyncByte)
    return {};
  ClockTime first, last;
  if (!transportStreamStamps(body.data(), body.size(), first, last)) return {};
  const double seconds = static_cast<double>(spanOf(first, last)) / 90000.0;
  char line[64];
  std::snprintf(line, sizeof line, "#EXTINF:%.3f,\n", seconds);
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<int64_t>(seconds) + 1) + "\n";
  text += line;
  text += url + "\n#EXT-X-ENDLIST\n";
  return text;
}

std::string HlsStream::transportStreamRangePlaylist(const std::string& url, uint64_t length,
                                                    ClockTime first, ClockTime last,
                                                    uint64_t segmentBytes) {
  if (length == 0 || !first.isValid() || !last.isValid()) return {};
  segmentBytes = fileSegmentBytes(length, segmentBytes);
  const uint64_t count = (length + segmentBytes - 1) / segmentBytes;
  // The span in milliseconds, shared out by byte offset: segment i starts at the share of
  // its first byte, so the durations add up to the span exactly.
  const uint64_t spanMs = (spanOf(first, last) + 45) / 90;
  auto startMs = [&](uint64_t offset) {
    return static_cast<uint64_t>(static_cast<long double>(spanMs) * offset / length + 0.5L);
  };
  uint64_t longestMs = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = i * segmentBytes;
    longestMs = std::max(longestMs, startMs(std::min(from + segmentBytes, length)) - startMs(from));
  }
  std::string text = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string((longestMs + 999) / 1000) + "\n";
  char line[96];
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = i * segmentBytes;
    const uint64_t to = std::min(from + segmentBytes, length);
    const uint64_t ms = startMs(to) - startMs(from);
    std::snprintf(line, sizeof line, "#EXTINF:%llu.%03llu,\n#EXT-X-BYTERANGE:%llu@%llu\n",
                  static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000),
                  static_cast<unsigned long long>(to - from),
                  static_cast<unsigned long long>(from));
    text += line;
    text += url + "\n";
  }
  text += "#EXT-X-ENDLIST\n";
  return text;
}

uint64_t HlsStream::fileSegmentBytes(uint64_t length, uint64_t segmentBytes) {
  constexpr uint64_t kPacket = TsProbe::kPacketBytes;
  const uint64_t packets = std::max<uint64_t>(segmentBytes / kPacket, 1);
  const uint64_t filePackets = length / kPacket + 1;
  return std::max(packets, (filePackets + kMaxFileSegments - 1) / kMaxFileSegments) * kPacket;
}

bool HlsStreamFactory::mediaFileRequest(const MediaStreamRequest& request,
                                        std::vector<uint8_t>& playlist, MediaStreamRequest& made) {
  if (request.body == nullptr) return false;
  const std::string& url = request.resolvedUrl.empty() ? request.manifestUrl : request.resolvedUrl;
  const std::vector<uint8_t>& body = *request.body;
  std::string text;
  if (request.resourceLength == 0) {
    // The file whole (a server that does not answer ranges): one segment.
    text = HlsStream::transportStreamFilePlaylist(body, url);
  } else {
    // Its head: the stream plays the file by ranges, its playlist one segment of the whole
    // file until the stream has read the tail (or at once when the head is the whole file).
    constexpr size_t kPacket = TsProbe::kPacketBytes;
    ClockTime first, last;
    if (body.size() < 3 * kPacket || body[0] != tsfields::kSyncByte ||
        body[kPacket] != tsfields::kSyncByte || body[2 * kPacket] != tsfields::kSyncByte ||
        !HlsStream::transportStreamStamps(body.data(), body.size(), first, last))
      return false;
    const bool whole = body.size() >= request.resourceLength;
    text = HlsStream::transportStreamRangePlaylist(url, request.resourceLength, first,
                                                   whole ? last : first, request.resourceLength);
    made = request;
    made.firstMediaTime = whole ? kNoMediaTime : first.toPts();
  }
  if (text.empty()) return false;
  if (request.resourceLength == 0) made = request;
  playlist.assign(text.begin(), text.end());
  made.body = &playlist;
  made.madePlaylist = true;
  return true;
}

std::shared_ptr<MediaStreamBase> HlsStreamFactory::createMediaFileStream(
    const MediaStreamRequest& request) {
  std::vector<uint8_t> playlist;
  MediaStreamRequest made;
  return mediaFileRequest(request, playlist, made) ? createHlsStream(made) : nullptr;
}

std::shared_ptr<MediaStreamBase> HlsStreamFactory::createHlsStream(
    const MediaStreamRequest& request) {
  auto stream = std::make_shared<HlsStream>(request, consumer_, renditions_, delivery_);
  stream->setSegmentByteLimit(segmentByteLimit_);
  stream->setFileSegmentBytes(fileSegmentBytes_);
  stream->setFileProbeBytes(fileProbeBytes_);
  stream->setHeldBytes(held_);
  stream->setBufferLevels(levels_);
  stream->setBitrateLogic(logic_);
  stream->setTransportStreamSession(transportStreamSession_);
  return stream;
}

}  // namespace orbel::abr
