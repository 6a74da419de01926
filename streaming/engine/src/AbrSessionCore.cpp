#include "engine/AbrSessionCore.h"

#include <algorithm>
#include <string>

#include "common/Log.h"
#include "csm/cmc.h"
#include "delivery/TrackDeliverer.h"
#include "engine/AbrConsumer.h"
#include "engine/EngineTexts.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamUpdate.h"
#include "session/AbrSession.h"
#include "session/DeliveryThread.h"
#include "base/EpochTime.h"
#include "session/SegmentStream.h"
#include "session/SessionTask.h"
#include "session/StreamOperation.h"
#include "session/ThroughputNotification.h"

namespace orbel::abr {

namespace {

constexpr const char* kSessionCoreLog = "abr.session";

// 11968 units of four transport-stream packets.
constexpr uint32_t kDefaultCapacity = 11968 * 752;

// Fragmented MP4 refused by a transport-stream session: what was found (the message's start)
// and the address kind it needs after the name of the `document` ("manifest", "playlist").
void logFragmentedMp4Refused(const std::string& found, const char* document) {
  SV_LOG(ERR, kSessionCoreLog,
         "%s, but its address names a transport stream: it needs the \"%.*s%.*s\" kind after "
         "the %s's name",
         found.c_str(), static_cast<int>(texts::kUrlCutMarker.size()), texts::kUrlCutMarker.data(),
         static_cast<int>(texts::kFragmentedMp4Suffix.size()), texts::kFragmentedMp4Suffix.data(),
         document);
}
}  // namespace

namespace {
std::mutex& makersMutex() {
  static std::mutex mutex;
  return mutex;
}
DashMakerFactory& defaultDashMaker() {
  static DashMakerFactory maker;
  return maker;
}
HlsMakerFactory& defaultHlsMaker() {
  static HlsMakerFactory maker;
  return maker;
}
// The session's own maker, or else the one registered for every session.
DashMakerFactory ownOrRegistered(const DashMakerFactory& own, const DashMakerFactory& registered) {
  if (own) return own;
  std::lock_guard lock(makersMutex());
  return registered;
}
}  // namespace

// Each throughput sample of the rate controller, as a notification on a segment stream record
// of its own, through the item queue to the delivery thread (the download bitrate).
class AbrSessionCore::ThroughputRelay : public ThroughputListener {
 public:
  ThroughputRelay(ItemQueue& items, RateControllerLogic& logic) : items_(items), logic_(logic) {}
  void onThroughput(int64_t value, bool initial) override {
    logic_.noteThroughput();
    auto stream = std::make_shared<SegmentStream>(std::make_shared<TransferSlots>(0, 1, 0));
    items_.push(std::make_shared<ThroughputNotification>(std::move(stream), value, initial));
  }

 private:
  ItemQueue& items_;
  RateControllerLogic& logic_;
};

class AbrSessionCore::FillLevelObserver : public StatisticsObserver {
 public:
  explicit FillLevelObserver(AbrSessionCore& core) : core_(core) {}
  void onStatistics(const DeliveryStatisticsRecord&) override {
    const uint32_t capacity = core_.capacities_[0];
    if (capacity == 0) return;
    uint64_t held = 0;
    {
      std::lock_guard lock(core_.listenerMutex_);
      if (core_.listener_ != nullptr)
        held = core_.listener_->lanes().queue(0).queuedBytes() +
               core_.listener_->lanes().queue(1).queuedBytes();
    }
    const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(held, UINT32_MAX / 100));
    core_.fillLevel_ = bytes * 100u / capacity;
  }

 private:
  AbrSessionCore& core_;
};

std::shared_ptr<MediaStreamBase> SessionMediaStreams::createDashStream(
    const MediaStreamRequest& request) {
  if (!dash_) return nullptr;
  std::shared_ptr<MediaStreamBase> stream = dash_->createDashStream(request);
  if (stream) return stream;
  // The maker makes none for segments the session does not read: say what the address needs.
  const std::string& url = request.resolvedUrl.empty() ? request.manifestUrl : request.resolvedUrl;
  if (transportStreamSession_) {
    logFragmentedMp4Refused("the DASH presentation " + url + " has fragmented-MP4 segments",
                            "manifest");
  } else {
    SV_LOG(ERR, kSessionCoreLog,
           "the DASH presentation %s has transport-stream segments, but its address names "
           "fragmented MP4: it plays without the \"%.*s%.*s\" kind after the manifest's name",
           url.c_str(), static_cast<int>(texts::kUrlCutMarker.size()), texts::kUrlCutMarker.data(),
           static_cast<int>(texts::kFragmentedMp4Suffix.size()),
           texts::kFragmentedMp4Suffix.data());
  }
  return nullptr;
}

