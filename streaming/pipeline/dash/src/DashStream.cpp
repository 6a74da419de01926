// The DASH media stream: one walk by segment number per track kind, through the segment
// index, the initialisation segment and the media segments, to the delivery sink.

#include "dash/DashStream.h"

#include "DashStreamJobs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "DashPresentation.h"
#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "parsers/samples/FrameAssembler.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/mp4/SampleProtection.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/handlers/SegmentTiming.h"
#include "pipeline/stream/EndMarker.h"
#include "pipeline/stream/SegmentFailure.h"
#include "pipeline/stream/TrackKinds.h"
#include "session/FragmentPipeline.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionInterfaces.h"
#include "session/SessionTask.h"
#include "session/StreamRecord.h"
#include "session/Transfer.h"

namespace orbel::abr {

// ---- the operation ----

namespace {

// A downloaded fragment over bytes the operation owns (nothing is handed back).
std::shared_ptr<DownloadedFragment> fragmentOver(const std::string& url, int64_t number,
                                                 std::vector<uint8_t>* bytes,
                                                 std::shared_ptr<DownloadedFragment> made) {
  std::shared_ptr<DownloadedFragment> fragment = std::move(made);
  if (!fragment) {
    FragmentRequest request;
    request.uri = url;
    request.segmentNumber = number >= 0 ? static_cast<uint64_t>(number) : 0;
    fragment = std::make_shared<DownloadedFragment>(request);
  }
  if (bytes != nullptr && !bytes->empty() && bytes->size() <= UINT32_MAX)
    fragment->pieceReader().assign(
        {TransferPiece{bytes->data(), static_cast<uint32_t>(bytes->size())}}, nullptr);
  return fragment;
}

}  // namespace

DashMediaOperation::DashMediaOperation(StreamOperationKind kind, int32_t trackKind, int64_t number,
                                       std::string url, std::shared_ptr<std::vector<uint8_t>> bytes,
                                       std::shared_ptr<DownloadedFragment> fragment,
                                       std::shared_ptr<const std::vector<uint8_t>> initialisation)
    : SegmentMediaOperation(kind, fragmentOver(url, number, bytes.get(), std::move(fragment))),
      trackKind_(trackKind),
      number_(number),
      url_(std::move(url)),
      bytes_(bytes ? std::move(bytes) : std::make_shared<std::vector<uint8_t>>()),
      initialisation_(std::move(initialisation)) {}

// ---- common encryption to the samples ----

namespace {

// Microseconds as clock ticks, reduced modulo the clock's wrap before the multiplication so
// that no count (a decode time near 2^64 included) overflows.
ClockTime ticksOfMicroseconds(int64_t us) {
  constexpr int64_t w = static_cast<int64_t>(ClockTime::kWrap);
  int64_t r = us % w;
  if (r < 0) r += w;
  ClockTime t;
  t.setTicks(r * 27);
  return t;
}

}  // namespace

void addDashSamples(IsoBmffDocument& document, FrameAssembler& assembler) {
  const std::vector<std::shared_ptr<SubsampleMap>> maps = sampleProtectionMaps(document);
  // Reduced while still a floating value: a decode time past 2^64 microseconds has no integer.
  const long double w = static_cast<long double>(ClockTime::kWrap);
  long double decodeUs = std::fmod(document.decodeTimeScaled(1000000), w);
  if (!(decodeUs >= 0)) decodeUs = decodeUs < 0 ? decodeUs + w : 0;
  ClockTime t = ticksOfMicroseconds(static_cast<int64_t>(decodeUs));
  size_t i = 0;
  for (SampleIterator it = document.beginSamples(), end = document.endSamples(); it != end;
       ++it, ++i) {
    SampleRecord& record = *it;
    const uint32_t timescale = record.timescale != 0 ? record.timescale : 1;
    const int64_t offsetUs =
        int64_t(static_cast<int32_t>(record.compositionOffset.value)) * 1000000 / timescale;
    const ClockTime pts = ClockTime::sum(t, ticksOfMicroseconds(offsetUs));
    static const std::shared_ptr<SubsampleMap> kNone;
    assembler.addSample(record, nullptr, t, pts, i < maps.size() ? maps[i] : kNone);
    const uint64_t durationUs = record.durationMicroseconds();
    t = ClockTime::sum(t, ticksOfMicroseconds(static_cast<int64_t>(
                              durationUs % static_cast<uint64_t>(ClockTime::kWrap))));
  }
}

std::vector<SubSegmentRange> readSubSegmentTable(const uint8_t* data, size_t size,
                                                 uint64_t& moofOffset) {
  std::vector<SubSegmentRange> table;
  IsoBmffDocument head(1);
  head.append(data, size);
  head.parse();
  for (IsoBox* box : head.topLevelBoxes("sidx")) {
    auto* sidx = static_cast<SegmentIndexBox*>(box);
    // The first reference starts first_offset bytes after the index box.
    uint64_t at = box->absoluteOffset() + box->window().size() + sidx->firstOffset;
    const uint32_t count = sidx->referenceCount & 0xFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t referenced = 0;
      uint8_t type = 0;
      if (!sidx->referenceSize(i, referenced, type)) break;
      if (at > UINT64_MAX - referenced) break;
      table.push_back({at, referenced});
      at += referenced;
    }
    break;
  }
  moofOffset = head.firstMoofOffset();
  return table;
}

