#include "parsers/dash/DashManifest.h"

#include <algorithm>
#include <new>

#include "parsers/ManifestFactory.h"
#include "parsers/UrlHelpers.h"
#include "parsers/hls/TrackPath.h"

namespace orbel::abr {

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

int32_t limited(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX));
}

int32_t profileClassOf(const std::string& profile) {
  static const struct {
    const char* name;
    int32_t profileClass;
  } kProfiles[] = {
      {"urn:mpeg:dash:profile:isoff-on-demand:2011", kProfileIsoBmff},
      {"urn:mpeg:dash:profile:isoff-live:2011", kProfileIsoBmff},
      {"urn:dvb:dash:profile:dvb-dash:isoff-ext-live:2014", kProfileIsoBmff},
      {"urn:mpeg:dash:profile:isoff-main:2011", kProfileIsoBmff},
      {"urn:mpeg:dash:profile:mp2t-simple:2011", kProfileTransportStream},
      {"urn:mpeg:dash:profile:mp2t-main:2011", kProfileTransportStream},
  };
  for (const auto& p : kProfiles) {
    if (profile == p.name) return p.profileClass;
  }
  return kProfileUnknown;
}

// The key every DASH segment entry carries: no encryption method, shared by all callers.
const std::shared_ptr<const HlsKey>& noKey() {
  static const std::shared_ptr<const HlsKey> key = std::make_shared<const HlsKey>();
  return key;
}

}  // namespace

DashManifest::DashManifest(const std::string& baseUrl, const std::string& fileName,
                           int32_t /*kind*/, int32_t durationOffsetMs, int16_t extra)
    : Manifest(durationOffsetMs),
      manifestUrl_(resolveUrl(baseUrl, fileName)),
      documentUrl_(baseUrl),
      extra_(extra),
      document_(std::make_shared<ManifestDocument>(baseUrl)) {}

TrackSelector DashManifest::selectorOf(const std::string& trackPath) const {
  TrackSelector selector;
  if (isBitratePath(trackPath)) {
    selector = defaultSelection_;
  } else {
    selector.name = document_->trackNameAt(trackPathIndex(trackPath));
    selector.codecs = std::string(trackPathTail(trackPath));
  }
  selector.key.id.clear();
  const int64_t bitrate = trackPathBitrate(trackPath);
  selector.key.bandwidth = bitrate > 0 ? static_cast<uint64_t>(bitrate) : 0;
  return selector;
}

bool DashManifest::load(const uint8_t* data, size_t size, const std::string& /*unused*/,
                        const std::string& date, const std::string& /*trackPath*/) {
  defaultSelection_ = TrackSelector();
  if (!document_->parse(data, size, date)) return false;
  profileClass_ = kProfileUnknown;
  for (const std::string& profile : document_->profiles()) {
    profileClass_ = profileClassOf(profile);
    if (profileClass_ != kProfileUnknown) break;
  }
  if (profileClass_ == kProfileUnknown) return false;
  if (document_->hasPeriodWithId("video")) defaultSelection_.contentType = "video";
  return true;
}

bool DashManifest::segmentRange(uint32_t& first, uint32_t& last,
                                const std::string& trackPath) const {
  return document_->segmentRange(selectorOf(trackPath), first, last);
}

int32_t DashManifest::containerKind(const std::string& trackPath) const {
  switch (document_->findInPeriods(selectorOf(trackPath))) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    default: return profileClass_;
  }
}

int32_t DashManifest::averageSegmentDuration(const std::string& trackPath) const {
  return static_cast<int32_t>(document_->averageSegmentDuration(selectorOf(trackPath)));
}

int32_t DashManifest::segmentCount(const std::string& trackPath) const {
  const TrackSelector selector = selectorOf(trackPath);
  const uint64_t window = document_->liveWindowCount(selector);
  return limited(window != kAll ? window : document_->segmentCount(selector));
}