HostCallbackTable hostTableOf(const SessionCallbackTable& table) {
  HostCallbackTable host;
  host.positionQuery = table.readOutputClock != nullptr;
  host.sample = table.listenerPresent != nullptr;
  host.sampleMode = table.pieceData != nullptr;
  host.pidFilter = table.itemStates != nullptr;
  return host;
}

AbrSessionCore::AbrSessionCore(const SessionCallbackTable& table, const SessionConfiguration& config,
                               SessionCoreOptions options)
    : table_(table),
      config_(config),
      clock_(options.clock != nullptr ? options.clock : &systemMillisecondClock()),
      stopWait_(options.stopWait),
      streamClock_(*clock_),
      rate_(*clock_, &streamClock_),
      maxTuningTime_(config.maxTuningTime),
      maxBufferMs_(std::max(options.maxBufferMs, 0)) {
  capacities_[0] = config.bufferCapacity == 0 ? kDefaultCapacity
                                              : static_cast<uint32_t>(config.bufferCapacity);
  capacities_[1] = config.capacity2 < 0 ? capacities_[0] : static_cast<uint32_t>(config.capacity2);
  capacities_[2] = config.capacity3 < 0 ? capacities_[0] : static_cast<uint32_t>(config.capacity3);
  listener_ = config.context;

  if (cmc_create(&channel_.channel) == 0) hasChannel_ = true;
  transport_ = std::make_unique<MessageClientTransport>(*clock_, this);
  transport_->setContext(&channel_);

  rate_.setThroughputListener(std::make_shared<ThroughputRelay>(items_, rateLogic_));
  statistics_.addObserver(std::make_shared<FillLevelObserver>(*this));

  // The transport-stream table's deliverer reads packets only: fragmented-MP4 segments would
  // reach it and never be delivered, so its streams refuse them.
  const bool transportStreams = !hostTableOf(table_).sample;
  transportStreamSession_ = transportStreams;
  const uint64_t documentLimit = options.documentBodyLimit != 0 ? options.documentBodyLimit
                                                                : kDocumentBodyLimit;
  mediaFileSegmentBytes_ = options.mediaFileSegmentBytes;
  mediaFileProbeBytes_ = std::min(kMediaFileProbeBytes, documentLimit);
  const HlsMakerFactory hls = ownOrRegistered(options.hlsMaker, defaultHlsMaker());
  streams_ = std::make_unique<SessionMediaStreams>(hls ? hls(*this) : nullptr);
  streams_->setTransportStreamSession(transportStreams);
  const DashMakerFactory dash = ownOrRegistered(options.dashMaker, defaultDashMaker());
  if (dash) streams_->setDashMaker(dash(*this));

  AbrSession::Setup setup;
  setup.parts.host = this;
  setup.parts.itemQueue = &items_;
  setup.parts.listener = this;
  setup.parts.rateController = &rate_;
  setup.parts.feedback = &rate_;
  setup.parts.streams = streams_.get();
  setup.parts.throughput = &throughput_;
  setup.parts.documentBodyLimit = documentLimit;
  setup.transport = transport_.get();
  setup.clock = clock_;
  setup.waits = options.waits;
  setup.coreServices = this;
  setup.registry = &modes_;
  setup.statusSink = this;
  for (int i = 0; i < 3; ++i) setup.requestSizes[i] = capacities_[i];
  setup.limits.query = options.queryWait;
  setup.limits.stop = options.sessionStopWait;
  session_ = std::make_unique<AbrSession>(setup);
  transport_->setCompletionQueue(session_.get());

  // The deliverer the rule picks from the engine's table; its host is this core.
  DelivererContext context;
  context.sessionId = static_cast<int32_t>(reinterpret_cast<uintptr_t>(this) & 0x7fffffff);
  context.clock = clock_;
  context.rateController = &rate_;
  context.streamClock = &streamClock_;
  context.notifier = &items_;
  context.receiver = &statistics_;
  context.modeSource = &modes_;
  context.callbacks = this;
  context.statisticsObserver = this;
  SessionParameters parameters;
  parameters.rawChunkParameter = static_cast<uint32_t>(std::max(config.controllerBytes, 0));
  const HostCallbackTable host = hostTableOf(table_);
  samples_ = host.sample;
  deliverer_ = makeDeliverer(context, host, parameters, nullptr);
  if (deliverer_) deliverer_->start();
  finisher_ = std::thread([this] { finishWhenDelivered(); });
}

AbrSessionCore::~AbrSessionCore() {
  {
    std::lock_guard lock(finishMutex_);
    closing_ = true;
  }
  finishChanged_.notify_all();
  if (finisher_.joinable()) finisher_.join();
  session_->shutdown(this);
  rate_.setThroughputListener(nullptr);
  if (deliverer_) deliverer_->stop();
  deliverer_.reset();
  session_.reset();
  streams_.reset();
  transport_.reset();
  if (hasChannel_) cmc_destroy(channel_.channel);
}