DashStreamFoundation::DashStreamFoundation(SessionEventQueue* services,
                                           const DashStreamSettings& settings)
    : sessionSide(services) {
  configuration.framesPerSecond =
      static_cast<uint32_t>(1000 / std::max(1, settings.minimumFrameIntervalMs));
  if (configuration.framesPerSecond == 0) configuration.framesPerSecond = 1;
  configuration.nearLiveThresholdMs = settings.nearLiveThresholdMs;
  configuration.defaultMaximumBitrate = settings.defaultMaxBitrate;
  configuration.maximumBufferMs = settings.maxBufferMs;
  configuration.trickPlayFrameRate = static_cast<uint32_t>(std::max(settings.trickFrameRate, 0));
}

DashStream::DashStream(const MediaStreamRequest& request, DeliverySink* sink,
                       DashStreamListener* listener, DashStreamSettings settings)
    : DashStreamFoundation(request.services, settings),
      MediaStream(nullptr, &configuration, sink != nullptr ? sink : &dropping, nullptr, nullptr,
                  request.resolvedUrl, request.resolvedUrl, &sessionSide),
      walk_(std::make_unique<SegmentWalk>(*this)),
      grouping_(std::make_unique<Grouping>(*this)),
      failures_(std::make_unique<FailureRules>(*this)),
      reloadPolicy_(std::make_unique<ReloadPolicy>(*this)),
      trick_(std::make_unique<TrickPlayer>(*this)),
      videoChoice_(std::make_unique<VideoChoice>(*this)),
      positions_(std::make_unique<PositionReports>(*this)),
      services_(request.services),
      dateText_(request.dateText),
      listener_(listener),
      settings_(settings),
      handlerContext_(std::make_shared<HandlerStreamContext>()) {
  if (request.body != nullptr) body_ = *request.body;
  manifest_ = std::make_unique<DashPresentation>(documentUrl_);
  // A transport-stream video segment's program tracks pass the session's stream filter.
  handlerContext_->setTakesTrackSelections(true);
}

DashStream::~DashStream() {
  reloadPolicy_->cancelTimer();
  trick_->cancelTimer();
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  for (auto& k : kinds_)
    if (k->timer) k->timer->cancel();
  // The delivery side hears nothing more of this stream: the base's closing operations (track
  // descriptions cleared, a reset, a resetting control) would land in the next stream's
  // sequence.
  deliverySink_ = &dropping;
}

bool DashStream::isDynamic() const { return manifest_ && manifest_->isDynamic(); }

