// The DASH media stream: one walk by segment number per track kind, through the segment
// index, the initialisation segment and the media segments, to the delivery sink.

#include "dash/DashStream.h"

#include "DashStreamKind.h"

#include <algorithm>
#include <climits>
#include <cmath>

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

namespace {

std::vector<TransferPiece> piecesOf(const DashFragment* fragment) {
  if (fragment == nullptr || fragment->data().empty()) return {};
  const ByteWindow& w = fragment->byteWindow();
  return {TransferPiece{const_cast<uint8_t*>(w.first.data), w.first.length}};
}

}  // namespace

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

// ---- the per-kind walk ----


struct DashStream::TrickSegment {
  std::shared_ptr<std::vector<uint8_t>> bytes;  // initialisation, then the segment
  std::shared_ptr<const std::vector<uint8_t>> init;
  uint64_t initLength = 0;
  std::vector<IFrameEntry> frames;
  int32_t durationMs = 0;
  int64_t number = 0;
  int32_t nextFrame = -1;  // the frame picker's place (-1: none sent yet)
};

// The MPD's own transfers.
struct DashStream::Reloader : public DocumentRequester {
  explicit Reloader(DashStream& stream) : stream(stream) {}
  void onDownloadStarted(uint32_t nowMs) override {
    if (!retired) stream.reloadOrigin_ = static_cast<int32_t>(nowMs);
  }
  void onDocumentComplete(int32_t, const std::vector<uint8_t>& body,
                          const std::string& date) override {
    if (!retired) stream.manifestLoaded(body, date);
  }
  void onDocumentFailed(int32_t, int32_t result, int32_t status) override {
    if (!retired) stream.manifestFailed(result, status);
  }
  DashStream& stream;
  // Replaced at a new positioning: what still reports to it is dropped.
  bool retired = false;
};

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
                  request.resolvedUrl,
                  request.resolvedUrl, &sessionSide),
      services_(request.services),
      dateText_(request.dateText),
      listener_(listener),
      settings_(settings),
      reloader_(std::make_unique<Reloader>(*this)),
      handlerContext_(std::make_shared<HandlerStreamContext>()) {
  if (request.body != nullptr) body_ = *request.body;
  manifest_ = std::make_unique<DashPresentation>(documentUrl_);
}

DashStream::~DashStream() {
  for (auto* timer : {&reloadTimer_, &offPeriodTimer_, &dispatchTimer_})
    if (*timer) (*timer)->cancel();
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
  if (!manifest_->load(body_.data(), body_.size(), dateText_)) return 0;
  if (!manifest_->playable()) return 0;
  return 2;
}

int32_t DashStream::reload(uint32_t timeMs) {
  lastReload_ = reloadOrigin_ = static_cast<int32_t>(timeMs);
  if (!refreshRepresentations()) return 0;
  refreshTracks();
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
  takeOverBitrateChoice(window);
  if (tuning && !bitrateChoice_.key.empty()) videoPath_ = bitrateChoice_.key;
  return true;
}

// ---- the bitrate choice ----

BitrateLogic& DashStream::bitrateLogic() {
  if (logic_ != nullptr) return *logic_;
  if (!ownLogic_) ownLogic_ = std::make_unique<SelectorBitrateLogic>();
  return *ownLogic_;
}

std::vector<DashRepresentationEntry> DashStream::allowedRepresentations() {
  std::vector<DashRepresentationEntry> usable;
  std::vector<DashRepresentationEntry> allowed;
  for (const DashRepresentationEntry& e : representations_) {
    if (e.state != 1 && e.state != 2) continue;
    usable.push_back(e);
    if (listener_ == nullptr || listener_->representationAllowed(e)) allowed.push_back(e);
  }
  return allowed.empty() ? usable : allowed;
}

uint64_t DashStream::bitrateOf(const std::string& key) const {
  for (const DashRepresentationEntry& e : representations_)
    if (e.key == key) return e.bitrate;
  return 0;
}