void AbrSessionCore::setListener(AbrConsumerImpl* listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = listener;
}

AbrConsumerImpl* AbrSessionCore::listener() {
  std::lock_guard lock(listenerMutex_);
  return listener_;
}

int32_t AbrSessionCore::changeMode(int32_t mode) {
  const int32_t changed = modes_.setMode(mode, true);
  if (changed == 1) return 1;
  if (changed == 2) return 2;  // already current
  return -2;
}

void AbrSessionCore::stop(uint32_t flags) {
  const bool noWait = (flags & kStopNoWait) != 0;
  if (flags & kStopSession) {
    Ticket ticket = flush_.issue();
    if (noWait) ticket.setNotify();
    const bool reply = (flags & kStopReply) != 0;
    const bool toIdle = reply && (flags & kStopToIdle) != 0;
    session_->stop(this, reply, toIdle, noWait, ticket);
    // A session that never completes the ticket must not hold the caller for ever.
    if (reply && !noWait && ticket.number() != 0 && !flush_.waitFor(ticket, stopWait_)) {
      stopTimeouts_.fetch_add(1);
      SV_LOG(WRN, kSessionCoreLog, "stop: the session did not answer within %lld ms",
             static_cast<long long>(stopWait_.count()));
    }
  }
  changeMode(noWait && (flags & kStopHold) != 0 ? kDeliveryHeld : kDeliveryStarting);
}

void AbrSessionCore::setModeOne() {
  if (pendingKind_ == SeekReference::kElementKind) {
    pendingValue_ = SeekReference::kNormalValue;
    pendingKind_ = SeekReference::kOrdinaryKind;
  }
  changeMode(kDeliveryPaused);
}

void AbrSessionCore::setUrl(const std::string& url, int32_t startMs, int32_t mode) {
  rate_.setMaxTuningTime(maxTuningTime_);
  session_->setUrl(url);
  seek(startMs, mode);
}

void AbrSessionCore::seek(int32_t positionMs, int32_t mode) {
  configurationSeen_ = false;
  session_->seek(positionMs, mode, SeekReference{});
}

int32_t AbrSessionCore::seekWithReference(int32_t kind, int32_t value) {
  if (kind != SeekReference::kElementKind) return 1;
  pendingValue_ = value;
  pendingKind_ = SeekReference::kElementKind;
  configurationSeen_ = false;
  session_->seek(0, kSeekFromBase, SeekReference{value, SeekReference::kElementKind});
  return 0;
}

int32_t AbrSessionCore::queryAttainedPosition(int32_t& value) {
  return session_->queryAttainedPosition(value);
}

int32_t AbrSessionCore::queryCurrentPosition(int32_t kind) {
  return session_->queryCurrentPosition(kind);
}

void AbrSessionCore::refreshSubchannels() { session_->refreshSubchannels(); }
void AbrSessionCore::refreshStreams() { session_->refreshStreams(); }

void AbrSessionCore::setMaxTuningTime(int32_t ms) {
  maxTuningTime_ = ms;
  rate_.setMaxTuningTime(ms);
}

int32_t AbrSessionCore::queryRateInfo(uint8_t* buffer, int32_t& length) {
  uint32_t size = length < 0 ? 0 : static_cast<uint32_t>(length);
  const int32_t result = rate_.queryRateInfo(buffer, &size);
  length = static_cast<int32_t>(size);
  return result;
}

int32_t AbrSessionCore::setInitialThroughput(const uint8_t* bytes, int32_t& length) {
  uint32_t size = length < 0 ? 0 : static_cast<uint32_t>(length);
  const int32_t result = rate_.setInitialThroughput(bytes, &size);
  length = static_cast<int32_t>(size);
  return result;
}

bool AbrSessionCore::queryUrl(const std::string& url) {
  session_->queryUrl(url);
  return true;
}

void AbrSessionCore::preprocessComplete(int32_t value, const SessionPreprocessed& fragment,
                                        int32_t size) {
  PreprocessedFragment f;
  f.transferId = fragment.transferId;
  f.time = fragment.time;
  f.bytes = fragment.bytes;
  f.bytesExtra = fragment.bytesExtra;
  session_->preprocessComplete(value, f, size);
}

namespace {
// A seek bound's date-time text as milliseconds since 1970 (all ones for none).
uint64_t boundOf(const char* text, size_t length) {
  if (text == nullptr || length == 0) return kNoTime;
  const EpochTime t = EpochTime::fromDateText(std::string(text, length));
  if (!t.isValid()) {
    SV_LOG(WRN, kSessionCoreLog, "seek bound \"%.*s\" is no date-time: no bound",
           static_cast<int>(std::min<size_t>(length, 64)), text);
    return kNoTime;
  }
  return t.raw();
}
}  // namespace