const std::string& DashStream::pathOf(int32_t kind) const {
  return kind == kVideo ? videoPath_ : kind == kAudio ? audioPath_ : subtitlePath_;
}

int32_t DashStream::open(uint32_t timeMs) {
  streamState_ = 0;
  stopped_ = false;
  lastReload_ = reloadOrigin_ = static_cast<int32_t>(timeMs);
  const bool loaded = std::exchange(loadedAhead_, false);
  if (!loaded && !manifest_->load(body_.data(), body_.size(), dateText_)) return 0;
  if (!manifest_->playable()) return 0;
  return 2;
}

bool DashStream::readableBy(DashSessionReads reads) {
  if (!loadedAhead_) loadedAhead_ = manifest_->load(body_.data(), body_.size(), dateText_);
  if (!loadedAhead_ || reads == DashSessionReads::kAny) return true;
  std::vector<PresentationVariant> variants;
  manifest_->variants(variants);
  if (variants.empty()) return true;  // nothing to play: the tune fails on its own
  // The segment handlers' rule: format 0 is a transport stream, any other is read as MP4.
  const bool transportStream = manifest_->formatCode(variants.front().key) == 0;
  return transportStream == (reads == DashSessionReads::kTransportStream);
}

int32_t DashStream::reload(uint32_t timeMs) {
  lastReload_ = reloadOrigin_ = static_cast<int32_t>(timeMs);
  if (!refreshRepresentations()) return 0;
  refreshTracks();
  positions_->tellPresentation();
  return 3;
}

// ---- representations and tracks ----

bool DashStream::refreshRepresentations() {
  std::vector<PresentationVariant> variants;
  manifest_->variants(variants);
  representations_.clear();
  if (variants.empty()) return false;
  for (const PresentationVariant& v : variants) {
    DashRepresentationEntry e;
    e.id = v.name;
    e.bitrate = v.bitrate;
    e.width = v.width;
    e.height = v.height;
    e.key = v.key;
    e.state = e.bitrate == currentVideoBitrate_ && currentVideoBitrate_ != 0 ? 2 : 1;
    representations_.push_back(e);
  }
  const uint64_t maxBitrate = settings_.defaultMaxBitrate;
  std::vector<uint32_t> states(representations_.size(), 1);
  if (listener_ != nullptr) {
    const std::vector<uint32_t> answer = listener_->representations(representations_, maxBitrate);
    for (size_t i = 0; i < answer.size() && i < states.size(); ++i) states[i] = answer[i];
  }
  bool usable = false;
  // The choice: the highest usable bitrate within the maximum (the lowest usable one when
  // every one is above it).
  int64_t chosen = -1;
  int64_t lowest = -1;
  // The thresholds of the moment bound the choice (all usable ones when they allow none).
  std::vector<bool> allowed(representations_.size(), true);
  bool anyAllowed = false;
  for (size_t i = 0; i < representations_.size(); ++i) {
    if ((states[i] & 3u) == 0) continue;
    allowed[i] = listener_ == nullptr || listener_->representationAllowed(representations_[i]);
    anyAllowed = anyAllowed || allowed[i];
  }
  for (size_t i = 0; i < representations_.size(); ++i) {
    if ((states[i] & 3u) != 0) {
      representations_[i].state = 1;
      usable = true;
      if (anyAllowed && !allowed[i]) continue;
      const uint64_t b = representations_[i].bitrate;
      if (lowest < 0 || b < representations_[static_cast<size_t>(lowest)].bitrate)
        lowest = static_cast<int64_t>(i);
      if ((maxBitrate == 0 || b <= maxBitrate) &&
          (chosen < 0 || b > representations_[static_cast<size_t>(chosen)].bitrate))
        chosen = static_cast<int64_t>(i);
    } else {
      representations_[i].state = states[i];
    }
  }
  if (!usable) return false;
  if (chosen < 0) chosen = lowest;
  const PresentationVariant& pick = variants[static_cast<size_t>(chosen)];
  const bool tuning = streamState_ == 0 || streamState_ == 3 || videoPath_.empty();
  // At the tune the highest allowed within the maximum is where a logic without a choice of
  // its own starts (the stream's selector); the first choice is the bitrate logic's (the
  // session's rate controller starts by its download phase, as for HLS). While playing, the
  // video walk takes a changed choice after its segment under way (the next takeover).
  if (tuning) videoPath_ = pick.key;
  int32_t window = 0;
  videoChoice_->takeOverBitrateChoice(window);
  if (tuning && !bitrateChoice_.key.empty()) videoPath_ = bitrateChoice_.key;
  return true;
}