bool DashStream::takeOverBitrateChoice(int32_t& windowMs) {
  const std::vector<DashRepresentationEntry> allowed = allowedRepresentations();
  if (allowed.empty()) return false;
  std::vector<std::string> keys;
  for (const DashRepresentationEntry& e : allowed) keys.push_back(e.key);
  BitrateLogic& logic = bitrateLogic();
  if (keys != logicKeys_) {
    logic.setRepresentations(std::vector<BitrateOption>(allowed.begin(), allowed.end()), videoPath_);
    logicKeys_ = keys;
  }
  windowMs = 0;
  BitrateChoice choice = logic.choice(*transferBlock(), streamState_ == 0, windowMs);
  // A choice outside what the thresholds allow now: the highest allowed one below it, else
  // the lowest allowed one.
  const auto isAllowed = [&](const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  if (!isAllowed(choice.key)) {
    const uint64_t wanted = choice.key.empty() ? bitrateOf(videoPath_) : bitrateOf(choice.key);
    const DashRepresentationEntry* below = nullptr;
    const DashRepresentationEntry* lowest = nullptr;
    for (const DashRepresentationEntry& e : allowed) {
      if (lowest == nullptr || e.bitrate < lowest->bitrate) lowest = &e;
      if (e.bitrate <= wanted && (below == nullptr || e.bitrate > below->bitrate)) below = &e;
    }
    choice.key = (below != nullptr ? below : lowest)->key;
  }
  bitrateChoice_ = std::move(choice);
  return bitrateChoice_.key != videoPath_ && streamState_ != 0;
}

int64_t DashStream::numberStartingAt(const std::string& key, int32_t atMs) const {
  uint32_t n = 0;
  if (!manifest_->numberAt(key, atMs, n)) return -1;
  // The segment holding that time may end there (whole-millisecond rounding): the one after.
  int32_t start = 0;
  if (manifest_->startTime(key, n, start) &&
      start + manifest_->duration(key, n) <= atMs + kDashRoundingToleranceMs)
    return int64_t{n} + 1;
  return n;
}

void DashStream::switchVideo(Kind& k, const std::string& key) {
  if (key.empty() || key == k.path) return;
  const std::string from = k.path;
  // The time the next segment starts at in the old representation.
  int32_t atMs = -1;
  int64_t fallback = -1;
  if (k.current >= 0 && k.current <= UINT32_MAX) {
    int32_t start = 0;
    const uint32_t n = static_cast<uint32_t>(k.current);
    if (manifest_->startTime(from, n, start)) atMs = start + manifest_->duration(from, n);
    fallback = k.current + 1;
  } else if (k.number >= 0 && k.number <= UINT32_MAX) {
    int32_t start = 0;
    if (manifest_->startTime(from, static_cast<uint32_t>(k.number), start)) atMs = start;
    fallback = k.number;
  }
  k.path = key;
  videoPath_ = key;
  int64_t next = fallback;
  int64_t found = -1;
  if (atMs >= 0 && !manifest_->indexKnown(key)) {
    // Its index first (the walk asks for it); the number follows from it.
    k.switchAtMs = atMs;
  } else if (atMs >= 0 && (found = numberStartingAt(key, atMs)) >= 0) {
    next = found;
  }
  if (next < 0) return;
  if (k.current >= 0) {
    k.current = next - 1;
  } else {
    k.number = next;
  }
}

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

void DashStream::buildKinds() {
  // The session holds the walks' addresses for their transfers: replaced walks are kept
  // (emptied) for the stream's life, so a late report finds a retired walk, never freed memory.
  for (auto& k : kinds_) {
    // A delayed request that never started never reports: the walk no longer holds its slot.
    if (k->timer && k->timer->cancel()) k->busy = false;
    k->timer.reset();
    k->held = false;
    k->retired = true;
    k->bytes.reset();
    k->segmentBytes = {};
    k->have = {};
    retiredKinds_.push_back(std::move(k));
  }
  kinds_.clear();
  // Video, audio, subtitles: the order every walk over the kinds keeps.
  kinds_.push_back(
      std::make_unique<Kind>(*this, kVideo, videoPath_.empty() ? DashPresentation::unknownVideoKey()
                                                               : videoPath_));
  // Trick play shows the video alone.
  if (playMode_ == 2) return;
  if (!audioPath_.empty()) kinds_.push_back(std::make_unique<Kind>(*this, kAudio, audioPath_));
  if (!subtitlePath_.empty())
    kinds_.push_back(std::make_unique<Kind>(*this, kSubtitles, subtitlePath_));
}

bool DashStream::allIndexesKnown() const {
  for (const auto& k : kinds_)
    if (!manifest_->indexKnown(k->path)) return false;
  return true;
}

void DashStream::startPositioning(const PositionRequest& request) {
  stopped_ = false;
  const bool played = streamState_ != 0;
  streamState_ = 1;
  positioned_ = false;
  ended_ = false;
  paused_ = false;
  videoReachMs_ = -1;
  endOfStreamPending_ = false;
  speed_ = request.speed[0];
  playMode_ = request.speed[1] == 2 ? 2 : 0;
  seekOffsetMs_ = request.offsetMs > 0 ? request.offsetMs : 0;
  setPositionBounds(request.lowerBound, request.upperBound);
  iframeSegments_.clear();
  if (played && playMode_ == 0) {
    // A new position of a stream that played: the video from the current choice.
    int32_t window = 0;
    if (takeOverBitrateChoice(window)) videoPath_ = bitrateChoice_.key;
  }
  // A reload asked for before no longer counts (one asked for while the session cancelled its
  // transfers was dropped and never reports): a later report goes to a retired requester, and
  // the positioning's end asks for the next reload.
  if (reloadInFlight_) {
    reloader_->retired = true;
    retiredReloaders_.push_back(std::move(reloader_));
    reloader_ = std::make_unique<Reloader>(*this);
  }
  reloadInFlight_ = false;
  reloadSlot_ = -1;
  streamBuffer().startOver();
  groupOpen_ = false;
  handedOn_.reset();
  lastFrameDispatchMs_ = 0;
  skippedMs_ = 0;
  firstFrameSent_ = false;
  for (auto* timer : {&offPeriodTimer_, &dispatchTimer_})
    if (*timer) (*timer)->cancel();
  buildKinds();
  if (allIndexesKnown()) {
    completePositioning();
    return;
  }
  for (auto& k : kinds_) {
    if (manifest_->indexKnown(k->path)) continue;
    k->pendingAction = 1;
    askSegment(*k, 0);
  }
}

void DashStream::completePositioning() {
  if (positioned_ || services_ == nullptr) return;
  positioned_ = true;
  int32_t startMs = seekOffsetMs_;
  for (auto& k : kinds_) {
    uint32_t n = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    const bool hasRange = manifest_->range(k->path, first, last);
    if (k->kind == kVideo && isDynamic() && seekOffsetMs_ == 0) {
      // A live presentation starts near its edge.
      int32_t liveStart = 0;
      if (manifest_->liveStart(k->path, liveStart, n)) {
        startMs = liveStart;
      } else if (hasRange) {
        n = last;
      }
      int32_t s = 0;
      if (manifest_->startTime(k->path, n, s)) startMs = s;
    } else {
      manifest_->numberAt(k->path, startMs, n);
    }
    if (hasRange) n = std::clamp(n, first, last);
    k->startNumber = n;
    k->number = n;
    k->current = -1;
    k->ended = false;
    k->waitingForReload = false;
    k->arrivedUnlisted = false;
    k->waitingForPace = false;
    k->waitingForVideo = false;
    k->trickMode = SubSegmentMode::kNormal;
    k->trickNumber = -1;
  }
  checkWindowBounds();
  services_->handleEvent(std::make_shared<EPositionComplete>(true));
  if (isDynamic()) {
    reportLiveEdge();
    scheduleReload(reloadPeriodMs());
  }
}

void DashStream::startStreaming(uint32_t) {
  streamState_ = 2;
  stopped_ = false;
  for (auto& k : kinds_) askSegment(*k, k->startNumber);
}

void DashStream::stop() {
  streamState_ = 3;
  stopped_ = true;
  paused_ = false;
  for (auto* timer : {&reloadTimer_, &offPeriodTimer_, &dispatchTimer_})
    if (*timer) (*timer)->cancel();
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
  nearLive_.reset();
}

DashStream::Kind* DashStream::kindOf(int32_t kind) {
  for (auto& k : kinds_)
    if (k->kind == kind) return k.get();
  return nullptr;
}

DashStream::Kind* DashStream::kindOfStream(int32_t streamId) {
  for (auto& k : kinds_)
    if (kindToStreamId(k->kind) == streamId) return k.get();
  return nullptr;
}

DocumentRequester* DashStream::reloadRequester() { return reloader_.get(); }

const DashManifest* DashStream::manifest() const {
  return manifest_ ? &manifest_->manifest() : nullptr;
}

// ---- asking for segments ----

void DashStream::askSegment(Kind& k, int64_t number, int32_t delayMs) {
  if (stopped_ || services_ == nullptr) return;
  if (delayMs <= 0) delayMs = k.backOffMs;
  k.backOffMs = 0;
  k.number = number;
  k.waitingForPace = false;
  k.waitingForReload = false;
  k.arrivedUnlisted = false;
  k.waitingForVideo = false;
  if (k.kind == kVideo) {
    // How far audio and subtitles may run: one segment's span past the end of the newest
    // video segment asked for, so that the group of each video segment finds its audio in
    // when the video's own transfer ends.
    videoReachMs_ = -1;
    int32_t startMs = 0;
    if (number >= 0 && number <= UINT32_MAX && manifest_->indexKnown(k.path) &&
        manifest_->startTime(k.path, static_cast<uint32_t>(number), startMs))
      videoReachMs_ =
          startMs + int64_t{2} * manifest_->duration(k.path, static_cast<uint32_t>(number));
  }
  DashLocator entry;
  if (!manifest_->indexKnown(k.path)) {
    k.state = RequestState::kIndex;
    entry = manifest_->indexLocator(k.path);
  } else {
    const DashLocator init = manifest_->initialisationLocator(k.path);
    k.initKey = init.url.empty() ? std::string() : init.key();
    if (!k.initKey.empty() && !initCache_.contains(k.initKey)) {
      k.state = RequestState::kInitialisation;
      entry = init;
    } else {
      k.state = RequestState::kMedia;
      if (number < 0 || number > UINT32_MAX) {
        endKind(k);
        return;
      }
      const uint32_t n = static_cast<uint32_t>(number);
      entry = manifest_->mediaLocator(k.path, n);
      int32_t startMs = -1;
      k.segmentStartMs = manifest_->startTime(k.path, n, startMs) ? startMs : -1;
      k.segmentDurationMs = manifest_->duration(k.path, n);
    }
  }
  if (entry.url.empty()) {
    // A locator without a URL ends its kind.
    endKind(k);
    return;
  }
  k.url = entry.url;
  k.hasRange = entry.hasRange;
  k.rangeFirst = entry.first;
  k.rangeLength = entry.length;
  if (k.state == RequestState::kMedia && k.kind == kVideo && playMode_ == 2) {
    if (!narrowToTrickPiece(k)) {
      // Nothing more of this segment to ask for.
      trickStepOn(k, !k.segmentBytes.empty());
      return;
    }
  }
  startTransfer(k, delayMs);
  // Live catch-up: the first request of a reloaded MPD that reaches its newest segment.
  if (k.kind == kVideo && k.state == RequestState::kMedia && liveCatchUpArmed_ && isDynamic()) {
    uint32_t edge = 0;
    if (manifest_->liveEdge(k.path, edge) && number >= edge) {
      liveCatchUpArmed_ = false;
      if (listener_ != nullptr) listener_->liveEdgeReached(number);
    }
  }
  if (k.kind == kVideo) followVideo();
}

bool DashStream::aheadOfVideo(const Kind& k, int64_t number) const {
  if (k.kind == kVideo || playMode_ == 2) return false;
  const auto video = std::find_if(kinds_.begin(), kinds_.end(),
                                  [](const auto& v) { return v->kind == kVideo; });
  if (video == kinds_.end() || (*video)->ended || videoReachMs_ < 0) return false;
  int32_t startMs = 0;
  if (number < 0 || number > UINT32_MAX || !manifest_->indexKnown(k.path) ||
      !manifest_->startTime(k.path, static_cast<uint32_t>(number), startMs))
    return false;
  return startMs >= videoReachMs_;
}

void DashStream::followVideo() {
  for (auto& k : kinds_)
    if (k->waitingForVideo) pace(*k, k->number);
}

void DashStream::startTransfer(Kind& k, int32_t delayMs) {
  const int32_t streamId = kindToStreamId(k.kind);
  // A reload due and waiting for a free slot may take this walk's slot, free now that it asks.
  if (isDynamic()) startReloadIfDue();
  if (reloadInFlight_ && reloadSlot_ == streamId) {
    k.held = true;
    k.heldDelayMs = std::max(delayMs, 0);
    k.heldAtMs = services_->now();
    return;
  }
  k.busy = true;
  k.bytes = std::make_shared<std::vector<uint8_t>>();
  k.overLimit = false;
  k.requestMs = services_->now() + std::max(delayMs, 0);
  if (k.kind == kVideo && k.state == RequestState::kMedia) {
    // The video's current bitrate: the representation's this segment comes from.
    k.bitrate = bitrateOf(k.path);
    currentVideoBitrate_ = k.bitrate;
  }
  auto e = std::make_shared<EStartFragmentTransfer>();
  e->address = k.url;
  e->location = SegmentLocation(k.url, k.url);
  if (k.hasRange && k.rangeLength > 0) {
    e->location.hasRange = true;
    e->location.parameters.rangeOffset = k.rangeFirst;
    e->location.parameters.rangeLength = k.rangeLength;
  }
  e->streamId = kindToStreamId(k.kind);
  e->requester = &k;
  if (delayMs > 0) {
    services_->handleEventDelayed(k.timer, delayMs, std::move(e));
  } else {
    if (k.timer) k.timer->cancel();
    k.timer.reset();
    services_->handleEvent(std::move(e));
  }
}

void DashStream::splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& piece) {
  Kind* k = kindOfStream(slot.kind);
  if (k == nullptr) return;
  PreprocessEntry entry;
  // The bytes pass as they are: no preprocessing, no time scan.
  entry.kind = 2;
  entry.sink = k;
  entry.data = piece.piece.data;
  entry.length = piece.piece.length;
  slot.entries.push_back(std::move(entry));
}