void AbrSessionCore::setSeekBounds(const char* lower, size_t lowerLength, const char* upper,
                                   size_t upperLength) {
  session_->setSeekBounds(boundOf(lower, lowerLength), boundOf(upper, upperLength));
}

void AbrSessionCore::seekToTime(uint64_t targetTime) {
  configurationSeen_ = false;
  session_->seekToTime(targetTime, SeekReference{});
}

void AbrSessionCore::controllerHook() {
  if (deliverer_) deliverer_->onControllerHook();
}

void AbrSessionCore::outputEmpty() {
  if (deliverer_) deliverer_->onOutputEmpty();
  std::shared_ptr<SessionTask> pauseEnd;
  {
    std::lock_guard lock(pauseMutex_);
    pauseEnd = pauseEnd_.lock();
    pauseEnd_.reset();
  }
  // Queued now as well as at its time: it runs once, at whichever comes first.
  if (pauseEnd && !pauseEnd->started() && !pauseEnd->cancelled()) session_->runSoon(pauseEnd);
}

void AbrSessionCore::endPauseWhenEmpty(const std::shared_ptr<SessionTask>& pauseEnd) {
  std::lock_guard lock(pauseMutex_);
  pauseEnd_ = pauseEnd;
}

void AbrSessionCore::reportItems(SessionItemState* items, int32_t count) {
  if (!deliverer_ || items == nullptr) return;
  for (int32_t i = 0; i < count; ++i) deliverer_->onItemStates(items[i].identifier, items[i].state);
}

int32_t AbrSessionCore::reportStatus(int32_t code) {
  // The retry question: slot 16 for transfers, 17 for the rest; the code itself to slot 6.
  if (table_.sessionEvent != nullptr) table_.sessionEvent(this, code);
  auto ask = code == 16 || code == 21 ? table_.transferFailure16 : table_.transferFailure17;
  return ask != nullptr ? ask(this, code) : 0;
}

void AbrSessionCore::endOfStream() {
  {
    std::lock_guard lock(finishMutex_);
    finishing_ = true;
  }
  finishChanged_.notify_all();
}

// The end goes to the lanes behind the media: once the item queue is empty and the deliverer
// holds nothing more for the element.
void AbrSessionCore::finishWhenDelivered() {
  std::unique_lock lock(finishMutex_);
  for (;;) {
    finishChanged_.wait(lock, [&] { return finishing_ || closing_; });
    if (closing_) return;
    const bool drained = items_.count() == 0 && !fragmentsPending();
    if (!drained) {
      finishChanged_.wait_for(lock, std::chrono::milliseconds(10), [&] { return closing_; });
      continue;
    }
    finishing_ = false;
    const uint32_t position = positions_.load();
    lock.unlock();
    {
      // Not when a new position began meanwhile: that end was the old position's.
      std::lock_guard hold(deliveryMutex_);
      if (position == positions_.load() && table_.endOfData != nullptr) table_.endOfData(this);
    }
    lock.lock();
  }
}

void AbrSessionCore::onStatistics(const DeliveryStatisticsRecord& record) {
  if (table_.statusReport != nullptr) table_.statusReport(this, record.words);
}

void AbrSessionCore::deliver(std::shared_ptr<StreamOperation> operation) {
  if (!operation) return;
  if (auto* update = dynamic_cast<StreamUpdate*>(operation.get())) {
    // The reset that starts a new position: what the old one left undelivered goes; the update
    // itself then goes to the delivery side's statistics with the others.
    if (update->flagArgument() == 1 && update->hasStreamValue() && update->streamValue() == 0)
      dropUndelivered();
    items_.push(std::move(operation));
    return;
  }
  // The streams' media operations carry their track kind (0 audio, 1 video, 2 subtitles); the
  // deliverer hands on only the fragment, so the kind is kept by fragment.
  if (auto* media = dynamic_cast<SegmentMediaOperation*>(operation.get())) {
    const int32_t kind = static_cast<int32_t>(operation->kind());
    if (media->fragment() && kind >= 0 && kind <= 2) {
      std::lock_guard lock(kindsMutex_);
      for (auto it = fragmentKinds_.begin(); it != fragmentKinds_.end();)
        it = it->second.first.expired() ? fragmentKinds_.erase(it) : std::next(it);
      fragmentKinds_[media->fragment().get()] = {media->fragment(), kind};
    }
    if (media->fragment() && kind == 1) {
      std::lock_guard lock(aheadMutex_);
      if (aheadEntry(media->fragment().get()) == nullptr) {
        AheadEntry entry;
        entry.key = media->fragment().get();
        entry.fragment = media->fragment();
        entry.durationMs = std::max(media->fragment()->durationMs(), 0);
        ahead_.push_back(std::move(entry));
      }
    }
  }
  items_.push(std::move(operation));
}