// ---- the bitrate choice ----

int32_t DashStream::refreshTracks() {
  const std::string audioBefore = audioLanguage_;
  const std::string subtitleBefore = subtitleLanguage_;
  std::vector<PresentationRendition> renditions;
  manifest_->tracks(renditions);
  std::vector<PresentationRendition> listed;
  trackRecords_.clear();
  for (const PresentationRendition& r : renditions) {
    if (r.kind != kAudio && r.kind != kSubtitles) continue;
    ManifestTrackRecord record;
    record.type = r.kind;
    record.isDefault = r.isDefault;
    record.id = r.index;
    record.name = r.name;
    record.group = r.group;
    record.language = r.language;
    record.uri = r.path;
    trackRecords_.push_back(std::move(record));
    listed.push_back(r);
  }
  std::vector<TrackDescriptor> descriptors = makeTrackDescriptors(trackRecords_);
  // Without a choice of the element, the first track of each kind is selected.
  bool audioSeen = false;
  bool subtitleSeen = false;
  for (TrackDescriptor& d : descriptors) {
    bool& seen = d.kind == 0 ? audioSeen : subtitleSeen;
    d.selected = seen ? 0 : 1;
    seen = true;
  }
  if (listener_ != nullptr) listener_->tracks(descriptors);
  descriptors_ = descriptors;
  audioPath_.clear();
  subtitlePath_.clear();
  audioLanguage_.clear();
  subtitleLanguage_.clear();
  for (size_t i = 0; i < descriptors.size() && i < listed.size(); ++i) {
    if (descriptors[i].selected == 0) continue;
    if (descriptors[i].kind == 0 && audioPath_.empty()) {
      audioPath_ = listed[i].path;
      audioLanguage_ = listed[i].language;
    } else if (descriptors[i].kind == 2 && subtitlePath_.empty()) {
      subtitlePath_ = listed[i].path;
      subtitleLanguage_ = listed[i].language;
    }
  }
  int32_t bits = 0;
  if (audioLanguage_ != audioBefore) bits |= kAudioSelectionChanged;
  if (subtitleLanguage_ != subtitleBefore) bits |= kSubtitleSelectionChanged;
  return bits;
}

// ---- positioning ----

void DashStream::startPositioning(const PositionRequest& request) {
  stopped_ = false;
  const bool played = streamState_ != 0;
  streamState_ = 1;
  positioned_ = false;
  ended_ = false;
  paused_ = false;
  videoReachMs_ = -1;
  speed_ = request.speed[0];
  playMode_ = request.speed[1] == 2 ? 2 : 0;
  seekOffsetMs_ = request.offsetMs > 0 ? request.offsetMs : 0;
  setPositionBounds(request.lowerBound, request.upperBound);
  positionRequested(request);
  // A new position of a stream that played flushes the output unless the seek keeps it.
  if (played && !request.keepOutput) flushOutput(request.speed);
  trick_->startOver();
  if (played && playMode_ == 0) {
    // A new position of a stream that played: the video from the current choice.
    int32_t window = 0;
    if (videoChoice_->takeOverBitrateChoice(window)) videoPath_ = bitrateChoice_.key;
  }
  reloadPolicy_->startOver();
  streamBuffer().startOver();
  groupOpen_ = false;
  handedOn_.reset();
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  walk_->buildKinds();
  if (walk_->allIndexesKnown()) {
    walk_->completePositioning();
    return;
  }
  for (auto& k : kinds_) {
    if (manifest_->indexKnown(k->path)) continue;
    k->pendingAction = 1;
    walk_->askSegment(*k, 0);
  }
}

