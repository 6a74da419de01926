#include "parsers/dash/ManifestDocument.h"

#include <algorithm>

#include "MpdText.h"
#include "parsers/UrlHelpers.h"
#include "parsers/XmlDocument.h"
#include "parsers/XmlLookup.h"
#include "parsers/XsDuration.h"
#include "parsers/hls/SegmentList.h"

namespace orbel::abr {

namespace {

UriEntry entryOf(const SegmentLocation& location) {
  UriEntry entry;
  if (location.url.empty()) return entry;
  entry.uri.resolved = location.url;
  entry.uri.written = location.url;
  if (location.hasRange) {
    entry.flags |= kUriByteRange;
    entry.rangeStart = location.parameters.rangeOffset;
    entry.rangeLength = location.parameters.rangeLength;
  }
  return entry;
}

const TrackSelector kDefaultSelector;

}  // namespace

UriEntry dash::SegmentSource::mediaEntry() const { return entryOf(info_->mediaSegment(request_)); }
UriEntry dash::SegmentSource::indexEntry() const { return entryOf(info_->indexSegment(request_)); }
UriEntry dash::SegmentSource::initializationEntry() const {
  return entryOf(info_->initializationSegment(request_));
}

std::string ManifestDocument::effectiveBaseUrl() const {
  return resolveUrl(documentUrl_, baseUrl_);
}

bool ManifestDocument::parse(const uint8_t* data, size_t size, const std::string& date,
                             int64_t (*nowSeconds)()) {
  XmlDocument xml;
  if (!xml.load(data, size)) return hasPeriods_;
  XmlNodeRef root = xml.root();
  if (root.name().empty()) return hasPeriods_;
  // The root element must be MPD in the MPD namespace, whatever its prefix.
  const QualifiedName rootName = splitQualifiedName(root.name());
  if (!rootName.localName.equals("MPD") ||
      namespaceUriOf(root, rootName.prefix, true) != kMpdNamespace) {
    return hasPeriods_;
  }
  readBaseUrl(root);

  // Each attribute of the root in one walk of its attributes.
  std::optional<std::string_view> v;
  auto present = [&](const char* name) { return (v = mpd::attribute(root, name)).has_value(); };
  if (present("minimumUpdatePeriod")) minimumUpdatePeriod_ = xsDurationToUnits(*v, 1000);
  if (present("mediaPresentationDuration"))
    mediaPresentationDuration_ = xsDurationToUnits(*v, 1000);
  if (present("publishTime")) publishTime_ = EpochTime::fromDateText(std::string(*v));
  if (present("availabilityStartTime")) {
    const EpochTime start = EpochTime::fromDateText(std::string(*v));
    if (start.isValid()) {
      availabilityStartTime_ = start;
      const int64_t age = start.millisecondsTo(date.c_str(), nowSeconds);
      elapsedSinceAvailability_ = age > 0 ? static_cast<uint64_t>(age) : 0;
    }
  }
  if (present("timeShiftBufferDepth")) timeShiftBufferDepth_ = xsDurationToUnits(*v, 1000);
  if (present("minBufferTime")) minBufferTime_ = xsDurationToUnits(*v, 1000);
  if (present("type") && *v == "dynamic") isStatic_ = 0;
  if (present("suggestedPresentationDelay"))
    suggestedPresentationDelay_ = xsDurationToUnits(*v, 1000);
  profiles_.clear();
  if (present("profiles")) {
    std::string_view list = *v;
    while (true) {
      const size_t comma = list.find(',');
      std::string_view one = list.substr(0, comma);
      while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
      while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
      profiles_.emplace_back(one);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }

  std::vector<std::shared_ptr<Period>> old = std::move(periods_);
  periods_.clear();
  // A period without a start begins where the one before it ends, kept or not.
  std::shared_ptr<Period> previous;
  for (XmlNodeRef p = mpd::child(root, "Period"); p; p = mpd::nextSibling(p, "Period")) {
    auto period = std::make_shared<Period>(this, p, previous.get());
    previous = period;
    if (!period->hasAdaptationSets() || !period->hasVideo()) continue;
    for (auto it = old.begin(); it != old.end(); ++it) {
      if ((*it)->id == period->id) {
        period->mergeFrom(**it);
        old.erase(it);
        break;
      }
    }
    periods_.push_back(std::move(period));
    hasPeriods_ = true;
  }
  if (!old.empty()) {
    if (!retired_) retired_ = std::make_shared<RetiredPeriods>();
    for (const auto& p : old) retired_->add(*p);
  }
  return hasPeriods_;
}

uint32_t ManifestDocument::retiredCount(const TrackSelector& selector) const {
  return retired_ ? retired_->segmentCount(selector) : 0;
}

uint64_t ManifestDocument::totalDuration(bool excludeRetired) const {
  uint64_t total = (!excludeRetired && retired_) ? retired_->totalDurationMs() : 0;
  if (mediaPresentationDuration_ != 0) return mpd::addSat(total, mediaPresentationDuration_);
  for (const auto& p : periods_) total = mpd::addSat(total, p->duration());
  return total;
}

uint64_t ManifestDocument::segmentCount(const TrackSelector& selector) const {
  uint64_t count = retiredCount(selector);
  for (const auto& p : periods_) count += p->segmentCount(selector);
  return count;
}

uint32_t ManifestDocument::averageSegmentDuration(const TrackSelector& selector) const {
  const uint64_t count = segmentCount(selector);
  if (count == 0) return 0;
  const uint64_t duration = totalDuration(false);
  return static_cast<uint32_t>(
      static_cast<uint64_t>(static_cast<double>(duration) / static_cast<double>(count)));
}

bool ManifestDocument::segmentRange(const TrackSelector& selector, uint32_t& first,
                                    uint32_t& last) const {
  if (!hasPeriods_) return false;
  const uint64_t count = std::min<uint64_t>(segmentCount(selector), UINT32_MAX);
  if (count == 0) return false;  // no segments: no range (not last = -1)
  const uint64_t window = std::max<uint64_t>(liveWindowCount(selector), 1);
  const uint64_t l = count - 1;
  uint64_t f = 0;
  if (count > window) f = l - window + 1;
  first = static_cast<uint32_t>(f);
  last = static_cast<uint32_t>(l);
  return true;
}

uint64_t ManifestDocument::liveWindowCount(const TrackSelector& selector) const {
  constexpr uint64_t kAll = ~uint64_t{0};
  if (isStatic_ != 0) return kAll;
  if (timeShiftBufferDepth_ == 0) {
    uint64_t count = 0;
    for (const auto& p : periods_) count += p->segmentCount(selector);
    return count;
  }
  // The first segment a period holds (retired segments have no source).
  SegmentRequest request;
  request.index = retiredCount(selector);
  const auto source = findSegment(selector, request);
  if (!source) return kAll;
  const uint64_t timescale = std::max<uint64_t>(source->attribute(kKeyTimescale), 1);
  uint64_t d = static_cast<uint64_t>(static_cast<double>(source->attribute(kKeyDuration)) * 1000.0 /
                                     static_cast<double>(timescale));
  // A timeline gives no duration attribute: its segment's duration serves.
  if (d == 0) d = source->durationMsAt(source->request().index);
  if (d == 0) return kAll;
  return timeShiftBufferDepth_ / d;
}

std::shared_ptr<dash::SegmentSource> ManifestDocument::findSegment(const TrackSelector& selector,
                                                                   SegmentRequest& request) const {
  // Times count from the first retired segment, as the indices do.
  request.startMs = retired_ ? retired_->totalDurationMs() : 0;
  const uint64_t retired = retiredCount(selector);
  uint64_t base = retired, total = retired;
  if (request.index < retired) return nullptr;
  for (const auto& p : periods_) {
    total += p->segmentCount(selector);
    if (request.index < total) {
      request.index = static_cast<uint32_t>(request.index - base);
      request.startMs += p->segmentStartMs(selector, request.index);
      auto info = p->segmentInfoFor(selector, request);
      if (!info) return nullptr;
      return std::make_shared<dash::SegmentSource>(std::move(info), request);
    }
    request.startMs += p->duration();
    base = total;
  }
  return nullptr;
}

bool ManifestDocument::segmentStartTime(const TrackSelector& selector, uint32_t index,
                                        uint64_t& startMs) const {
  SegmentRequest request;
  request.index = index;
  if (!findSegment(selector, request)) {
    startMs = 0;
    return false;
  }
  startMs = request.startMs;
  return true;
}

uint64_t ManifestDocument::segmentDurationAt(const TrackSelector& selector, uint32_t index) const {
  SegmentRequest request;
  request.index = index;
  const auto source = findSegment(selector, request);
  return source ? source->durationMsAt(source->request().index) : 0;
}

uint32_t ManifestDocument::segmentIndexAtTime(const TrackSelector& selector, int64_t timeMs) const {
  uint64_t index = retiredCount(selector);
  uint64_t elapsed = retired_ ? retired_->totalDurationMs() : 0;
  if (timeMs >= 0 && static_cast<uint64_t>(timeMs) < elapsed) return static_cast<uint32_t>(index);
  const uint64_t t = timeMs < 0 ? 0 : static_cast<uint64_t>(timeMs);
  for (const auto& p : periods_) {
    const uint64_t end = mpd::addSat(elapsed, p->duration());
    if (t <= end) return static_cast<uint32_t>(index + p->segmentIndexAt(selector, t - elapsed));
    index += p->segmentCount(selector);
    elapsed = end;
  }
  return static_cast<uint32_t>(index);
}

bool ManifestDocument::isPeriodStart(const TrackSelector& selector, uint32_t index) const {
  uint64_t b = retiredCount(selector);
  for (const auto& p : periods_) {
    const uint64_t count = p->segmentCount(selector);
    if (index < b + count && index == b) return true;
    b += count;
  }
  return false;
}

bool ManifestDocument::indexOfSegmentUrl(const TrackSelector& selector, const std::string& url,
                                         uint32_t& index) const {
  // The usable range newest first, and at most kMaxContinuationSearch of it: an MPD from
  // outside decides the count. Each period's source is found once.
  uint32_t first = 0, last = 0;
  if (!segmentRange(selector, first, last)) return false;
  const uint64_t span = uint64_t{last} - first + 1;
  const uint64_t lowest =
      span > kMaxContinuationSearch ? uint64_t{last} + 1 - kMaxContinuationSearch : first;
  std::vector<uint64_t> bases;
  uint64_t total = retiredCount(selector);
  for (const auto& p : periods_) {
    bases.push_back(total);
    total += p->segmentCount(selector);
  }
  for (size_t n = periods_.size(); n-- > 0;) {
    const uint64_t base = bases[n];
    const uint64_t end = n + 1 < periods_.size() ? bases[n + 1] : total;
    if (end <= lowest || base > last) continue;
    SegmentRequest request;
    request.baseUrl = resolveUrl(documentUrl_, baseUrl_);
    const auto info = periods_[n]->segmentInfoFor(selector, request);
    if (!info) continue;
    const uint64_t top = std::min<uint64_t>(end, uint64_t{last} + 1);
    for (uint64_t i = top; i-- > std::max(base, lowest);) {
      request.index = static_cast<uint32_t>(i - base);
      const SegmentLocation location = info->mediaSegment(request);
      if (location.url.empty()) continue;
      if (resolveUrl(documentUrl_, location.url) == url) {
        index = static_cast<uint32_t>(i);
        return true;
      }
    }
  }
  return false;
}

void ManifestDocument::tracksAtIndex(const SegmentRequest& request,
                                     std::vector<Rendition>& out) const {
  uint64_t total = retiredCount(kDefaultSelector);
  for (const auto& p : periods_) {
    total += p->segmentCount(kDefaultSelector);
    if (total > request.index) {
      SegmentRequest own = request;
      own.baseUrl = resolveUrl(own.baseUrl.empty() ? documentUrl_ : own.baseUrl, baseUrl_);
      std::vector<TrackDescription> descriptions;
      p->describeTracks(own, descriptions);
      for (TrackDescription& d : descriptions) out.push_back(std::move(d));
      return;
    }
  }
}

int32_t ManifestDocument::findInPeriods(const TrackSelector& selector) const {
  for (const auto& p : periods_) {
    int32_t answer = 0;
    if (p->containerFormat(selector, answer)) return answer;
  }
  return 0;
}

bool ManifestDocument::firstPeriodHasVideo() const {
  for (const auto& p : periods_) {
    if (p->segmentCount(kDefaultSelector) != 0) return p->hasVideo();
  }
  return false;
}

const std::vector<KeyId>& ManifestDocument::periodDetailOf(const TrackSelector& selector) const {
  static const std::vector<KeyId> kNone;
  return periods_.empty() ? kNone : periods_.front()->keyIds(selector);
}

const std::vector<ProtectionBox>& ManifestDocument::periodListOf(
    const TrackSelector& selector) const {
  static const std::vector<ProtectionBox> kNone;
  return periods_.empty() ? kNone : periods_.front()->protectionBoxes(selector);
}

void ManifestDocument::collectFromFirstPeriod(const TrackSelector& selector,
                                              std::vector<BitrateEntry>& out) const {
  if (!periods_.empty()) periods_.front()->bitrates(selector, out);
}

bool ManifestDocument::anySourceOfKind1(const TrackSelector& selector) const {
  for (const auto& p : periods_) {
    SegmentRequest request;
    const auto info = p->segmentInfoFor(selector, request);
    if (info && info->kind() == SegmentInfoKind::kSegmentBase) return true;
  }
  return false;
}

std::shared_ptr<dash::SegmentSource> ManifestDocument::firstSource(
    const TrackSelector& selector) const {
  for (const auto& p : periods_) {
    SegmentRequest request;
    request.baseUrl = effectiveBaseUrl();
    auto info = p->segmentInfoFor(selector, request);
    if (info) return std::make_shared<dash::SegmentSource>(std::move(info), std::move(request));
  }
  return nullptr;
}

bool ManifestDocument::firstSourceAnswer(const TrackSelector& selector) const {
  const auto source = firstSource(selector);
  return source && source->isReady();
}

bool ManifestDocument::firstSourceHandles(
    const TrackSelector& selector,
    const std::shared_ptr<const std::vector<uint8_t>>& indexBytes) const {
  const auto source = firstSource(selector);
  if (!source || !indexBytes) return false;
  return source->applySegmentIndex(indexBytes->data(), indexBytes->size());
}

bool ManifestDocument::hasPeriodWithId(const std::string& contentType) const {
  for (const auto& p : periods_) {
    if (p->hasContentType(contentType)) return true;
  }
  return false;
}

size_t ManifestDocument::trackNameIndex(const std::string& name) {
  for (size_t i = 0; i < trackNames_.size(); ++i) {
    if (trackNames_[i] == name) return i;
  }
  trackNames_.push_back(name);
  return trackNames_.size() - 1;
}

std::string ManifestDocument::trackNameAt(size_t index) const {
  return index < trackNames_.size() ? trackNames_[index] : std::string();
}

UriEntry ManifestDocument::firstEntry(const TrackSelector& selector, SegmentRequest request) const {
  request.baseUrl = resolveUrl(request.baseUrl.empty() ? documentUrl_ : request.baseUrl, baseUrl_);
  const SegmentRequest asked = request;
  auto source = findSegment(selector, request);
  if (!source) {
    request = asked;
    source = nextUnlisted(selector, request);
  }
  return source ? source->mediaEntry() : UriEntry();
}

std::shared_ptr<dash::SegmentSource> ManifestDocument::nextUnlisted(const TrackSelector& selector,
                                                                    SegmentRequest& request) const {
  if (isStatic_ != 0 || periods_.empty()) return nullptr;
  uint64_t before = retiredCount(selector);
  request.startMs = retired_ ? retired_->totalDurationMs() : 0;
  for (size_t i = 0; i + 1 < periods_.size(); ++i) {
    before += periods_[i]->segmentCount(selector);
    request.startMs += periods_[i]->duration();
  }
  const std::shared_ptr<Period>& last = periods_.back();
  const uint32_t count = last->segmentCount(selector);
  // Only the number right after the newest one listed.
  if (count == 0 || request.index != before + count) return nullptr;
  request.index = count;
  const uint64_t localStartMs = last->segmentStartMs(selector, count);
  request.startMs += localStartMs;
  auto info = last->segmentInfoFor(selector, request);
  // A SegmentTimeline whose last entry is closed, in a period not ended before that number.
  if (!info || info->kind() != SegmentInfoKind::kSegmentTemplate || info->timeline().empty() ||
      info->timeline().back().r < 0 || (last->durationMs != 0 && localStartMs >= last->durationMs))
    return nullptr;
  return std::make_shared<dash::SegmentSource>(std::move(info), request);
}

UriEntry ManifestDocument::secondEntry(const TrackSelector& selector,
                                       SegmentRequest request) const {
  request.baseUrl = resolveUrl(request.baseUrl.empty() ? documentUrl_ : request.baseUrl, baseUrl_);
  const auto source = findSegment(selector, request);
  return source ? source->indexEntry() : UriEntry();
}

UriEntry ManifestDocument::thirdEntry(const TrackSelector& selector, SegmentRequest request) const {
  request.baseUrl = resolveUrl(request.baseUrl.empty() ? documentUrl_ : request.baseUrl, baseUrl_);
  const auto source = findSegment(selector, request);
  return source ? source->initializationEntry() : UriEntry();
}

uint64_t ManifestDocument::availabilityStartMs() const {
  return availabilityStartTime_.isValid() ? availabilityStartTime_.raw() : 0;
}

uint64_t ManifestDocument::timelineStartMs() const {
  if (periods_.empty()) return 0;
  const uint64_t retired = retired_ ? retired_->totalDurationMs() : 0;
  const uint64_t first = periods_.front()->startMs;
  return first > retired ? first - retired : 0;
}

uint64_t ManifestDocument::publishTimeMs() const {
  return publishTime_.isValid() ? publishTime_.raw() : 0;
}

}  // namespace orbel::abr