void AbrSessionCore::dropUndelivered() {
  std::lock_guard hold(deliveryMutex_);
  ++positions_;
  {
    std::lock_guard lock(finishMutex_);
    finishing_ = false;  // the old position's end is not told
  }
  std::shared_ptr<StreamOperation> item;
  int32_t offset = 0;
  while (items_.tryPop(item, offset)) item.reset();
  {
    std::lock_guard lock(kindsMutex_);
    for (const auto& [fragment, entry] : fragmentKinds_)
      if (!entry.first.expired()) stale_[fragment] = entry.first;
  }
  // The fragment the deliverer is handing on is an old one too.
  dropping_ = currentFragment_ != nullptr;
  {
    std::lock_guard lock(aheadMutex_);
    ahead_.clear();
  }
  if (table_.itemStates != nullptr) table_.itemStates(this, nullptr, 0);  // empties the lanes
}

bool AbrSessionCore::isStale(const DownloadedFragment* fragment) {
  std::lock_guard lock(kindsMutex_);
  for (auto it = stale_.begin(); it != stale_.end();)
    it = it->second.expired() ? stale_.erase(it) : std::next(it);
  return stale_.count(fragment) != 0;
}

bool AbrSessionCore::filtersOut(SessionTrackType type) const {
  return (type == SessionTrackType::Audio && config_.filterKind0 != 0) ||
         (type == SessionTrackType::Subtitles && config_.filterKind2 != 0);
}

void AbrSessionCore::chooseTracks(std::vector<SessionTrackEntry>& entries) {
  std::vector<size_t> passed;
  std::vector<SessionTrackEntry> handed;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (filtersOut(entries[i].type)) {
      entries[i].selected = 0;
    } else {
      passed.push_back(i);
      handed.push_back(entries[i]);
    }
  }
  // An empty remainder is handed on all the same.
  if (table_.trackList != nullptr)
    table_.trackList(this, handed.data(), static_cast<int32_t>(handed.size()));
  for (size_t j = 0; j < passed.size(); ++j) entries[passed[j]].selected = handed[j].selected;
}

void AbrSessionCore::filterStreams(std::vector<TrackDescriptor>& streams) {
  std::vector<SessionTrackEntry> entries;
  entries.reserve(streams.size());
  for (const TrackDescriptor& d : streams) {
    SessionTrackEntry e;
    e.identifier = d.id;
    e.type = d.kind == 2   ? SessionTrackType::Subtitles
             : d.kind == 1 ? SessionTrackType::Video
                           : SessionTrackType::Audio;
    const char* language = d.languageText != nullptr ? d.languageText : d.languageCode;
    for (size_t n = 0; n < 3 && language[n] != 0; ++n) e.language[n] = language[n];
    e.selected = d.selected;
    e.name = d.nameText;
    entries.push_back(e);
  }
  chooseTracks(entries);
  for (size_t i = 0; i < streams.size(); ++i) streams[i].selected = entries[i].selected;
}

void AbrSessionCore::programTracks(std::vector<TrackDescriptor>& tracks) {
  if (config_.filterKind0 == 0 && config_.filterKind2 == 0) return;
  const auto same = [](const std::vector<TrackDescriptor>& a, const std::vector<TrackDescriptor>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TrackDescriptor& x, const TrackDescriptor& y) {
                        return x.id == y.id && x.kind == y.kind &&
                               std::equal(x.languageCode, x.languageCode + 4, y.languageCode);
                      });
  };
  std::lock_guard lock(programMutex_);
  if (!programOffered_.empty() && same(tracks, programOffered_)) {
    for (size_t i = 0; i < tracks.size(); ++i) tracks[i].selected = programChosen_[i].selected;
    return;
  }
  programOffered_ = tracks;
  filterStreams(tracks);
  for (TrackDescriptor& d : tracks)
    if (d.kind == 1) d.selected = 1;
  programChosen_ = tracks;
}

void AbrSessionCore::renditionList(std::vector<RenditionDescription>& list) {
  std::vector<SessionTrackEntry> entries;
  entries.reserve(list.size() + 1);
  SessionTrackEntry video;
  video.identifier = kVideoTrackIdentifier;
  video.type = SessionTrackType::Video;
  entries.push_back(video);
  for (size_t i = 0; i < list.size(); ++i) {
    const RenditionDescription& r = list[i];
    SessionTrackEntry e;
    e.identifier = static_cast<uint16_t>(kFirstRenditionIdentifier + i);
    e.type = r.type == 2 ? SessionTrackType::Subtitles
                         : r.type == 1 ? SessionTrackType::Video : SessionTrackType::Audio;
    const size_t n = std::min<size_t>(r.language.size(), 3);
    std::copy_n(r.language.data(), n, e.language);
    e.flags = r.isDefault ? 1 : 0;
    e.name = r.name.c_str();
    entries.push_back(e);
  }
  chooseTracks(entries);
  std::lock_guard lock(tracksMutex_);
  tracks_.clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool selected = i == 0 || entries[i].selected != 0;
    tracks_.push_back({entries[i].identifier, static_cast<int32_t>(entries[i].type), selected});
    if (i > 0) list[i - 1].enabled = selected;
  }
}