int32_t DashStream::segmentStartTime(int32_t streamId) {
  Kind* k = kindOfStream(streamId);
  return k != nullptr ? k->segmentStartMs : -1;
}

// ---- transfer results ----

void DashStream::transferDone(Kind& k) {
  if (stopped_) return;
  std::shared_ptr<std::vector<uint8_t>> bytes = std::move(k.bytes);
  if (!bytes) bytes = std::make_shared<std::vector<uint8_t>>();
  switch (k.state) {
    case RequestState::kIndex: {
      k.heldHeaderBytes = bytes->size();
      std::shared_ptr<const std::vector<uint8_t>> index = bytes;
      if (!manifest_->takeIndex(k.path, index)) {
        StatusSink* sink = services_ != nullptr ? services_->statusSink() : nullptr;
        if (listener_ != nullptr) listener_->segmentFailed(k.kind, 11, true);
        if (sink == nullptr || sink->reportStatus(11) != 1) {
          stopped_ = true;
          return;
        }
        askSegment(k, k.number, kDashRetryDelayMs);
        return;
      }
      const int32_t action = k.pendingAction;
      k.pendingAction = 0;
      if (k.switchAtMs >= 0) {
        // The representation switched to: its segment from the switch's time on.
        const int64_t n = numberStartingAt(k.path, k.switchAtMs);
        k.switchAtMs = -1;
        if (n >= 0) k.number = n;
      }
      if (action == 1) {
        if (allIndexesKnown()) completePositioning();
        return;
      }
      askSegment(k, k.number);
      return;
    }
    case RequestState::kInitialisation: {
      InitSegmentCache::Entry entry;
      entry.lastUseMs = services_ != nullptr ? services_->now() : 0;
      entry.descriptor = k.url;
      entry.bytes = bytes;
      initCache_.put(k.initKey, std::move(entry));
      askSegment(k, k.number);
      return;
    }
    case RequestState::kMedia:
      k.bytes = std::move(bytes);
      if (k.kind == kVideo && playMode_ == 2 && k.trickMode != SubSegmentMode::kNormal) {
        trickPieceArrived(k);
        return;
      }
      mediaDone(k);
      return;
  }
}

