#include "parsers/hls/HlsManifest.h"

#include <algorithm>
#include <new>

#include "parsers/ManifestFactory.h"
#include "parsers/hls/TrackPath.h"

namespace orbel::abr {

HlsManifest::HlsManifest(const std::string& baseUrl, const std::string& fileName, int32_t /*kind*/,
                         int32_t durationOffsetMs, int16_t /*extra*/)
    : Manifest(durationOffsetMs),
      playlistUrl_(fileName.find(':') != std::string::npos ? fileName : baseUrl + fileName),
      fileName_(fileName) {
  buildTagTable(tagTable_);
}

std::unique_ptr<M3u8Parser> HlsManifest::createParser(const uint8_t* data, size_t size,
                                                      const std::string& playlistUrl) {
  auto parser = std::make_unique<M3u8Parser>(
      data, size, std::make_shared<const std::string>(playlistUrl), tagTable_, dateRangeSink_);
  parser->diagnostics().listener = listener_;
  return parser;
}

bool HlsManifest::load(const uint8_t* data, size_t size, const std::string& url,
                       const std::string& /*unused*/, const std::string& trackPath) {
  const UriEntry source(UriPair{url, fileName_});
  std::unique_ptr<M3u8Parser> parser = createParser(data, size, source.uri.resolved);
  parser->parse();
  valid_ = parser->succeeded();
  if (!valid_) return false;
  if (isBitratePath(trackPath)) bitratePath_ = trackPath;
  int32_t value = 0;
  switch (parser->playlistKind()) {
    case PlaylistKind::Media:
      if (variants_.empty()) {
        parser->buildMediaVariants(variants_, 0);
        valid_ = variants_.firstLoadedEntry(iFrameMode()) != nullptr;
        break;
      }
      {
        std::string playlist = url;
        if (!trackPath.empty()) {
          UriPair location;
          locationOf(location, trackPath);
          playlist = location.resolved;
        }
        ParsedMediaPlaylist parsed;
        parsed.succeeded = parser->succeeded();
        parsed.segments = parser->segmentList() != nullptr ? parser->segmentList()
                                                           : std::make_shared<SegmentList>();
        parsed.kind = parser->playlistKind();
        parsed.targetDurationMs = parser->targetDurationMs();
        valid_ = variants_.adoptParsedPlaylist(playlist, trackPath, parsed);
      }
      if (!valid_) break;
      playlistMode_ = parser->playlistMode();
      isLive_ = parser->isLive();
      targetDurationMs_ = parser->targetDurationMs();
      if (parser->targetTuningTime(value)) {
        targetTuningTimeMs_ = value;
        targetTuningTimeSource_ = StartSource::Media;
      } else if (targetTuningTimeSource_ != StartSource::Master) {
        targetTuningTimeSource_ = StartSource::None;
      }
      if (startOffsetSource_ != StartSource::Master && parser->startOffset(value)) {
        startOffsetMs_ = value;
        startOffsetSource_ = StartSource::Media;
      }
      break;
    case PlaylistKind::Master:
      variants_ = parser->takeVariants();
      if (variants_.empty()) {
        valid_ = false;
        break;
      }
      if (parser->targetTuningTime(value)) {
        targetTuningTimeMs_ = value;
        targetTuningTimeSource_ = StartSource::Master;
      }
      if (parser->startOffset(value)) {
        startOffsetMs_ = value;
        startOffsetSource_ = StartSource::Master;
      }
      break;
    case PlaylistKind::Undecided: valid_ = false; break;
  }
  return valid_;
}

bool HlsManifest::loadWithDateRanges(std::shared_ptr<DateRangeList> sink, const uint8_t* data,
                                     size_t size, const std::string& url, const std::string& unused,
                                     const std::string& trackPath) {
  dateRangeSink_ = std::move(sink);
  return load(data, size, url, unused, trackPath);
}

std::shared_ptr<const DateRangeDescriptor> HlsManifest::attachDateRanges(const DateRangeList& list,
                                                                         EpochTime referenceTime,
                                                                         int32_t lengthMs,
                                                                         int32_t offsetMs) {
  return dateRangeEnds_->attachToFragment(list, referenceTime, lengthMs, offsetMs);
}

void HlsManifest::setIFrameMode(bool on) {
  std::lock_guard lock(modeLock_);
  iFrameMode_ = on;
}

bool HlsManifest::iFrameMode() const {
  std::lock_guard lock(modeLock_);
  return iFrameMode_;
}

const SegmentList* HlsManifest::listOf(const std::string& trackPath) const {
  const MasterEntry* entry = variants_.findEntry(trackPath, iFrameMode());
  return entry != nullptr ? entry->segments.get() : nullptr;
}

bool HlsManifest::segmentRange(uint32_t& first, uint32_t& last,
                               const std::string& trackPath) const {
  if (!valid_) return false;
  const SegmentList* list = listOf(trackPath);
  if (list == nullptr || list->segments.empty()) return false;
  first = static_cast<uint32_t>(list->segments.front().sequence);
  last = static_cast<uint32_t>(list->segments.back().sequence);
  return true;
}

int32_t HlsManifest::averageSegmentDuration(const std::string& trackPath) const {
  const SegmentList* list = listOf(trackPath);
  if (list == nullptr || list->segments.empty()) return 0;
  int64_t sum = 0;
  for (const HlsSegment& segment : list->segments) sum += segment.durationMs;
  return static_cast<int32_t>(sum / static_cast<int64_t>(list->segments.size()));
}

int32_t HlsManifest::segmentCount(const std::string& trackPath) const {
  uint32_t first = 0;
  uint32_t last = 0;
  if (!segmentRange(first, last, trackPath)) return 0;
  return static_cast<int32_t>(last - first + 1);
}

void HlsManifest::segmentEntry(UriEntry& entry, const std::string& /*baseUrl*/,
                               const std::string& trackPath, uint32_t number,
                               std::shared_ptr<const HlsKey>& key, std::string& text) const {
  int32_t sum = 0;
  const HlsSegment* segment =
      segmentBySequence(listOf(trackPath), static_cast<int32_t>(number), sum);
  if (segment != nullptr) {
    entry = *segment->uri;
    key = segment->key;
  }
  UriPair location;
  locationOf(location, trackPath);
  text = location.resolved;
}

bool HlsManifest::continuePosition(const std::string& /*url*/, const std::string& trackPath,
                                   SegmentPosition& position) {
  if (lastTrackPath_.empty()) lastTrackPath_ = trackPath;
  if (lastTrackPath_ != trackPath) alignPosition(lastTrackPath_, trackPath, position);
  bool found = false;
  for (const auto& group : variants_.groups) {
    for (const auto& entry : group.entries) {
      if (entry->trackPath != trackPath || entry->segments == nullptr ||
          entry->segments->segments.empty()) {
        continue;
      }
      const auto& segments = entry->segments->segments;
      const auto firstNumber = static_cast<uint32_t>(segments.front().sequence);
      if (position.get() < firstNumber) {
        position.set(firstNumber);
        found = true;
      } else {
        found = std::any_of(segments.begin(), segments.end(), [&](const HlsSegment& s) {
          return static_cast<uint32_t>(s.sequence) == position.get();
        });
      }
      if (found) break;
    }
    if (found) break;
  }
  if (found) lastTrackPath_ = trackPath;
  return found;
}

void HlsManifest::locationOf(UriPair& location, const std::string& trackPath) const {
  location = variants_.uriOfEntry(trackPath, iFrameMode());
}

void HlsManifest::trackList(std::vector<Rendition>& tracks) const {
  if (!iFrameMode()) variants_.renditionTracks(tracks);
}

bool HlsManifest::segmentStartTime(const std::string& trackPath, uint32_t number,
                                   int32_t& startMs) const {
  startMs = 0;
  const SegmentList* list = listOf(trackPath);
  if (list == nullptr) return false;
  uint32_t sum = 0;
  for (const HlsSegment& segment : list->segments) {
    const auto sequence = static_cast<uint32_t>(segment.sequence);
    if (sequence == number) {
      startMs = static_cast<int32_t>(sum);
      return true;
    }
    if (sequence > number) break;
    sum += static_cast<uint32_t>(segment.durationMs);
  }
  startMs = 0;
  return false;
}

bool HlsManifest::segmentAtTime(const std::string& trackPath, int32_t timeMs,
                                uint32_t& number) const {
  const SegmentList* list = listOf(trackPath);
  if (list != nullptr) {
    int64_t start = 0;
    for (const HlsSegment& segment : list->segments) {
      const int64_t end = start + segment.durationMs;
      if (start <= timeMs && timeMs < end) {
        number = static_cast<uint32_t>(segment.sequence);
        return true;
      }
      start = end;
    }
  }
  number = 0;
  return false;
}

void HlsManifest::alignPosition(const std::string& fromPath, const std::string& toPath,
                                SegmentPosition& position) const {
  const MasterEntry* from = variants_.findEntryWithSegments(fromPath);
  if (from == nullptr || from->segments->segments.empty()) return;
  const auto& fromSegments = from->segments->segments;
  const HlsSegment* anchor = &fromSegments.back();
  for (const HlsSegment& segment : fromSegments) {
    if (static_cast<uint32_t>(segment.sequence) == position.get()) {
      anchor = &segment;
      break;
    }
  }
  if (anchor->runPosition == 0 && anchor->reverseRunPosition == 0) return;
  const MasterEntry* to = variants_.findEntryWithSegments(toPath);
  if (to == nullptr) return;
  const auto& toSegments = to->segments->segments;
  int64_t delta = 0;
  for (const HlsSegment& segment : toSegments) {
    if (segment.discontinuitySequence != anchor->discontinuitySequence) continue;
    if ((anchor->reverseRunPosition != 0 &&
         anchor->reverseRunPosition == segment.reverseRunPosition) ||
        (anchor->runPosition != 0 && anchor->runPosition == segment.runPosition)) {
      delta = int64_t{segment.sequence} - anchor->sequence;
      break;
    }
  }
  if (delta == 0 || toSegments.empty()) return;
  const uint32_t moved = position.get() + static_cast<uint32_t>(delta);
  if (moved >= static_cast<uint32_t>(toSegments.front().sequence) &&
      moved <= static_cast<uint32_t>(toSegments.back().sequence)) {
    position.set(moved);
  }
}

void HlsManifest::variantList(std::vector<VariantRecord>& variants) const {
  variants_.variantRecords(variants, iFrameMode());
}

bool HlsManifest::chooseStartSegment(const std::string& trackPath, int32_t& startMs,
                                     const StartOptions* /*options*/, uint32_t* number) const {
  uint32_t first = 0;
  uint32_t last = 0;
  if (!segmentRange(first, last, trackPath)) return false;
  uint32_t k = 0;
  if (startOffsetSource_ != StartSource::None) {
    if (startOffsetMs_ >= 0) {
      segmentAtTime(trackPath, startOffsetMs_, k);
    } else {
      int64_t total = 0;
      if (const MasterEntry* entry = variants_.findEntryWithSegments(trackPath)) {
        for (const HlsSegment& segment : entry->segments->segments) {
          total += segment.durationMs;
          if (static_cast<uint32_t>(segment.sequence) == last) break;
        }
      }
      const int64_t x = std::max<int64_t>(0, total + startOffsetMs_);
      if (!segmentAtTime(trackPath, static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX)), k)) {
        k = first;
      }
    }
  } else {
    const int64_t candidate = int64_t{last} - liveStartDistance() + 1;
    k = candidate < int64_t{first} ? first : static_cast<uint32_t>(candidate);
  }
  int32_t sum = 0;
  const HlsSegment* segment = segmentBySequence(listOf(trackPath), static_cast<int32_t>(k), sum);
  if (segment == nullptr) return false;
  startMs = sum;
  if (number != nullptr) *number = static_cast<uint32_t>(segment->sequence);
  return true;
}