void DashManifest::segmentEntry(UriEntry& entry, const std::string& baseUrl,
                                const std::string& trackPath, uint32_t number,
                                std::shared_ptr<const HlsKey>& key, std::string& text) const {
  SegmentRequest request;
  request.index = number;
  entry = document_->firstEntry(selectorOf(trackPath), request);
  if (!entry.uri.written.empty()) entry.uri.resolved = resolveUrl(baseUrl, entry.uri.written);
  key = noKey();
  text = manifestUrl_;
}

void DashManifest::indexEntry(UriEntry& entry, const std::string& baseUrl,
                              const std::string& trackPath, uint32_t number) const {
  SegmentRequest request;
  request.index = number;
  entry = document_->secondEntry(selectorOf(trackPath), request);
  if (!entry.uri.written.empty()) entry.uri.resolved = resolveUrl(baseUrl, entry.uri.written);
}

UriEntry DashManifest::initializationEntry(const std::string& trackPath) const {
  UriEntry entry = document_->thirdEntry(selectorOf(trackPath), SegmentRequest());
  if (!entry.uri.written.empty()) entry.uri.resolved = resolveUrl(documentUrl_, entry.uri.written);
  return entry;
}

bool DashManifest::isPlayable() const {
  TrackSelector selector = defaultSelection_;
  if (document_->periods().empty()) return false;
  if (document_->anySourceOfKind1(selector)) return document_->totalDuration(true) != 0;
  return document_->averageSegmentDuration(selector) > 0 && profileClass_ != kProfileUnknown;
}

bool DashManifest::continuePosition(const std::string& url, const std::string& trackPath,
                                    SegmentPosition& position) {
  uint32_t index = 0;
  if (!document_->indexOfSegmentUrl(selectorOf(trackPath), url, index)) return false;
  position.set(index + 1);
  return true;
}

void DashManifest::locationOf(UriPair& location, const std::string& /*trackPath*/) const {
  location = UriPair{manifestUrl_, std::string()};
}

void DashManifest::trackList(std::vector<Rendition>& tracks) const {
  if (profileClass_ != kProfileIsoBmff) return;
  const size_t before = tracks.size();
  document_->tracksAtIndex(SegmentRequest(), tracks);
  UriPair location;
  locationOf(location, std::string());
  for (size_t i = before; i < tracks.size(); ++i) tracks[i].setUri(location);
}

bool DashManifest::segmentStartTime(const std::string& trackPath, uint32_t number,
                                    int32_t& startMs) const {
  uint64_t start = 0;
  const bool found = document_->segmentStartTime(selectorOf(trackPath), number, start);
  startMs = static_cast<int32_t>(static_cast<uint32_t>(start));
  return found;
}

bool DashManifest::segmentAtTime(const std::string& trackPath, int32_t timeMs,
                                 uint32_t& number) const {
  number = document_->segmentIndexAtTime(selectorOf(trackPath), timeMs);
  return true;
}

bool DashManifest::hasVideo() const {
  return profileClass_ == kProfileIsoBmff && document_->firstPeriodHasVideo();
}

void DashManifest::variantList(std::vector<VariantRecord>& variants) const {
  std::vector<BitrateEntry> entries;
  document_->collectFromFirstPeriod(defaultSelection_, entries);
  for (const BitrateEntry& e : entries) {
    VariantRecord record;
    record.valid = e.valid;
    record.kilobits = e.kilobits;
    record.width = static_cast<int32_t>(e.width);
    record.height = static_cast<int32_t>(e.height);
    record.name = e.id;
    record.bandwidth = static_cast<int64_t>(std::min<uint64_t>(e.bandwidth, INT64_MAX));
    variants.push_back(record);
  }
}

int32_t DashManifest::refreshIntervalMs() const {
  return limited(document_->minimumUpdatePeriod());
}

int32_t DashManifest::segmentDuration(const std::string& trackPath, uint32_t number) const {
  return limited(document_->segmentDurationAt(selectorOf(trackPath), number));
}