void DashStream::deliverSegment(Kind& k) {
  std::shared_ptr<const std::vector<uint8_t>> init;
  if (!k.initKey.empty()) initCache_.take(k.initKey, services_ ? services_->now() : 0, init);
  const int32_t code = manifest_->formatCode(k.path);
  // Timed text in MP4 is read as fragmented MP4; WebVTT files as WebVTT.
  const bool vtt = k.url.size() >= 4 && k.url.compare(k.url.size() - 4, 4, ".vtt") == 0;
  const int32_t format = code == 0 ? 0 : code == 2 && vtt ? 2 : 1;
  std::shared_ptr<std::vector<uint8_t>> bytes = k.bytes;
  FragmentRequest request;
  request.uri = k.url;
  request.rangeOffset = k.hasRange ? k.rangeFirst : 0;
  request.rangeLength = k.hasRange ? k.rangeLength : 0;
  request.bitrate = k.kind == kVideo ? k.bitrate : 0;
  request.segmentNumber = static_cast<uint64_t>(std::max<int64_t>(k.number, 0));
  request.segmentHandler =
      makeSegmentHandler(format, handlerContext_, format == 1 ? init : nullptr);
  auto fragment = std::make_shared<DashFragment>(request, k.kind, bytes, init);
  fragment->setRange(0, 0, bytes);
  ByteWindow window;
  window.first = {bytes->data(),
                  static_cast<uint32_t>(std::min<size_t>(bytes->size(), UINT32_MAX))};
  fragment->updateProgress(2, window, nullptr);
  fragment->setDuration(k.segmentDurationMs, 2);
  SegmentTiming timing;
  bool parsed = false;
  if (!bytes->empty()) {
    parseWholeSegment(*request.segmentHandler, format, window.first, timing, parsed);
  }
  if (parsed && timing.firstTimestamp != SegmentTiming::kNone) {
    fragment->setFirstTimeStamp(timing.firstTimestamp);
  } else if (k.segmentStartMs >= 0) {
    fragment->setFirstTimeStamp(static_cast<uint64_t>(k.segmentStartMs) * 90);
  }
  if (format == 1 && parsed) {
    std::shared_ptr<IsoBmffDocument> document =
        static_cast<Mp4SegmentHandler&>(*request.segmentHandler).document();
    fragment->setIsoDocument(document);
    // The fragment's common-encryption signalling, sample by sample.
    if (document) fragment->setSampleMaps(sampleProtectionMaps(*document));
  }
  Kind::Ready r;
  r.fragment = std::move(fragment);
  r.durationMs = k.segmentDurationMs;
  r.startMs = k.segmentStartMs;
  k.ready.push_back(std::move(r));
}

void DashStream::fillGroup() {
  for (int32_t kind : {kAudio, kSubtitles}) {
    Kind* k = kindOf(kind);
    const int32_t slot = kind == kAudio ? StreamBuffer::kAudioSlot : StreamBuffer::kSubtitleSlot;
    while (streamBuffer().needsMore(kind)) {
      if (k != nullptr && !k->ready.empty()) {
        Kind::Ready r = std::move(k->ready.front());
        k->ready.pop_front();
        if (r.fragment) {
          streamBuffer().addSegmentInfo(slot, r.durationMs, r.fragment, kind, piecesKeptByFragment(),
                                  piecesOf(r.fragment.get()));
        } else {
          streamBuffer().addSegment(kind, r.durationMs, nullptr);
        }
      } else if (k == nullptr || k->ended) {
        streamBuffer().addEndMark(kind);
        break;
      } else {
        break;
      }
    }
    // Segment durations are whole milliseconds: a kind that falls short of the video by less
    // than an audio frame once its segments are in is filled by a duration-only entry.
    const SegmentGroup* g = streamBuffer().group();
    if (g != nullptr && k != nullptr && k->ready.empty() && streamBuffer().needsMore(kind)) {
      const auto& entries = kind == kAudio ? g->audio : g->subtitles;
      int64_t sum = kind == kAudio ? g->audioBaseMs : g->subtitleBaseMs;
      for (const SegmentEntry& e : entries) sum += e.durationMs;
      const int64_t shortfall = int64_t{g->targetMs} - sum;
      if (shortfall > 0 && shortfall <= kDashRoundingToleranceMs)
        streamBuffer().addSegment(kind, static_cast<int32_t>(shortfall), nullptr);
    }
  }
}

void DashStream::formGroups() {
  if (ended_ || playMode_ == 2) return;
  Kind* video = kindOf(kVideo);
  if (video == nullptr) return;
  for (;;) {
    if (!groupOpen_ || streamBuffer().isFlushed()) {
      if (video->ready.empty()) {
        if (!video->ended) return;
        break;
      }
      Kind::Ready v = std::move(video->ready.front());
      video->ready.pop_front();
      if (!groupOpen_) {
        // The first group: audio and subtitles from their start against the video's.
        Kind* audio = kindOf(kAudio);
        Kind* text = kindOf(kSubtitles);
        auto baseOf = [&](Kind* k) {
          if (k == nullptr || k->ready.empty()) return 0;
          return std::max(0, k->ready.front().startMs - v.startMs);
        };
        streamBuffer().openGroup(v.durationMs, audio != nullptr, baseOf(audio), text != nullptr,
                           baseOf(text));
        groupOpen_ = true;
      } else {
        streamBuffer().openGroupCarrying(v.durationMs);
      }
      if (v.fragment) {
        streamBuffer().addSegmentInfo(StreamBuffer::kVideoSlot, v.durationMs, v.fragment, kVideo,
                                piecesKeptByFragment(), piecesOf(v.fragment.get()));
      } else {
        streamBuffer().addSegment(kVideo, v.durationMs, nullptr);
      }
      handedOn_.groupVideo(v.startMs, v.durationMs);
    }
    fillGroup();
    if (!streamBuffer().isComplete()) return;
    streamBuffer().flush(*deliverySink_, 0);
    handedOn_.groupFlushed();
  }
  // The video has ended: the others end with it once their segments are in.
  for (auto& k : kinds_)
    if (!k->ended) return;
  if (!groupOpen_) {
    streamBuffer().openGroup(0, false, 0, false, 0);
    groupOpen_ = true;
  }
  // What the others hold beyond the last video segment goes out in a group of its own.
  int32_t rest = 0;
  for (int32_t kind : {kAudio, kSubtitles}) {
    Kind* k = kindOf(kind);
    int32_t sum = 0;
    if (k != nullptr)
      for (const auto& r : k->ready) sum += r.fragment ? r.durationMs : 0;
    rest = std::max(rest, sum);
  }
  if (rest > 0) {
    streamBuffer().openGroupCarrying(rest);
    streamBuffer().addEndMark(kVideo);
    for (int32_t kind : {kAudio, kSubtitles}) {
      Kind* k = kindOf(kind);
      const int32_t slot = kind == kAudio ? StreamBuffer::kAudioSlot : StreamBuffer::kSubtitleSlot;
      for (Kind::Ready& r : k != nullptr ? k->ready : std::deque<Kind::Ready>{}) {
        if (!r.fragment) continue;
        streamBuffer().addSegmentInfo(slot, r.durationMs, r.fragment, kind, piecesKeptByFragment(),
                                piecesOf(r.fragment.get()));
      }
      if (k != nullptr) k->ready.clear();
    }
    streamBuffer().flush(*deliverySink_, 0);
  }
  streamBuffer().openGroupCarrying(0);
  for (int32_t kind : {kVideo, kAudio, kSubtitles}) streamBuffer().addEndMark(kind);
  endIfDone();
}