bool HlsManifest::hasPlaylist(const std::string& trackPath) const {
  return !variants_.empty() && variants_.findEntry(trackPath, iFrameMode()) != nullptr;
}

UriPair HlsManifest::variantInfo(const std::string& trackPath, uint16_t& number) const {
  const MasterEntry* entry = variants_.findEntry(trackPath, iFrameMode());
  if (entry == nullptr) return {};
  number = entry->id;
  return entry->uriEntry != nullptr ? entry->uriEntry->uri : UriPair();
}

bool HlsManifest::segmentDetails(const std::string& trackPath, uint32_t number,
                                 SegmentDetails& out) const {
  const MasterEntry* entry = variants_.findEntry(trackPath, iFrameMode());
  UriPair location;
  locationOf(location, trackPath);
  out.text = location.resolved;
  if (entry == nullptr) return false;
  out.startMs = -1;
  int32_t sum = 0;
  const HlsSegment* segment =
      segmentBySequence(entry->segments.get(), static_cast<int32_t>(number), sum);
  if (entry->segments != nullptr) out.startMs = sum;
  if (segment == nullptr) return false;
  out.entry = *segment->uri;
  if (segment->initSection != nullptr) out.initSection = *segment->initSection;
  out.key = segment->key;
  out.durationMs = segment->durationMs;
  out.uriText = segment->uri->uri.written;
  out.discontinuity = segment->discontinuity;
  out.dateTime = segment->startTime;
  out.number = entry->id;
  return true;
}

