#include "DashPresentation.h"

#include <algorithm>
#include <climits>

#include "parsers/UrlHelpers.h"
#include "parsers/dash/DashManifest.h"
#include "parsers/hls/Rendition.h"
#include "parsers/hls/SegmentList.h"
#include "parsers/hls/TrackPath.h"
#include "parsers/hls/VariantRecord.h"
#include "pipeline/stream/PresentationModel.h"

namespace orbel::abr {

namespace {

DashLocator locatorOf(const UriEntry& entry) {
  DashLocator l;
  l.url = entry.uri.resolved;
  l.hasRange = (entry.flags & kUriByteRange) != 0 && entry.rangeLength > 0;
  l.first = l.hasRange ? entry.rangeStart : 0;
  l.length = l.hasRange ? entry.rangeLength : 0;
  return l;
}

}  // namespace

std::string DashLocator::key() const {
  if (!hasRange) return url;
  return url + "#" + std::to_string(first) + "+" + std::to_string(length);
}

DashPresentation::DashPresentation(const std::string& documentUrl)
    : documentUrl_(documentUrl),
      manifest_(
          std::make_unique<DashManifest>(getUrlBase(documentUrl), getUrlFileName(documentUrl))) {}

DashPresentation::~DashPresentation() = default;

bool DashPresentation::load(const uint8_t* data, size_t size, const std::string& date) {
  return manifest_->load(data, size, documentUrl_, date, "");
}

bool DashPresentation::playable() const { return manifest_->isPlayable(); }

bool DashPresentation::isDynamic() const { return manifest_->presentationKind() == 0; }

int32_t DashPresentation::updatePeriodMs() const { return manifest_->refreshIntervalMs(); }

bool DashPresentation::indexKnown(const std::string& path) const {
  return manifest_->firstSourceAnswer(path);
}

bool DashPresentation::takeIndex(const std::string& path,
                                 std::shared_ptr<const std::vector<uint8_t>> bytes) {
  return manifest_->sourceHandles(path, bytes);
}

DashLocator DashPresentation::indexLocator(const std::string& path) const {
  UriEntry entry;
  manifest_->indexEntry(entry, manifest_->document().effectiveBaseUrl(), path, 0);
  return locatorOf(entry);
}

DashLocator DashPresentation::initialisationLocator(const std::string& path) const {
  return locatorOf(manifest_->initializationEntry(path));
}

DashLocator DashPresentation::mediaLocator(const std::string& path, uint32_t number) const {
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string text;
  manifest_->segmentEntry(entry, manifest_->document().effectiveBaseUrl(), path, number, key, text);
  return locatorOf(entry);
}

bool DashPresentation::range(const std::string& path, uint32_t& first, uint32_t& last) const {
  return manifest_->segmentRange(first, last, path);
}

bool DashPresentation::startTime(const std::string& path, uint32_t number, int32_t& startMs) const {
  return manifest_->segmentStartTime(path, number, startMs);
}

int32_t DashPresentation::duration(const std::string& path, uint32_t number) const {
  return manifest_->segmentDuration(path, number);
}

bool DashPresentation::numberAt(const std::string& path, int32_t timeMs, uint32_t& number) const {
  return manifest_->segmentAtTime(path, timeMs, number);
}

bool DashPresentation::liveStart(const std::string& path, int32_t& startMs,
                                 uint32_t& number) const {
  return manifest_->chooseStartSegment(path, startMs, nullptr, &number);
}

bool DashPresentation::liveEdge(const std::string& path, uint32_t& number) const {
  return manifest_->liveEdge(path, number);
}

int32_t DashPresentation::averageDuration(const std::string& path) const {
  return manifest_->averageSegmentDuration(path);
}

int32_t DashPresentation::presentationDurationMs(const std::string& path) const {
  const uint64_t declared = manifest_->document().mediaPresentationDuration();
  if (declared > 0) return static_cast<int32_t>(std::min<uint64_t>(declared, INT32_MAX));
  int32_t lastMs = 0;
  return path.empty() ? 0 : std::max(manifest_->presentationDuration(path, lastMs), 0);
}

int32_t DashPresentation::formatCode(const std::string& path) const {
  return manifest_->formatCode(path);
}

void DashPresentation::variants(std::vector<PresentationVariant>& out) const {
  std::vector<VariantRecord> records;
  manifest_->variantList(records);
  out.clear();
  for (const VariantRecord& v : records) {
    PresentationVariant variant;
    variant.key = bitratePathOf(v);
    variant.name = v.name != nullptr ? v.name : "";
    variant.bitrate = v.bandwidth > 0 ? static_cast<uint64_t>(v.bandwidth) : 0;
    variant.width = v.width;
    variant.height = v.height;
    out.push_back(std::move(variant));
  }
}

void DashPresentation::tracks(std::vector<PresentationRendition>& out) const {
  std::vector<Rendition> renditions;
  manifest_->trackList(renditions);
  out.clear();
  for (const Rendition& r : renditions) out.push_back(presentationRenditionOf(r, r.trackPath()));
}

std::string DashPresentation::unknownVideoKey() { return bitratePath(0); }

}  // namespace orbel::abr