void DashStream::mediaDone(Kind& k) {
  if (k.segmentStartMs < 0 && isDynamic() && playMode_ == 0 && k.number >= 0 &&
      k.number <= UINT32_MAX) {
    // A segment asked for before the MPD listed it: its time and duration are the MPD's, so
    // its bytes wait for the reload that lists it, asked for now.
    const uint32_t n = static_cast<uint32_t>(k.number);
    int32_t startMs = 0;
    if (!manifest_->startTime(k.path, n, startMs)) {
      // Once: a reload that still does not list it leaves it to the next one on the period.
      if (!k.arrivedUnlisted) scheduleReload(0);
      k.arrivedUnlisted = true;
      return;
    }
    k.arrivedUnlisted = false;
    k.segmentStartMs = startMs;
    k.segmentDurationMs = manifest_->duration(k.path, n);
  }
  if (k.kind == kVideo && services_ != nullptr && k.bytes) {
    const int32_t transferMs = services_->now() - k.requestMs;
    bitrateLogic().segmentMeasured(k.path, k.bytes->size(), transferMs, k.segmentDurationMs,
                                   level_ != nullptr ? level_->bufferLevelMs() : 0);
  }
  deliverSegment(k);
  k.bytes.reset();
  segmentDone(k, false);
}

void DashStream::segmentDone(Kind& k, bool lost) {
  if (lost && playMode_ == 0) {
    // A run of segments that never arrive (a timeline that lists more than the origin has,
    // hostile repeat counts): each one waits longer, and the budget ends in bad media.
    if (k.passedOver.passedOver()) {
      StatusSink* sink = services_ != nullptr ? services_->statusSink() : nullptr;
      if (listener_ != nullptr) listener_->segmentFailed(k.kind, kDashBadMediaCode, true);
      const int32_t answer = sink != nullptr ? sink->reportStatus(kDashBadMediaCode) : 0;
      if (answer != 1) {
        if (streamState_ == 2) sendEndMarker(*deliverySink_);
        stopped_ = true;
        return;
      }
    }
    k.backOffMs = k.passedOver.delayMs();
  } else if (!lost) {
    k.passedOver.arrived();
    k.backOffMs = 0;
  }
  if (lost) {
    // A duration-only entry takes the segment's place in its group.
    Kind::Ready r;
    r.durationMs = k.segmentDurationMs;
    r.startMs = k.segmentStartMs;
    k.ready.push_back(std::move(r));
  }
  k.current = k.number;
  formGroups();
  if (k.kind == kVideo && isDynamic()) reportLiveEdge();
  if (k.kind == kVideo && !lost && playMode_ == 0 && !stopped_) {
    // The bitrate choice after each finished video segment: a changed one is where the next
    // video segment comes from (its initialisation segment first when it has another).
    int32_t window = 0;
    if (takeOverBitrateChoice(window)) switchVideo(k, bitrateChoice_.key);
  }
  next(k);
}

bool DashStream::abandonedBySwitch(int32_t result, int32_t status) {
  // An abort by the client: no HTTP failure of the server's.
  return result == -1 && status < 300 && bitrateLogic().transferAbandoned();
}

bool DashStream::listed(const Kind& k, int64_t number) const {
  if (number < 0 || number > UINT32_MAX) return false;
  uint32_t first = 0;
  uint32_t last = 0;
  if (!manifest_->range(k.path, first, last)) return false;
  if (number < first || number > last) return false;
  int32_t startMs = 0;
  return manifest_->startTime(k.path, static_cast<uint32_t>(number), startMs);
}

void DashStream::next(Kind& k) {
  if (stopped_) return;
  int64_t n = k.current + 1;
  if (k.current < 0) n = k.number;
  if (!manifest_->indexKnown(k.path)) {
    // A representation switched to before its index is known: the index first, then n (or
    // the number the switch's time gives).
    pace(k, n);
    return;
  }
  uint32_t first = 0;
  uint32_t last = 0;
  if (manifest_->range(k.path, first, last) && n < first) {
    // Fallen behind a live window: on at its first segment.
    n = first;
  }
  if (listed(k, n)) {
    pace(k, n);
    return;
  }
  if (!isDynamic()) {
    endKind(k);
    return;
  }
  if (n == int64_t{last} + 1 &&
      !manifest_->mediaLocator(k.path, static_cast<uint32_t>(n)).url.empty()) {
    // The number after the newest one listed, named by the template: asked for now. The origin
    // may not have it yet; its 404 refreshes the MPD and asks again after the retry delay.
    pace(k, n);
    return;
  }
  // A dynamic presentation lists more at its next reload.
  k.number = n;
  k.waitingForReload = true;
}

// Download pacing of the video kind against the buffer: past the maximum the downloads pause
// behind an ENetworkOffPeriod of (level - maximum + 500) ms, or until the next MPD reload
// when that comes first. Audio and subtitles follow the video: a segment of theirs that starts
// one video segment's span or more past the end of the newest video segment asked for waits
// for the video's next request (or its end), so they stay within about one segment of it and
// never fill memory ahead of a held video.
void DashStream::pace(Kind& k, int64_t number) {
  if (aheadOfVideo(k, number)) {
    k.number = number;
    k.waitingForVideo = true;
    return;
  }
  if (k.kind != kVideo || level_ == nullptr || services_ == nullptr) {
    askSegment(k, number);
    return;
  }
  const int32_t b = level_->bufferLevelMs();
  const int32_t m = settings_.maxBufferMs;
  if (b <= m) {
    askSegment(k, number);
    return;
  }
  const int32_t wait = b - m + 500;
  k.number = number;
  k.waitingForPace = true;
  const int32_t u = isDynamic() ? reloadPeriodMs() : 0;
  if (u > 0) {
    const int32_t r = std::max(0, u - (services_->now() - lastReload_));
    if (wait >= r) {
      // The reload comes first; the walk goes on after it.
      k.waitingForPace = false;
      k.waitingForReload = true;
      return;
    }
  }
  paused_ = true;
  services_->handleEventDelayed(offPeriodTimer_, wait, std::make_shared<ENetworkOffPeriod>());
}

void DashStream::onNetworkOffPeriodEnd(uint32_t) {
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  if (!paused_ || stopped_) return;
  paused_ = false;
  for (auto& k : kinds_)
    if (k->waitingForPace) pace(*k, k->number);
}

void DashStream::endKind(Kind& k) {
  k.ended = true;
  // With the video over, the audio and subtitles run to their own ends.
  if (k.kind == kVideo) followVideo();
  if (playMode_ == 2) {
    endIfDone();
    return;
  }
  formGroups();
}

void DashStream::endIfDone() {
  if (ended_ || isDynamic()) return;
  for (auto& k : kinds_)
    if (!k->ended) return;
  if (playMode_ == 2 && !iframeSegments_.empty()) {
    // The end follows the last trick-play frame.
    endOfStreamPending_ = true;
    return;
  }
  ended_ = true;
  sendEndMarker(*deliverySink_);
  if (services_ != nullptr) services_->handleEvent(std::make_shared<EEndOfStream>());
}

