#pragma once
// The parsed MPD behind a DashManifest, kept across refreshes: the root's attributes, the
// accepted periods, the segments of periods that a refresh dropped (the retired periods) and
// the document-wide list of track names. The segments of a track are numbered across all
// periods with one global index, the retired ones first, so that a refresh that drops a
// period moves no later segment's number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/UriEntry.h"
#include "parsers/dash/BaseUrlElement.h"
#include "parsers/dash/DashRecords.h"
#include "parsers/dash/MpdModel.h"
#include "parsers/hls/Rendition.h"
#include "base/EpochTime.h"

namespace orbel::abr {

// The segments of periods that left the document, summed by track.
class RetiredPeriods {
 public:
  void add(const Period& period) { table_.addPeriod(period); }
  uint32_t segmentCount(const TrackSelector& selector) const {
    return table_.segmentCount(selector);
  }
  uint64_t totalDurationMs() const { return table_.totalDurationMs(); }

 private:
  TrackTable table_;
};

// The DASH model's own segment source (a representation's segment information with its
// request) lives in orbel::abr::dash: the session's SegmentSource (session/SegmentStream.h)
// is another thing of the same name, and the two must stay different types.
namespace dash {

// A representation's segment information with the request that found it: what the document
// hands to its callers for one segment index.
class SegmentSource {
 public:
  SegmentSource(std::shared_ptr<SegmentInfo> info, SegmentRequest request)
      : info_(std::move(info)), request_(std::move(request)) {}
  // 0 segment duration, 1 startNumber, 2 segment count, 3 timescale.
  uint64_t attribute(int key) const { return info_->get(key); }
  uint64_t durationMsAt(uint32_t localIndex) const { return info_->segmentDurationMs(localIndex); }
  SegmentInfoKind kind() const { return info_->kind(); }
  bool isReady() const { return info_->isReady(); }
  bool applySegmentIndex(const uint8_t* data, size_t size) {
    return info_->applySegmentIndex(data, size);
  }
  // Media segment, index segment and initialisation section of the request's index.
  UriEntry mediaEntry() const;
  UriEntry indexEntry() const;
  UriEntry initializationEntry() const;
  const SegmentRequest& request() const { return request_; }
  const std::shared_ptr<SegmentInfo>& info() const { return info_; }

 private:
  std::shared_ptr<SegmentInfo> info_;
  SegmentRequest request_;
};

}  // namespace dash

class ManifestDocument : public BaseUrlElement {
 public:
  explicit ManifestDocument(std::string documentUrl) : documentUrl_(std::move(documentUrl)) {}
  ManifestDocument(const ManifestDocument&) = delete;
  ManifestDocument& operator=(const ManifestDocument&) = delete;

  std::string effectiveBaseUrl() const override;
  // Reads (or refreshes from) an MPD; `date` is the response's Date header, possibly empty.
  // Returns whether the document has ever accepted a period. `nowSeconds` is the clock for
  // the availability age when the date is missing.
  bool parse(const uint8_t* data, size_t size, const std::string& date,
             int64_t (*nowSeconds)() = EpochTime::systemSeconds);