void AbrSessionCore::variants(const OfferedVariants& offered) {
  if (table_.variantList == nullptr) return;
  std::vector<SessionVariantEntry> entries;
  entries.reserve(offered.variants.size() + 1);
  for (const PresentationVariant& v : offered.variants) {
    SessionVariantEntry e;
    e.bitrate = static_cast<int32_t>(std::min<uint64_t>(v.bitrate, INT32_MAX));
    e.width = v.width;
    e.height = v.height;
    entries.push_back(e);
  }
  const bool listed = !entries.empty();
  if (entries.empty()) entries.emplace_back();  // no video variant listed: one of unknown rate
  variantList(entries);
  {
    std::lock_guard lock(reportedMutex_);
    if (listed) {
      reported_ = entries;
    } else {
      reported_.clear();
    }
  }
  // A lone media playlist names its target duration: the playlist record (slot 9).
  if (table_.playlistInfo == nullptr || offered.targetDurationMs <= 0) return;
  PlaylistRecord record;
  record.targetDurationMs = offered.targetDurationMs;
  targetDurationMs_ = record.targetDurationMs;
  table_.playlistInfo(this, &record, 0);
}

void AbrSessionCore::presentation(bool live, int32_t durationMs) {
  if (live || durationMs <= 0 || table_.durationNotice == nullptr) return;
  SessionDurationRecord record;
  record.kind = 1;  // a known duration
  record.durationMs = durationMs;
  table_.durationNotice(this, &record);
}

void AbrSessionCore::liveEdge(int32_t edgeMs) {
  if (table_.durationUpdate == nullptr) return;
  SessionDurationRecord record;
  record.kind = 0;  // a live presentation's
  record.durationMs = edgeMs;
  table_.durationUpdate(this, &record);
}

void AbrSessionCore::nearLive(int32_t distanceMs) {
  nearLiveDistance_ = distanceMs;
  SV_LOG(HI, kSessionCoreLog, "playback %d ms from the live edge", distanceMs);
}

void AbrSessionCore::fragmentedMp4Refused(int32_t kind, const std::string& uri) {
  logFragmentedMp4Refused(std::string("the presentation's ") + (kind == 0 ? "audio" : "video") +
                              " segments are fragmented MP4 (" + uri + ")",
                          "playlist");
}

bool AbrSessionCore::variantAllowed(int64_t bandwidth, int32_t width, int32_t height) {
  const int32_t bitrate = static_cast<int32_t>(std::clamp<int64_t>(bandwidth, 0, INT32_MAX));
  // The thresholds of the moment, when the engine is listening: a change during play bounds
  // the streams' next choices.
  if (AbrConsumerImpl* engine = listener()) return engine->withinThresholds(bitrate, width, height);
  std::lock_guard lock(reportedMutex_);
  for (const SessionVariantEntry& e : reported_)
    if (e.bitrate == bitrate && e.width == width && e.height == height) return e.allowed != 0;
  return true;
}

void AbrSessionCore::variantList(std::vector<SessionVariantEntry>& entries) {
  if (table_.variantList == nullptr || entries.empty()) return;
  table_.variantList(this, entries.data(), static_cast<int32_t>(entries.size()), 0);
}

void AbrSessionCore::streamDescription(const DownloadedFragment*, bool first, bool) {
  if (table_.playlistInfo == nullptr) return;
  PlaylistRecord record;
  record.targetDurationMs = targetDurationMs_;
  table_.playlistInfo(this, &record, first ? 1 : 0);
}

void AbrSessionCore::codecConfiguration(const NalRef*, uint32_t, const uint8_t (&)[2]) {
  if (configurationSeen_.exchange(true) || table_.modeTwoRequest == nullptr) return;
  table_.modeTwoRequest(this);
}

uint16_t AbrSessionCore::identifierOfKind(int32_t kind) {
  if (kind == 1) return kVideoTrackIdentifier;
  std::lock_guard lock(tracksMutex_);
  for (const TrackChoice& t : tracks_)
    if (t.type == kind && t.selected) return t.identifier;
  return kind == 0 ? kFirstRenditionIdentifier : 0;
}