void DashStream::transferFailed(Kind& k, int32_t result, int32_t status) {
  k.bytes.reset();
  const bool media = k.state == RequestState::kMedia;
  if (media && k.kind == kVideo && playMode_ == 0 && !stopped_ &&
      abandonedBySwitch(result, status)) {
    // The bitrate logic stopped the transfer to switch: the same segment from its new choice.
    int32_t window = 0;
    if (manifest_->indexKnown(k.path) && takeOverBitrateChoice(window))
      switchVideo(k, bitrateChoice_.key);
    if (k.current >= 0) k.number = k.current + 1;
    askSegment(k, k.number);
    return;
  }
  const int32_t code = segmentErrorCode(result, status);
  const bool dynamic = isDynamic();
  const bool reported = dashReportsFailure(code, media, dynamic, result, status);
  if (listener_ != nullptr) listener_->segmentFailed(k.kind, code, reported);
  if (stopped_) return;
  if (reported) {
    StatusSink* sink = services_ != nullptr ? services_->statusSink() : nullptr;
    const int32_t answer = sink != nullptr ? sink->reportStatus(code) : 0;
    if (answer != 1) {
      if (streamState_ == 2) sendEndMarker(*deliverySink_);
      stopped_ = true;
      return;
    }
  }
  DashFailureInput in;
  in.media = media;
  in.dynamic = dynamic;
  in.trickPlay = playMode_ == 2;
  in.trickPlayEnabled = listener_ == nullptr || listener_->trickPlayEnabled();
  in.status = status;
  in.listsNumber = listed(k, k.number);
  in.listsNext = listed(k, k.number + 1);
  in.deliveryMode = deliveryMode_;
  if (k.kind == kVideo && media && playMode_ == 0 && manifest_->indexKnown(k.path)) {
    // A failed video segment: the choice again (a lower representation may serve the retry).
    int32_t window = 0;
    if (takeOverBitrateChoice(window)) {
      switchVideo(k, bitrateChoice_.key);
      if (k.current >= 0) k.number = k.current + 1;
      in.listsNumber = listed(k, k.number);
      in.listsNext = listed(k, k.number + 1);
    }
  }
  switch (dashFailureAction(in)) {
    case DashFailureAction::kSkip:
      if (k.kind == kVideo && playMode_ == 2 && media) {
        // A trick-play segment given up: on to the next one in the direction of play.
        trickStepOn(k, false);
        return;
      }
      segmentDone(k, true);
      return;
    case DashFailureAction::kRetry: askSegment(k, k.number, kDashRetryDelayMs); return;
    case DashFailureAction::kRefreshAndRetry:
      scheduleReload(0);
      askSegment(k, k.number, kDashRetryDelayMs);
      return;
    case DashFailureAction::kEndPending: endOfStreamPending_ = true; return;
    case DashFailureAction::kEndOfStream:
      ended_ = true;
      sendEndMarker(*deliverySink_);
      if (services_ != nullptr) services_->handleEvent(std::make_shared<EEndOfStream>());
      return;
  }
}

// ---- MPD reloads ----

int32_t DashStream::reloadPeriodMs() const {
  const int32_t u = manifest_->updatePeriodMs();
  if (u > 0) return u;
  // No update period: once per segment of the video.
  const Kind* video = nullptr;
  for (const auto& k : kinds_)
    if (k->kind == kVideo) video = k.get();
  const int32_t average = video != nullptr ? manifest_->averageDuration(video->path) : 0;
  return average > 0 ? average : 2000;
}

void DashStream::scheduleReload(int32_t delayMs) {
  if (stopped_ || services_ == nullptr || !isDynamic()) return;
  if (reloadInFlight_) return;  // its end asks for the next one
  if (reloadTimer_) reloadTimer_->cancel();
  reloadPending_ = true;
  // The time it is asked for (the transfer's start tells it again when it runs).
  reloadDueMs_ = services_->now() + std::max(delayMs, 0);
  reloadOrigin_ = reloadDueMs_;
  if (delayMs > 0) {
    // A wake only: the slot is chosen when it is due.
    auto wake = std::make_shared<EDispatchFrame>();
    wake->frame = reloadWake_;
    services_->handleEventDelayed(reloadTimer_, delayMs, std::move(wake));
  } else {
    startReloadIfDue();
  }
}

bool DashStream::slotIdle(int32_t streamId) const {
  for (const auto& k : kinds_)
    if (kindToStreamId(k->kind) == streamId && (k->busy || k->held)) return false;
  for (const auto& k : retiredKinds_)
    if (kindToStreamId(k->kind) == streamId && k->busy) return false;
  return true;
}

void DashStream::startReloadIfDue() {
  if (stopped_ || services_ == nullptr || !reloadPending_ || reloadInFlight_) return;
  if (services_->now() < reloadDueMs_) return;
  // A slot none of the walks uses first, then the video slot, audio, subtitles; when all are
  // busy the next walk to ask again gives its slot (startTransfer).
  int32_t chosen = -1;
  for (int32_t id : {2, 1, 0}) {
    bool used = false;
    for (const auto& k : kinds_) used = used || kindToStreamId(k->kind) == id;
    if (!used && slotIdle(id)) {
      chosen = id;
      break;
    }
  }
  for (int32_t id : {0, 1, 2}) {
    if (chosen < 0 && slotIdle(id)) chosen = id;
  }
  if (chosen >= 0) startReload(chosen);
}

void DashStream::startReload(int32_t streamId) {
  if (reloadTimer_) reloadTimer_->cancel();
  auto e = std::make_shared<EStartDocumentTransfer>();
  e->location = SegmentLocation(documentUrl_, documentUrl_);
  e->streamId = streamId;
  e->requester = reloader_.get();
  reloadInFlight_ = true;
  reloadSlot_ = streamId;
  services_->handleEvent(std::move(e));
}

void DashStream::releaseHeldTransfers() {
  const int32_t now = services_ != nullptr ? services_->now() : 0;
  for (auto& k : kinds_) {
    if (!k->held) continue;
    k->held = false;
    startTransfer(*k, std::max(0, k->heldAtMs + k->heldDelayMs - now));
  }
}

void DashStream::manifestLoaded(const std::vector<uint8_t>& body, const std::string& date) {
  reloadPending_ = false;
  reloadInFlight_ = false;
  reloadSlot_ = -1;
  if (stopped_ || services_ == nullptr) return;
  releaseHeldTransfers();
  if (!isDynamic()) return;
  if (manifest_->load(body.data(), body.size(), date)) {
    lastReload_ = reloadOrigin_;
    ++reloads_;
    liveCatchUpArmed_ = true;
    reportLiveEdge();
    checkWindowBounds();
  }
  if (isDynamic()) {
    const int32_t due = lastReload_ + reloadPeriodMs() - services_->now();
    scheduleReload(std::max(due, 1));
  }
  for (auto& k : kinds_) {
    if (k->arrivedUnlisted) {
      mediaDone(*k);
      continue;
    }
    if (!k->waitingForReload) continue;
    k->waitingForReload = false;
    k->current = k->number - 1;
    next(*k);
  }
  if (!isDynamic()) endIfDone();
}

void DashStream::manifestFailed(int32_t, int32_t) {
  reloadPending_ = false;
  reloadInFlight_ = false;
  reloadSlot_ = -1;
  if (stopped_ || services_ == nullptr) return;
  releaseHeldTransfers();
  scheduleReload(reloadPeriodMs());
}

// ---- trick play ----