  uint64_t totalDuration(bool excludeRetired) const;
  uint32_t averageSegmentDuration(const TrackSelector& selector) const;
  uint64_t segmentCount(const TrackSelector& selector) const;
  // False when there are no periods or no segments; else the usable range.
  bool segmentRange(const TrackSelector& selector, uint32_t& first, uint32_t& last) const;
  uint64_t liveWindowCount(const TrackSelector& selector) const;
  std::shared_ptr<dash::SegmentSource> findSegment(const TrackSelector& selector,
                                                   SegmentRequest& request) const;
  // A dynamic presentation's first number past the segments it lists, as its last period's
  // SegmentTemplate with a SegmentTimeline names it (the origin may not have it yet); null for
  // any other number, a static presentation, a period that ends before it, or segments named
  // otherwise. Only the media locator uses it: every
  // other query keeps to the listed segments.
  std::shared_ptr<dash::SegmentSource> nextUnlisted(const TrackSelector& selector,
                                                    SegmentRequest& request) const;
  bool segmentStartTime(const TrackSelector& selector, uint32_t index, uint64_t& startMs) const;
  uint64_t segmentDurationAt(const TrackSelector& selector, uint32_t index) const;
  uint32_t segmentIndexAtTime(const TrackSelector& selector, int64_t timeMs) const;
  bool isPeriodStart(const TrackSelector& selector, uint32_t index) const;
  // The most recent segments searched for a URL.
  static constexpr uint64_t kMaxContinuationSearch = uint64_t{1} << 14;
  bool indexOfSegmentUrl(const TrackSelector& selector, const std::string& url,
                         uint32_t& index) const;
  void tracksAtIndex(const SegmentRequest& request, std::vector<Rendition>& out) const;
  int32_t findInPeriods(const TrackSelector& selector) const;
  bool firstPeriodHasVideo() const;
  // The first period's key ids ("cenc:default_KID") and protection boxes ("cenc:pssh") of the
  // selected adaptation set; a shared empty list without periods.
  const std::vector<KeyId>& periodDetailOf(const TrackSelector& selector) const;
  const std::vector<ProtectionBox>& periodListOf(const TrackSelector& selector) const;
  void collectFromFirstPeriod(const TrackSelector& selector, std::vector<BitrateEntry>& out) const;
  bool anySourceOfKind1(const TrackSelector& selector) const;
  // The segment information of the first period that has one for the selector (whatever its
  // segment count), or null.
  std::shared_ptr<dash::SegmentSource> firstSource(const TrackSelector& selector) const;
  // Whether that source is ready (a SegmentBase knows its index); false without a source.
  bool firstSourceAnswer(const TrackSelector& selector) const;
  // Hands the bytes of a segment index to that source; false without a source, for a source
  // that takes no index, or when the bytes hold no usable 'sidx'.
  bool firstSourceHandles(const TrackSelector& selector,
                          const std::shared_ptr<const std::vector<uint8_t>>& indexBytes) const;
  bool hasPeriodWithId(const std::string& contentType) const;
  size_t trackNameIndex(const std::string& name);
  std::string trackNameAt(size_t index) const;
  UriEntry firstEntry(const TrackSelector& selector, SegmentRequest request) const;
  UriEntry secondEntry(const TrackSelector& selector, SegmentRequest request) const;
  UriEntry thirdEntry(const TrackSelector& selector, SegmentRequest request) const;

  bool hasPeriods() const { return hasPeriods_; }
  int32_t isStatic() const { return isStatic_; }
  uint64_t mediaPresentationDuration() const { return mediaPresentationDuration_; }
  uint64_t minBufferTime() const { return minBufferTime_; }
  uint64_t minimumUpdatePeriod() const { return minimumUpdatePeriod_; }
  uint64_t timeShiftBufferDepth() const { return timeShiftBufferDepth_; }
  uint64_t suggestedPresentationDelay() const { return suggestedPresentationDelay_; }
  uint64_t elapsedSinceAvailability() const { return elapsedSinceAvailability_; }
  uint64_t availabilityStartMs() const;
  // Where time 0 of the segment queries lies on the MPD's timeline: the first listed period's
  // start, less the retired periods the queries still count.
  uint64_t timelineStartMs() const;
  uint64_t publishTimeMs() const;
  const std::vector<std::string>& profiles() const { return profiles_; }
  const std::vector<std::shared_ptr<Period>>& periods() const { return periods_; }
  const RetiredPeriods* retiredPeriods() const { return retired_.get(); }
  uint32_t retiredCount(const TrackSelector& selector) const;

 private:
  bool hasPeriods_ = false;
  uint64_t mediaPresentationDuration_ = 0;
  uint64_t minBufferTime_ = 0;
  std::vector<std::string> profiles_;
  std::vector<std::shared_ptr<Period>> periods_;
  std::shared_ptr<RetiredPeriods> retired_;
  int32_t isStatic_ = 1;
  uint64_t minimumUpdatePeriod_ = 0;
  std::string documentUrl_;
  EpochTime availabilityStartTime_;
  uint64_t timeShiftBufferDepth_ = 0;
  EpochTime publishTime_;
  uint64_t suggestedPresentationDelay_ = 0;
  uint64_t elapsedSinceAvailability_ = 0;
  std::vector<std::string> trackNames_;
};

}  // namespace orbel::abr