bool AbrSessionCore::fragmentsPending() {
  std::lock_guard lock(kindsMutex_);
  for (const auto& [fragment, entry] : fragmentKinds_)
    if (!entry.first.expired()) return true;
  return false;
}

int32_t AbrSessionCore::kindOfFragment(const DownloadedFragment* fragment) {
  std::lock_guard lock(kindsMutex_);
  auto found = fragmentKinds_.find(fragment);
  if (found == fragmentKinds_.end() || found->second.first.expired()) return 1;
  return found->second.second;
}

void AbrSessionCore::startPoint(const DownloadedFragment* fragment) {
  if (fragment == nullptr) return;
  std::lock_guard hold(deliveryMutex_);
  dropping_ = isStale(fragment);
  if (dropping_) return;
  currentKind_ = kindOfFragment(fragment);
  currentFragment_ = fragment;
  fragmentStartPending_ = true;
  if (currentKind_ == 1) {
    std::lock_guard lock(aheadMutex_);
    if (AheadEntry* entry = aheadEntry(fragment)) entry->started = true;
  }
  SessionStreamConfiguration record;
  record.time = fragment->hasFirstTime() ? static_cast<int64_t>(fragment->firstTime().toPts())
                                         : SessionStreamConfiguration::kNoTime;
  record.trackIdentifier = identifierOfKind(currentKind_);
  record.fragmentId = ++fragmentCounter_;
  const uint64_t bitrate = fragment->bitrate() != 0 ? fragment->bitrate() : fragment->computeBitrate();
  record.bitrate = static_cast<int32_t>(std::min<uint64_t>(bitrate, INT32_MAX));
  if (samples_) {
    // Fragmented MP4: the fragment's samples follow one by one; its configuration goes with
    // the first, whose time is the first block's.
    pendingConfiguration_ = record;
    configurationPending_ = true;
    return;
  }
  if (table_.streamConfiguration != nullptr) table_.streamConfiguration(this, &record);
}

void AbrSessionCore::deliverSample(uint64_t time, const SessionPiece* pieces, uint32_t count) {
  std::lock_guard hold(deliveryMutex_);
  if (dropping_) return;
  if (count == 0 && samples_) return;  // an empty sample is no block
  const int64_t stamp = time == ~uint64_t{0} ? SessionStreamConfiguration::kNoTime
                                             : static_cast<int64_t>(time);
  if (configurationPending_) {
    configurationPending_ = false;
    if (stamp != SessionStreamConfiguration::kNoTime) pendingConfiguration_.time = stamp;
    if (table_.streamConfiguration != nullptr)
      table_.streamConfiguration(this, &pendingConfiguration_);
  }
  SessionPieceRecord record;
  record.time = stamp;
  record.pieces = pieces;
  record.count = count;
  record.trackIdentifier = identifierOfKind(currentKind_);
  uint32_t flags = 0;
  if (fragmentStartPending_) flags |= dataflags::kFragmentStart;
  if (discontinuityPending_) flags |= dataflags::kDiscontinuity;
  fragmentStartPending_ = false;
  discontinuityPending_ = false;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) bytes += pieces[i].length;
  countLaneBytes(bytes);
  if (table_.pieceData != nullptr) table_.pieceData(this, &record, flags);
}

namespace {
// The four-byte start code of a NAL unit in byte-stream form (ITU-T H.264 Annex B).
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
}  // namespace

void AbrSessionCore::accessUnit(const HostAccessUnit& unit, uint32_t) {
  samplePieces_.clear();
  for (uint32_t i = 0; i < unit.nalCount; ++i) {
    const NalRef& nal = unit.nals[i];
    // A unit's first entry may be its container's (an empty placeholder for an MP4 sample, the
    // PES header for a transport stream), no NAL unit.
    if (i == 0 && (nal.type == 0 || (nal.type & 0x80) != 0)) continue;
    samplePieces_.push_back({kStartCode, sizeof(kStartCode)});
    samplePieces_.push_back({&nal.type, 1});
    for (uint32_t j = 0; j < nal.count; ++j)
      if (nal.spans[j].data != nullptr && nal.spans[j].length != 0)
        samplePieces_.push_back({nal.spans[j].data, nal.spans[j].length});
  }
  deliverSample(unit.pts, samplePieces_.data(), static_cast<uint32_t>(samplePieces_.size()));
}

void AbrSessionCore::elementarySample(uint64_t time, const ByteSpan* spans, uint32_t count,
                                      uint16_t, uint32_t) {
  samplePieces_.clear();
  for (uint32_t i = 0; i < count; ++i)
    if (spans[i].data != nullptr && spans[i].length != 0)
      samplePieces_.push_back({spans[i].data, spans[i].length});
  deliverSample(time, samplePieces_.data(), static_cast<uint32_t>(samplePieces_.size()));
}