void DashStream::startStreaming(uint32_t) {
  streamState_ = 2;
  stopped_ = false;
  for (auto& k : kinds_) walk_->askSegment(*k, k->startNumber);
}

void DashStream::stop() {
  streamState_ = 3;
  stopped_ = true;
  paused_ = false;
  reloadPolicy_->cancelTimer();
  trick_->cancelTimer();
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  for (auto& k : kinds_)
    if (k->timer) k->timer->cancel();
}

void DashStream::setDeliveryMode(uint32_t, int32_t mode) {
  if (mode == 1 && mode != deliveryMode_ && playMode_ == 2 && services_ != nullptr) {
    auto seek = std::make_shared<ExSeekRequest>();
    seek->mode = 2;
    services_->handleEvent(std::move(seek));
  }
  deliveryMode_ = mode;
  liveCatchUpArmed_ = false;
  positions_->resetNearLive();
}

DocumentRequester* DashStream::reloadRequester() { return documentListener(kVideo); }

void DashStream::setBitrateLogic(BitrateLogic* logic) { videoChoice_->setLogic(logic); }

void DashStream::dispatchFrame(std::shared_ptr<void> context, uint32_t timeMs) {
  trick_->dispatchFrame(std::move(context), timeMs);
}

// ---- asking for segments ----

void DashStream::splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& piece) {
  Kind* k = walk_->kindOfStream(slot.kind);
  if (k == nullptr) return;
  PreprocessEntry entry;
  // The bytes pass as they are: no preprocessing, no time scan.
  entry.kind = 2;
  entry.sink = fragmentListener(k->kind);
  entry.data = piece.piece.data;
  entry.length = piece.piece.length;
  slot.entries.push_back(std::move(entry));
}

int32_t DashStream::segmentStartTime(int32_t streamId) {
  Kind* k = walk_->kindOfStream(streamId);
  return k != nullptr ? k->segmentStartMs : -1;
}

// ---- transfer results ----

void DashStream::onNetworkOffPeriodEnd(uint32_t) {
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  if (!paused_ || stopped_) return;
  paused_ = false;
  for (auto& k : kinds_)
    if (k->waitingForPace) walk_->pace(*k, k->number);
}

// ---- MPD reloads ----

// ---- trick play ----

void DashRenditionBridge::tracks(std::vector<TrackDescriptor>& list) {
  if (to_ == nullptr) return;
  std::vector<RenditionDescription> renditions;
  for (const TrackDescriptor& d : list) {
    RenditionDescription r;
    r.name = d.nameText != nullptr ? d.nameText : "";
    r.language = d.languageText != nullptr ? d.languageText : "";
    r.type = d.kind;
    r.group = d.groupText != nullptr ? d.groupText : "";
    r.uri = d.uriText != nullptr ? d.uriText : "";
    r.enabled = d.selected != 0;
    r.isDefault = d.selected != 0;
    renditions.push_back(std::move(r));
  }
  to_->renditionList(renditions);
  for (size_t i = 0; i < list.size() && i < renditions.size(); ++i)
    list[i].selected = renditions[i].enabled ? 1 : 0;
}

bool DashRenditionBridge::representationAllowed(const DashRepresentationEntry& entry) {
  PresentationVariant variant;
  variant.bitrate = entry.bitrate;
  variant.width = entry.width;
  variant.height = entry.height;
  return variantAllowed(to_, variant);
}

// ---- the stream's own bitrate logic ----

// ---- the shared base's entries ----

void DashStream::restartDownloads(uint32_t) {
  if (stopped_) return;
  paused_ = false;
  for (auto& k : kinds_)
    if (k->waitingForPace) walk_->pace(*k, k->number);
}

bool DashStream::isAtEnd() {
  if (isDynamic() || kinds_.empty()) return false;
  return std::all_of(kinds_.begin(), kinds_.end(), [](const auto& k) { return k->ended; });
}