bool HlsManifest::segmentOfEntry(const std::string& trackPath, const UriEntry& entry,
                                 int32_t& startMs) const {
  int32_t sum = 0;
  if (segmentByEntry(listOf(trackPath), entry, sum) == nullptr) return false;
  startMs = sum;
  return true;
}

bool HlsManifest::segmentFlag(const std::string& trackPath, uint32_t number) const {
  int32_t sum = 0;
  const HlsSegment* segment =
      segmentBySequence(listOf(trackPath), static_cast<int32_t>(number), sum);
  return segment != nullptr && segment->discontinuity;
}

int32_t HlsManifest::playlistDuration(const std::string& trackPath, int32_t& lastDurationMs) const {
  lastDurationMs = 0;
  int64_t sum = 0;
  if (const SegmentList* list = listOf(trackPath)) {
    for (const HlsSegment& segment : list->segments) {
      lastDurationMs = segment.durationMs;
      sum += segment.durationMs;
    }
  }
  if (presentationKind() == 0) sum -= durationOffsetMs_;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

void HlsManifest::dateTimeRange(uint64_t& first, uint64_t& end,
                                const std::string& trackPath) const {
  const SegmentList* list = nullptr;
  if (trackPath.empty()) {
    if (const MasterEntry* entry = variants_.firstLoadedEntry(iFrameMode())) {
      list = entry->segments.get();
    }
  } else {
    list = listOf(trackPath);
  }
  if (list == nullptr || list->segments.empty()) return;
  first = list->segments.front().startTime.raw();
  end = list->segments.back().startTime.raw() +
        static_cast<uint64_t>(int64_t{list->segments.back().durationMs});
}

StartSource HlsManifest::startOffset(int32_t& ms) const {
  if (startOffsetSource_ != StartSource::None) ms = startOffsetMs_;
  return startOffsetSource_;
}

StartSource HlsManifest::targetTuningTime(int32_t& ms) const {
  if (targetTuningTimeSource_ != StartSource::None) ms = targetTuningTimeMs_;
  return targetTuningTimeSource_;
}

Manifest* createHlsManifest(int32_t kind, const std::string& baseUrl, const std::string& fileName,
                            int32_t durationOffsetMs, int16_t extra) {
  return new (std::nothrow) HlsManifest(baseUrl, fileName, kind, durationOffsetMs, extra);
}

void registerHlsManifest(ManifestFactory& factory) {
  factory.registerByMimeType("application/vnd.apple.mpegurl", 2, createHlsManifest);
  factory.registerByMimeType("audio/mpegurl", 3, createHlsManifest);
  factory.registerByExtension("m3u8", 2, createHlsManifest);
  factory.registerByExtension("m3u", 3, createHlsManifest);
}

}  // namespace orbel::abr