void AbrSessionCore::endOfPiece() {
  // The fragment has been handed on to its end: no longer waited for.
  {
    std::lock_guard lock(kindsMutex_);
    if (currentFragment_ != nullptr) fragmentKinds_.erase(currentFragment_);
    if (currentFragment_ != nullptr && currentKind_ == 1) {
      std::lock_guard ahead(aheadMutex_);
      if (AheadEntry* entry = aheadEntry(currentFragment_)) entry->finished = true;
    }
    currentFragment_ = nullptr;
  }
  finishChanged_.notify_all();
}

AbrSessionCore::AheadEntry* AbrSessionCore::aheadEntry(const DownloadedFragment* key) {
  for (auto it = ahead_.rbegin(); it != ahead_.rend(); ++it)
    if (it->key == key && !it->fragment.expired()) return &*it;
  return nullptr;
}

void AbrSessionCore::countLaneBytes(uint64_t bytes) {
  if (currentKind_ != 1 || currentFragment_ == nullptr || bytes == 0) return;
  std::lock_guard lock(aheadMutex_);
  if (AheadEntry* entry = aheadEntry(currentFragment_)) entry->laneBytes += bytes;
}

int32_t AbrSessionCore::bufferLevelMs() {
  // What lane 0 still holds: the newest bytes handed to it.
  uint64_t onLane = 0;
  {
    std::lock_guard lock(listenerMutex_);
    if (listener_ != nullptr) onLane = listener_->lanes().queue(0).queuedBytes();
  }
  std::lock_guard lock(aheadMutex_);
  int64_t level = 0;
  size_t taken = 0;  // the oldest entries the element has read to their ends
  for (size_t i = ahead_.size(); i-- > 0;) {
    AheadEntry& e = ahead_[i];
    if (!e.finished) {
      // A fragment the deliverer still holds (whole or in part); one it dropped unstarted
      // is no media ahead.
      if (e.started || !e.fragment.expired()) level += e.durationMs;
      if (e.started) onLane -= std::min(onLane, e.laneBytes);
      continue;
    }
    if (onLane == 0) {
      taken = i + 1;
      break;
    }
    const uint64_t left = std::min(onLane, e.laneBytes);
    onLane -= left;
    if (e.laneBytes != 0)
      level += static_cast<int64_t>(static_cast<long double>(e.durationMs) * left / e.laneBytes);
  }
  ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<long>(taken));
  return static_cast<int32_t>(std::min<int64_t>(level, INT32_MAX));
}

void AbrSessionCore::rawData(const uint8_t* data, uint32_t length, uint32_t) {
  std::lock_guard hold(deliveryMutex_);
  if (dropping_) return;
  uint32_t flags = 0;
  if (fragmentStartPending_) flags |= dataflags::kFragmentStart;
  if (discontinuityPending_) flags |= dataflags::kDiscontinuity;
  fragmentStartPending_ = false;
  discontinuityPending_ = false;
  if (currentKind_ == 1) {
    countLaneBytes(length);
    if (table_.mainData != nullptr) table_.mainData(this, data, length, flags);
    return;
  }
  SessionPiece piece{data, length};
  SessionPieceRecord record;
  record.pieces = &piece;
  record.count = 1;
  record.trackIdentifier = identifierOfKind(currentKind_);
  if (table_.pieceData != nullptr) table_.pieceData(this, &record, flags);
}

void AbrSessionCore::sampleDelivery(const HostSampleRecord& sample, uint32_t) {
  std::vector<SessionPiece> pieces;
  pieces.reserve(sample.pieceCount);
  for (uint32_t i = 0; i < sample.pieceCount; ++i)
    pieces.push_back({sample.pieces[i].data, sample.pieces[i].length});
  deliverSample(sample.time, pieces.data(), static_cast<uint32_t>(pieces.size()));
}

void setDefaultDashMaker(DashMakerFactory maker) {
  std::lock_guard lock(makersMutex());
  defaultDashMaker() = std::move(maker);
}

void setDefaultHlsMaker(HlsMakerFactory maker) {
  std::lock_guard lock(makersMutex());
  defaultHlsMaker() = std::move(maker);
}

void installSessionCore(SessionCoreOptions options) {
  SessionFactory::instance().setCreator(
      [options](const SessionCallbackTable& table, const SessionConfiguration& config) {
        return std::unique_ptr<SessionCore>(std::make_unique<AbrSessionCore>(table, config, options));
      });
}

void installSessionCoreIfUnset() {
  SessionFactory::instance().setCreatorIfUnset(
      [](const SessionCallbackTable& table, const SessionConfiguration& config) {
        return std::unique_ptr<SessionCore>(std::make_unique<AbrSessionCore>(table, config));
      });
}

}  // namespace orbel::abr