int32_t DashManifest::presentationDuration(const std::string& trackPath,
                                           int32_t& lastDurationMs) const {
  int64_t total =
      static_cast<int64_t>(std::min<uint64_t>(document_->totalDuration(true), INT64_MAX / 2));
  uint32_t first = 0, last = 0;
  lastDurationMs = 0;
  if (document_->segmentRange(selectorOf(trackPath), first, last)) {
    lastDurationMs = segmentDuration(trackPath, last);
  }
  if (presentationKind() == 0) total -= durationOffsetMs_;
  return static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

bool DashManifest::isPeriodStart(const std::string& trackPath, uint32_t number) const {
  return document_->isPeriodStart(selectorOf(trackPath), number);
}

bool DashManifest::firstSourceAnswer(const std::string& trackPath) const {
  return document_->firstSourceAnswer(selectorOf(trackPath));
}

bool DashManifest::sourceHandles(const std::string& trackPath,
                                 const std::shared_ptr<const std::vector<uint8_t>>& indexBytes) {
  return document_->firstSourceHandles(selectorOf(trackPath), indexBytes);
}

bool DashManifest::liveEdge(const std::string& trackPath, uint32_t& number) const {
  if (presentationKind() != 0) return false;
  uint32_t first = 0, last = 0;
  if (!segmentRange(first, last, trackPath)) return false;
  number = last;
  return true;
}

bool DashManifest::needsRefresh(const std::string& trackPath, uint32_t number) const {
  if (presentationKind() != 0) return false;
  const TrackSelector selector = selectorOf(trackPath);
  uint64_t start = 0;
  return !document_->segmentStartTime(selector, number, start) &&
         !document_->segmentStartTime(selector, number + 1, start);
}

const std::vector<KeyId>& DashManifest::periodDetail(const std::string& trackPath) const {
  return document_->periodDetailOf(selectorOf(trackPath));
}

const std::vector<ProtectionBox>& DashManifest::periodList(const std::string& trackPath) const {
  return document_->periodListOf(selectorOf(trackPath));
}

bool DashManifest::chooseStartSegment(const std::string& trackPath, int32_t& startMs,
                                      const StartOptions* options, uint32_t* number) const {
  uint32_t first = 0, last = 0;
  if (!segmentRange(first, last, trackPath)) return false;
  int64_t delay = static_cast<int64_t>(
      std::min<uint64_t>(document_->suggestedPresentationDelay(), INT64_MAX / 2));
  uint32_t k = 0;
  if (delay != 0) {
    k = last;
    // The walk is bounded: an MPD from outside decides the count and the durations. A
    // segment of no known duration ends it.
    for (uint64_t steps = 0; steps < ManifestDocument::kMaxContinuationSearch; ++steps) {
      const int32_t d = segmentDuration(trackPath, k);
      delay -= d;
      if (delay <= 0 || k <= first || d == 0) break;
      --k;
    }
  }
  const bool keep = k != 0 && options && options->keepDelay();
  if (!keep) {
    const int64_t c = std::max<int64_t>(int64_t{last} - liveStartDistance() + 1, first);
    k = k == 0 ? static_cast<uint32_t>(c) : std::min<uint32_t>(k, static_cast<uint32_t>(c));
  }
  if (k < first) k = first;
  const bool ok = segmentStartTime(trackPath, k, startMs);
  if (number) *number = k;
  return ok;
}

Manifest* createDashManifest(int32_t kind, const std::string& baseUrl, const std::string& fileName,
                             int32_t durationOffsetMs, int16_t extra) {
  return new (std::nothrow) DashManifest(baseUrl, fileName, kind, durationOffsetMs, extra);
}

void registerDashManifest(ManifestFactory& factory) {
  factory.registerByMimeType("text/xml", 0, createDashManifest);
  factory.registerByExtension("mpd", 0, createDashManifest);
}

}  // namespace orbel::abr
