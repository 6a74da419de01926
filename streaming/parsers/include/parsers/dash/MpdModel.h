#pragma once
// The MPD below its root: periods, their adaptation sets, representations and the Role and
// Accessibility descriptors, each built from its element. Nothing here throws or fetches: a
// malformed value is empty or zero, and incomplete elements are dropped (a representation
// without id or bandwidth empties its adaptation set, an emptied set its period). Also the
// track queries of a period (selection, segment counts and times, descriptions, bitrates,
// protection signalling) and the track table that sums tracks over periods.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/XmlNodeRef.h"
#include "parsers/dash/BaseUrlElement.h"
#include "parsers/dash/DashRecords.h"
#include "parsers/dash/SegmentInfo.h"

namespace orbel::abr {

class ManifestDocument;
class AdaptationSet;

using KeyId = std::array<uint8_t, 16>;
using ProtectionBox = std::vector<uint8_t>;

// A model element: its own BaseURL text and the element above it.
class MpdElement : public BaseUrlElement {
 public:
  MpdElement(const BaseUrlElement* parent, const XmlNodeRef& element)
      : BaseUrlElement(element), parent_(parent) {}
  std::string effectiveBaseUrl() const override;
  const BaseUrlElement* parent() const { return parent_; }

 protected:
  const BaseUrlElement* parent_;
};

class Descriptor : public MpdElement {
 public:
  Descriptor(const BaseUrlElement* parent, const XmlNodeRef& element);
  bool isValid() const { return !schemeIdUri.empty() && !value.empty(); }
  std::string schemeIdUri, value, id;
};

// The role bits of a Role or Accessibility descriptor; 0 for an unknown pair.
int32_t roleValue(const Descriptor& descriptor);

// The content type of a MIME type (the text before the last '/', "ttml" for a subtype of
// "ttml+xml") and its subtype.
std::pair<std::string, std::string> contentTypeFromMimeType(std::string_view mimeType);

class Representation : public MpdElement {
 public:
  Representation(AdaptationSet* parent, Period* period, const XmlNodeRef& element);
  bool isValid() const { return !id.empty() && bandwidth != 0; }
  // Own segment information when valid, else the adaptation set's effective one.
  std::shared_ptr<SegmentInfo> effectiveSegmentInfo() const;
  bool matches(const RepresentationKey& key) const;
  RepresentationKey key() const { return {id, bandwidth}; }
  std::shared_ptr<SegmentInfo> fillRequest(SegmentRequest& request) const;
  BitrateEntry bitrateEntry() const;
  void mergeFrom(const Representation& old);

  std::shared_ptr<SegmentInfo> segmentInfo;
  std::string id;
  uint64_t bandwidth = 0;
  std::string codecs;
  uint32_t width = 0, height = 0;
  std::string mimeType;

 private:
  const AdaptationSet* set_;
};

enum class AdaptationKind : int32_t { kAudio = 0, kVideo = 1, kText = 2, kOther = 3 };

class AdaptationSet : public MpdElement {
 public:
  AdaptationSet(Period* period, const XmlNodeRef& element);

  AdaptationKind kind() const;
  std::string trackName() const;
  std::shared_ptr<SegmentInfo> effectiveSegmentInfo() const;
  bool matches(const TrackSelector& selector) const;
  std::shared_ptr<SegmentInfo> findRepresentation(const RepresentationKey& key,
                                                  SegmentRequest& request) const;
  // 3 TTML, 2 MP4; false when the MIME type gives neither.
  bool containerFormat(int32_t& format) const;
  void appendBitrateEntries(std::vector<BitrateEntry>& entries) const;
  void describeTrack(TrackDescription& description, SegmentRequest& request) const;
  void mergeFrom(const AdaptationSet& old);

  std::vector<std::shared_ptr<Representation>> representations;
  std::shared_ptr<SegmentInfo> segmentInfo;
  std::vector<std::shared_ptr<Descriptor>> roles;
  std::vector<std::shared_ptr<Descriptor>> accessibility;
  std::string id, group, contentType, lang, mimeType, codecs;
  std::vector<KeyId> keyIds;
  std::vector<ProtectionBox> protectionBoxes;