// The next piece of the current video segment replaces the locator's range; false when there
// is nothing more to ask for (an empty range is skipped).
bool DashStream::narrowToTrickPiece(Kind& k) {
  PiecePlanInput in;
  in.continuesSegment = k.number == k.trickNumber && k.trickMode != SubSegmentMode::kNormal;
  in.mode = k.trickMode;
  in.samplesListed = k.samplesListed;
  in.table = &k.table;
  in.minimumOffset = 500;
  std::shared_ptr<const std::vector<uint8_t>> init;
  if (!k.initKey.empty()) initCache_.take(k.initKey, services_->now(), init);
  const uint64_t initLength = init ? init->size() : 0;
  in.moofOffset = k.moofOffset + initLength;
  in.initLength = initLength;
  in.locatorFirst = 0;
  if (!in.continuesSegment) {
    k.trickNumber = k.number;
    k.segmentFirst = k.rangeFirst;
    k.segmentLength = k.hasRange ? k.rangeLength : 0;
    k.segmentBytes.clear();
    k.have.clear();
    k.table.clear();
    k.samplesListed = -1;
    k.moofOffset = 0;
  }
  SubSegmentMode after = k.trickMode;
  for (int guard = 0; guard < 4; ++guard) {
    PieceRequest piece = nextTrickPiece(in, after);
    if (!piece.empty()) {
      if (k.segmentLength > 0 && piece.first >= k.segmentLength) return false;
      if (k.segmentLength > 0 && piece.first + piece.length > k.segmentLength)
        piece.length = k.segmentLength - piece.first;
      k.trickMode = after;
      k.pieceFirst = piece.first;
      k.hasRange = true;
      k.rangeFirst = k.segmentFirst + piece.first;
      k.rangeLength = piece.length;
      return true;
    }
    // An empty first sub-range: on to the index's entries.
    if (in.samplesListed >= 0) return false;
    in.samplesListed = 0;
    k.samplesListed = 0;
  }
  return false;
}

void DashStream::trickPieceArrived(Kind& k) {
  // The piece goes to its place in the segment.
  const std::vector<uint8_t>& piece = *k.bytes;
  const uint64_t end = k.pieceFirst + piece.size();
  const bool shortPiece = piece.size() < k.rangeLength;
  const bool wasHead = k.trickMode == SubSegmentMode::kHeadAsked;
  if (end > kDashMediaSegmentLimit) {
    k.bytes.reset();
    trickStepOn(k, false);
    return;
  }
  if (k.segmentBytes.size() < end) {
    k.segmentBytes.resize(end);
    k.have.resize(end, false);
  }
  std::copy(piece.begin(), piece.end(),
            k.segmentBytes.begin() + static_cast<int64_t>(k.pieceFirst));
  std::fill(k.have.begin() + static_cast<int64_t>(k.pieceFirst),
            k.have.begin() + static_cast<int64_t>(end), true);
  k.bytes.reset();
  if (wasHead) {
    // The segment's own index, from its head.
    k.table = readSubSegmentTable(k.segmentBytes.data(), k.segmentBytes.size(), k.moofOffset);
    k.trickMode = SubSegmentMode::kIndexRead;
    if (k.table.empty() && k.segmentLength > k.segmentBytes.size()) {
      // No index in the head: the rest of the segment as one piece.
      k.table.push_back(
          {0, static_cast<uint32_t>(std::min<uint64_t>(k.segmentLength, UINT32_MAX))});
    }
  }
  // The index entries wholly in, in order.
  int64_t complete = 0;
  for (const SubSegmentRange& r : k.table) {
    const uint64_t e = r.firstByte + r.size;
    if (e > k.have.size()) break;
    if (!std::all_of(k.have.begin() + static_cast<int64_t>(r.firstByte),
                     k.have.begin() + static_cast<int64_t>(e), [](bool b) { return b; }))
      break;
    ++complete;
  }
  k.samplesListed = wasHead && complete == 0 ? -1 : complete;
  if (k.table.empty() || complete == static_cast<int64_t>(k.table.size())) {
    k.trickMode = SubSegmentMode::kComplete;
    trickStepOn(k, true);
    return;
  }
  if (shortPiece && !wasHead) {
    // The origin gave less than asked: the segment is passed over.
    trickStepOn(k, false);
    return;
  }
  askSegment(k, k.number);
}

void DashStream::trickStepOn(Kind& k, bool complete) {
  std::shared_ptr<const std::vector<uint8_t>> init;
  if (!k.initKey.empty()) initCache_.take(k.initKey, services_->now(), init);
  if (complete) {
    auto segment = std::make_shared<TrickSegment>();
    segment->bytes = std::make_shared<std::vector<uint8_t>>();
    if (init) segment->bytes->assign(init->begin(), init->end());
    segment->initLength = segment->bytes->size();
    segment->init = init;
    segment->bytes->insert(segment->bytes->end(), k.segmentBytes.begin(), k.segmentBytes.end());
    segment->durationMs = k.segmentDurationMs;
    segment->number = k.number;
    IsoBmffDocument document(0);
    document.append(segment->bytes->data(), segment->bytes->size());
    if (document.parse() && document.runChecks()) {
      document.buildIFrameIndex(static_cast<uint32_t>(segment->initLength));
      document.copyIFrameIndex(segment->frames);
    }
    const bool enabled = listener_ == nullptr || listener_->trickPlayEnabled();
    if (enabled && !segment->frames.empty()) iframeSegments_.push_back(segment);
  }
  k.trickMode = SubSegmentMode::kNormal;
  k.trickNumber = -1;
  k.segmentBytes.clear();
  k.have.clear();
  k.table.clear();
  k.samplesListed = -1;
  if (complete && k.number >= 0 && k.number <= UINT32_MAX) {
    // The bitrate choice after each trick-play segment: a changed one is where the next
    // segment comes from, stepped on from the one at this segment's start.
    int32_t window = 0;
    if (takeOverBitrateChoice(window)) {
      int32_t atMs = -1;
      const bool timed = manifest_->startTime(k.path, static_cast<uint32_t>(k.number), atMs);
      k.path = bitrateChoice_.key;
      videoPath_ = k.path;
      uint32_t n = 0;
      if (timed && manifest_->indexKnown(k.path) && manifest_->numberAt(k.path, atMs, n))
        k.number = n;
    }
  }
  k.current = k.number;
  // The next segment in the direction of play.
  auto durationOf = [this, &k](int64_t n) -> std::optional<double> {
    if (!listed(k, n)) return std::nullopt;
    return manifest_->duration(k.path, static_cast<uint32_t>(n));
  };
  uint32_t first = 0;
  uint32_t last = 0;
  manifest_->range(k.path, first, last);
  const SegmentStep step =
      stepSegmentNumber(k.current, speed_, settings_.trickFrameRate, first, durationOf);
  skippedMs_ += static_cast<int64_t>(step.skippedMs);
  const uint32_t now = static_cast<uint32_t>(services_->now());
  if (step.set && listed(k, step.number)) {
    const int32_t delay = trickRequestDelayMs(speed_, settings_.trickFrameRate,
                                              static_cast<uint32_t>(iframeSegments_.size()));
    askSegment(k, step.number, delay);
  } else if (isDynamic() && step.set) {
    k.number = step.number;
    k.waitingForReload = true;
  } else {
    k.ended = true;
    endIfDone();
  }
  dispatchFrame(nullptr, now);
}