void DashStream::signalEndOfStream() { walk_->endIfDone(); }

void DashStream::reportLiveEdge(const std::string&, int32_t kind, int64_t, bool) {
  if (kind == kVideo) positions_->reportLiveEdge();
}

bool DashStream::isVideoMedia(int32_t kind) {
  Kind* k = walk_->kindOf(kind);
  return k != nullptr && k->isVideoMedia();
}

bool DashStream::onTransferHeaders(const TransferReport*, int32_t, int64_t, uint32_t, int32_t,
                                   int32_t) {
  return !stopped_;
}

uint64_t DashStream::transferByteLimit(int32_t kind) {
  const Kind* k = walk_->kindOf(kind);
  return k != nullptr ? k->byteLimit() : 0;
}

uint32_t DashStream::clockMs() {
  return services_ != nullptr ? static_cast<uint32_t>(services_->now()) : 0;
}

DashStream::Kind* DashStream::reportedKind(int32_t kind) {
  // The current walk's request first: the session drops a report of a transfer it cancelled
  // once the slot runs another, so a walk replaced by a new positioning may never hear of its
  // own. With none of the current walk's in flight, the report is a replaced walk's (its
  // transfer still ran): it ends that request and is dropped.
  Kind* k = walk_->kindOf(kind);
  if (k != nullptr && k->busy) {
    k->busy = false;
    return k;
  }
  for (auto& old : retiredKinds_) {
    if (old->kind == kind && old->busy) {
      old->busy = false;
      break;
    }
  }
  return nullptr;
}

void DashStream::onTransferComplete(const TransferReport* report, int32_t, int32_t kind,
                                    uint32_t) {
  Kind* k = reportedKind(kind);
  if (k == nullptr) return;
  k->bytes = report != nullptr ? report->body : nullptr;
  walk_->transferDone(*k);
}

void DashStream::onTransferFailed(const TransferReport*, int32_t code, uint32_t, int32_t status,
                                  int32_t kind) {
  Kind* k = reportedKind(kind);
  if (k == nullptr) return;
  k->bytes.reset();
  failures_->transferFailed(*k, code, status);
}

void DashStream::setTrackDescriptors(std::vector<TrackDescriptor>& list) { descriptors_ = list; }

void DashStream::setReloadOrigin(uint32_t timeMs, int32_t) {
  reloadOrigin_ = static_cast<int32_t>(timeMs);
}

void DashStream::onManifestReloaded(const TransferReport* report, int32_t status, int32_t kind,
                                    uint32_t timeMs) {
  if (!reloadPolicy_->takesReport(kindToStreamId(kind))) return;
  if (status >= 300 || report == nullptr || !report->body) {
    onManifestReloadFailed(report, status, timeMs, kind);
    return;
  }
  reloadPolicy_->manifestLoaded(*report->body, report->date);
}

void DashStream::onManifestReloadFailed(const TransferReport* report, int32_t status, uint32_t,
                                        int32_t kind) {
  if (!reloadPolicy_->takesReport(kindToStreamId(kind))) return;
  reloadPolicy_->manifestFailed(report != nullptr ? report->result : -1, status);
}

// ---- makers ----

std::shared_ptr<MediaStreamBase> makeDashStream(const MediaStreamRequest& request,
                                                DeliverySink* sink, DashStreamListener* listener,
                                                DashStreamSettings settings) {
  return std::make_shared<DashStream>(request, sink, listener, settings);
}

std::shared_ptr<MediaStreamBase> DashStreamFactory::createDashStream(
    const MediaStreamRequest& request) {
  auto stream = std::make_shared<DashStream>(request, sink_, listener_, settings_);
  if (!stream->readableBy(settings_.sessionReads)) return nullptr;
  stream->setBufferLevel(level_);
  stream->setBitrateLogic(logic_);
  last_ = stream;
  return stream;
}

}  // namespace orbel::abr