 private:
  const Period* period_;
};

class Period : public MpdElement {
 public:
  // `previous`: the Period element before this one in the MPD (null for the first), whose end
  // is where this one begins when it has no start of its own.
  Period(ManifestDocument* document, const XmlNodeRef& element, const Period* previous = nullptr);
  Period(const Period&) = delete;
  Period& operator=(const Period&) = delete;

  bool hasAdaptationSets() const { return !adaptationSets.empty(); }
  bool hasVideo() const;
  bool hasContentType(std::string_view contentType) const;
  uint64_t duration() const;
  void setTimelineDuration(uint64_t ms) { timelineDurationMs_ = ms; }
  const std::shared_ptr<SegmentInfo>& ownSegmentInfo() const { return segmentInfo; }
  const ManifestDocument* document() const { return document_; }
  void mergeFrom(const Period& old);

  // Track selection and queries; a selector that matches no set answers from the first.
  size_t indexOf(const TrackSelector& selector) const;
  std::shared_ptr<SegmentInfo> segmentInfoFor(const TrackSelector& selector,
                                              SegmentRequest& request) const;
  uint32_t segmentCount(const TrackSelector& selector) const;
  uint64_t segmentStartMs(const TrackSelector& selector, uint32_t index) const;
  uint32_t segmentIndexAt(const TrackSelector& selector, uint64_t timeMs) const;
  const std::vector<KeyId>& keyIds(const TrackSelector& selector) const;
  const std::vector<ProtectionBox>& protectionBoxes(const TrackSelector& selector) const;
  bool containerFormat(const TrackSelector& selector, int32_t& format) const;
  void bitrates(const TrackSelector& selector, std::vector<BitrateEntry>& out) const;
  void describeTracks(SegmentRequest& request, std::vector<TrackDescription>& out) const;

  std::vector<std::shared_ptr<AdaptationSet>> adaptationSets;
  std::shared_ptr<SegmentInfo> segmentInfo;
  uint64_t durationMs = 0;
  // Period@start: where the period begins on the MPD's timeline (0 when the MPD leaves it out).
  uint64_t startMs = 0;
  // Where the period begins when the presentation is read: Period@start, else the end of the
  // period before it when that one has a duration of its own, else 0 (ISO/IEC 23009-1 5.3.2.1).
  uint64_t beginMs() const { return beginMs_; }
  std::string id;

 private:
  const AdaptationSet* chosen(const TrackSelector& selector) const;
  ManifestDocument* document_;
  uint64_t timelineDurationMs_ = 0;
  uint64_t beginMs_ = 0;
};

// Tracks summed over periods: one group per track name (in order of first appearance), one
// entry per representation with its segment statistics.
class TrackTable {
 public:
  struct Statistics {
    uint64_t duration = SegmentInfo::kUnset;
    uint64_t startNumber = SegmentInfo::kUnset;
    uint64_t timescale = SegmentInfo::kUnset;
    uint64_t segmentCount = SegmentInfo::kUnset;
  };
  struct TrackRepresentation {
    Statistics statistics;
    std::string id;
    uint64_t bandwidth = 0;
    std::string codecs;
    uint32_t width = 0, height = 0;
    std::string mimeType;
  };
  struct TrackGroup {
    std::vector<TrackRepresentation> representations;
    std::string name, contentType, lang, codecs;
    const Statistics* findStatistics(const RepresentationKey& key) const;
  };

  void addPeriod(const Period& period);
  uint32_t segmentCount(const TrackSelector& selector) const;
  uint64_t totalDurationMs() const { return totalDurationMs_; }
  const std::vector<TrackGroup>& groups() const { return groups_; }

 private:
  uint64_t totalDurationMs_ = 0;
  std::vector<TrackGroup> groups_;
};

}  // namespace orbel::abr