void DashStream::dropHeadSegment(int32_t frameIndex) {
  if (iframeSegments_.empty()) return;
  const auto& head = iframeSegments_.front();
  if (frameIndex >= 0 && frameIndex < static_cast<int32_t>(head->frames.size()))
    skippedMs_ += head->durationMs;
  iframeSegments_.pop_front();
  if (iframeSegments_.empty() && endOfStreamPending_) {
    endOfStreamPending_ = false;
    ended_ = true;
    sendEndMarker(*deliverySink_);
    if (services_ != nullptr) services_->handleEvent(std::make_shared<EEndOfStream>());
  }
}

void DashStream::postDispatch(int32_t waitMs) {
  if (streamState_ != 2 || playMode_ != 2 || waitMs <= 0 || services_ == nullptr || stopped_)
    return;
  services_->handleEventDelayed(dispatchTimer_, waitMs, std::make_shared<EDispatchFrame>());
}

void DashStream::dispatchFrame(std::shared_ptr<void> wake, uint32_t timeMs) {
  if (wake != nullptr && wake == reloadWake_) {
    startReloadIfDue();
    return;
  }
  if (stopped_ || iframeSegments_.empty()) return;
  const bool forward = speed_ > 0;
  const int64_t now = static_cast<int64_t>(timeMs);
  const int64_t elapsed = now - lastFrameDispatchMs_;
  std::shared_ptr<TrickSegment> head = iframeSegments_.front();
  const uint32_t c = static_cast<uint32_t>(head->frames.size());
  const int32_t interval =
      trickFrameIntervalMs(settings_.minimumFrameIntervalMs, head->durationMs, c, speed_);
  if (lastFrameDispatchMs_ != 0 && elapsed < interval) {
    postDispatch(static_cast<int32_t>(interval - elapsed));
    return;
  }
  const bool first = lastFrameDispatchMs_ == 0;
  const int64_t offset = trickMediaOffsetMs(elapsed, speed_, skippedMs_, first);
  // The frame picker: one frame on in the direction of play, more when the media offset
  // passes several frames' shares of the segment.
  const double share = c > 0 ? std::max(1.0, double(head->durationMs) / c) : 1.0;
  int64_t steps = first || head->nextFrame < 0 ? 0 : std::max<int64_t>(1, int64_t(offset / share));
  int64_t index = 0;
  if (head->nextFrame < 0) {
    index = forward ? 0 : int64_t(c) - 1;
  } else {
    index = forward ? head->nextFrame + steps : head->nextFrame - steps;
  }
  if (index < 0 || index >= int64_t(c)) {
    dropHeadSegment(static_cast<int32_t>(index));
    if (!iframeSegments_.empty()) {
      iframeSegments_.front()->nextFrame = -1;
      dispatchFrame(nullptr, timeMs);
    }
    return;
  }
  lastFrameDispatchMs_ = static_cast<int32_t>(now == 0 ? 1 : now);
  skippedMs_ = 0;
  head->nextFrame = static_cast<int32_t>(index);
  const IFrameEntry& frame = head->frames[static_cast<size_t>(index)];
  const uint64_t from = head->initLength + frame.position;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (from < head->bytes->size()) {
    const uint64_t length = std::min<uint64_t>(frame.size, head->bytes->size() - from);
    bytes->assign(head->bytes->begin() + static_cast<int64_t>(from),
                  head->bytes->begin() + static_cast<int64_t>(from + length));
  }
  auto op =
      std::make_shared<DashMediaOperation>(StreamOperationKind::kReturnedData, kVideo, head->number,
                                           std::string(), std::move(bytes), nullptr, head->init);
  op->setFrameIndex(static_cast<int32_t>(index));
  // The value every trick-play frame carries, and the rate it is shown at.
  op->setStoredValue(kDashTrickFrameValue);
  op->setPlayRate(speed_);
  if (!firstFrameSent_) {
    op->setFirstFrame(true);
    firstFrameSent_ = true;
  }
  deliverySink_->deliver(op);
  const bool lastInDirection = forward ? index == int64_t(c) - 1 : index == 0;
  if (lastInDirection) {
    dropHeadSegment(-1);
    // The next queued segment (when one is) goes on after the interval; none: no event.
    if (!iframeSegments_.empty()) postDispatch(interval);
    return;
  }
  postDispatch(interval);
}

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
  return to_ == nullptr ||
         to_->variantAllowed(static_cast<int64_t>(std::min<uint64_t>(entry.bitrate, INT64_MAX)),
                             entry.width, entry.height);
}

// ---- the stream's own bitrate logic ----

// ---- the shared base's entries ----

void DashStream::restartDownloads(uint32_t) {
  if (stopped_) return;
  paused_ = false;
  for (auto& k : kinds_)
    if (k->waitingForPace) pace(*k, k->number);
}

bool DashStream::isAtEnd() {
  if (isDynamic() || kinds_.empty()) return false;
  return std::all_of(kinds_.begin(), kinds_.end(), [](const auto& k) { return k->ended; });
}

void DashStream::signalEndOfStream() { endIfDone(); }

void DashStream::reportLiveEdge(const std::string&, int32_t kind, int64_t, bool) {
  if (kind == kVideo) reportLiveEdge();
}

bool DashStream::isVideoMedia(int32_t kind) {
  Kind* k = kindOf(kind);
  return k != nullptr && k->isVideoMedia();
}

bool DashStream::onTransferHeaders(HttpRequest*, int32_t, int64_t, uint32_t, int32_t, int32_t) {
  return !stopped_;
}

void DashStream::onTransferComplete(HttpRequest*, int32_t, int32_t kind, uint32_t) {
  Kind* k = kindOf(kind);
  if (k == nullptr || !k->busy) return;
  k->busy = false;
  transferDone(*k);
}

void DashStream::onTransferFailed(HttpRequest*, int32_t code, uint32_t, int32_t status,
                                  int32_t kind) {
  Kind* k = kindOf(kind);
  if (k == nullptr || !k->busy) return;
  k->busy = false;
  transferFailed(*k, code, status);
}

void DashStream::setTrackDescriptors(std::vector<TrackDescriptor>& list) { descriptors_ = list; }

void DashStream::setReloadOrigin(uint32_t timeMs, int32_t) {
  reloadOrigin_ = static_cast<int32_t>(timeMs);
}

void DashStream::onManifestReloaded(HttpRequest*, int32_t, int32_t, uint32_t) {
  // No body comes this way: the MPD is taken from the reload requester's report.
}

void DashStream::onManifestReloadFailed(HttpRequest*, int32_t status, uint32_t, int32_t) {
  if (reloadInFlight_) manifestFailed(-1, status);
}

void DashStream::checkWindowBounds() {
  int32_t startMs = 0;
  int32_t endMs = 0;
  if (!videoWindow(startMs, endMs)) return;
  const auto ticksOf = [](int32_t ms) {
    return ClockTime::fromTicks(static_cast<uint64_t>(std::max(ms, 0)) * 27000);
  };
  checkPositionBounds(ticksOf(startMs), ticksOf(endMs));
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
  stream->setBufferLevel(level_);
  stream->setBitrateLogic(logic_);
  last_ = stream;
  return stream;
}

}  // namespace orbel::abr
