#pragma once
// Segment addressing of one level of an MPD (period, adaptation set or representation):
// SegmentTemplate (with or without a SegmentTimeline), SegmentList, SegmentBase with its index
// and initialisation ranges, or a bare BaseURL. A lower level holds its parent level's object
// and inherits every value it does not give itself. Answers how many segments there are,
// where segment i is, where the initialisation and index data are, and the times of segments.
//
// Input is untrusted: timelines expand to at most kMaxSegments segments per object, entries
// without a usable duration are skipped, a timescale of 0 reads as 1, and no text of the MPD
// reaches a format string.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/XmlNodeRef.h"
#include "parsers/dash/DashRecords.h"

namespace orbel::abr {

class Period;

// One S element: start and duration in timescale units; r < 0 is open-ended.
struct TimelineEntry {
  uint64_t t = 0;
  uint64_t d = 0;
  int32_t r = 0;
};

// One media segment named by a segment index.
struct IndexedSegment {
  uint32_t duration = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

enum class SegmentInfoKind : int {
  kBaseUrl = 0,
  kSegmentBase = 1,
  kSegmentList = 2,
  kSegmentTemplate = 3
};

// Keys of SegmentInfo::get.
enum : int { kKeyDuration = 0, kKeyStartNumber = 1, kKeySegmentCount = 2, kKeyTimescale = 3 };

class SegmentInfo {
 public:
  static constexpr uint64_t kUnset = ~uint64_t{0};
  // The most segments one object counts or expands to.
  static constexpr uint64_t kMaxSegments = uint64_t{1} << 20;

  // The object for the first of SegmentTemplate, SegmentList, SegmentBase (only with a
  // BaseURL beside it) or BaseURL among the element's children; null when none applies.
  static std::shared_ptr<SegmentInfo> create(Period* owner, const XmlNodeRef& element,
                                             std::shared_ptr<SegmentInfo> parent);

  virtual ~SegmentInfo() = default;
  virtual SegmentInfoKind kind() const = 0;
  virtual SegmentLocation mediaSegment(const SegmentRequest& request) const = 0;
  virtual SegmentLocation initializationSegment(const SegmentRequest& request) const = 0;
  virtual SegmentLocation indexSegment(const SegmentRequest& /*request*/) const { return {}; }
  // The bytes of the representation's segment index (one 'sidx' box).
  virtual bool applySegmentIndex(const uint8_t* /*data*/, size_t /*size*/) { return false; }
  virtual bool isReady() const { return true; }
  virtual bool isValid() const { return true; }

  // Own value, else the parent's, else the default (duration 0, startNumber 1, count 0,
  // timescale 1). Any other key gives 0.
  uint64_t get(int key) const;
  // Own timeline when not empty, else the nearest ancestor's that is not, else the own.
  const std::vector<TimelineEntry>& timeline() const;
  const std::vector<TimelineEntry>& ownTimeline() const { return timeline_; }

  uint64_t segmentDurationMs(uint32_t index) const;
  uint64_t segmentStartMs(uint32_t index) const;
  uint32_t segmentIndexAt(uint64_t timeMs) const;
  uint64_t segmentTime(uint32_t index) const;  // timescale units
  // A refreshed live MPD: keeps the previous object's segments that start before this one's
  // first segment, so that segment numbers stay put.
  void mergeTimeline(const SegmentInfo* previous);

  const std::shared_ptr<SegmentInfo>& parent() const { return parent_; }

 protected:
  SegmentInfo(Period* owner, std::shared_ptr<SegmentInfo> parent)
      : parent_(std::move(parent)), owner_(owner) {}
  // The attributes and timeline common to every kind.
  void readBase(const XmlNodeRef& element);
  // Period duration (ms) x timescale / 1000, in ticks.
  uint64_t periodEndTicks() const;
  void setOwnerTimelineDuration(uint64_t ms) const;
  uint64_t ownerDurationMs() const;
  uint64_t ticksToMs(uint64_t ticks) const;

  std::shared_ptr<SegmentInfo> parent_;
  Period* owner_;
  uint64_t duration_ = kUnset;
  uint64_t startNumber_ = kUnset;
  uint64_t timescale_ = kUnset;
  uint64_t segmentCount_ = kUnset;
  std::vector<TimelineEntry> timeline_;
};

class SegmentTemplateInfo : public SegmentInfo {
 public:
  SegmentTemplateInfo(Period* owner, const XmlNodeRef& element,
                      std::shared_ptr<SegmentInfo> parent);
  SegmentInfoKind kind() const override { return SegmentInfoKind::kSegmentTemplate; }
  SegmentLocation mediaSegment(const SegmentRequest& request) const override;
  SegmentLocation initializationSegment(const SegmentRequest& request) const override;
  bool isValid() const override;
  const std::string& effectiveMediaTemplate() const;
  const std::string& mediaTemplate() const { return media_; }
  const std::string& initializationTemplate() const { return initialization_; }

 private:
  std::string media_;
  std::string initialization_;
};

class SegmentListInfo : public SegmentInfo {
 public:
  SegmentListInfo(Period* owner, const XmlNodeRef& element, std::shared_ptr<SegmentInfo> parent);
  SegmentInfoKind kind() const override { return SegmentInfoKind::kSegmentList; }
  SegmentLocation mediaSegment(const SegmentRequest& request) const override;
  SegmentLocation initializationSegment(const SegmentRequest& request) const override;

  struct Url {
    std::string media;
    ByteRange range;  // from "mediaRange"; length 0 when none
  };
  const std::vector<Url>& effectiveUrls() const;

 private:
  std::vector<Url> urls_;
  std::string initializationUrl_;
  ByteRange initializationRange_;
};

class SegmentBaseInfo : public SegmentInfo {
 public:
  SegmentBaseInfo(Period* owner, const XmlNodeRef& element, std::shared_ptr<SegmentInfo> parent);
  SegmentInfoKind kind() const override { return SegmentInfoKind::kSegmentBase; }
  SegmentLocation mediaSegment(const SegmentRequest& request) const override;
  SegmentLocation initializationSegment(const SegmentRequest& request) const override;
  SegmentLocation indexSegment(const SegmentRequest& request) const override;
  bool applySegmentIndex(const uint8_t* data, size_t size) override;
  bool isReady() const override { return !segments_.empty(); }
  const std::vector<IndexedSegment>& indexSegments() const { return segments_; }
  ByteRange initializationRange() const { return initializationRange_; }
  ByteRange indexRange() const { return indexRange_; }

 private:
  ByteRange initializationRange_;
  ByteRange indexRange_;
  std::string indexUrl_;
  std::string initializationUrl_;
  bool indexRangeExact_ = false;
  std::vector<IndexedSegment> segments_;
};

class BaseUrlSegmentInfo : public SegmentInfo {
 public:
  BaseUrlSegmentInfo(Period* owner, std::shared_ptr<SegmentInfo> parent);
  SegmentInfoKind kind() const override { return SegmentInfoKind::kBaseUrl; }
  SegmentLocation mediaSegment(const SegmentRequest& request) const override;
  SegmentLocation initializationSegment(const SegmentRequest&) const override { return {}; }
};

// The segment-template check and substitution, outside the class for their tests.
// A media template: not empty, not both $Number and $Time, every '$' starting a known
// identifier with a well-formed format tag ("%0" + decimal width 0..1000 + "d").
bool isValidMediaTemplate(const std::string& text);
// One pass over a template: "$$" becomes "$", "$RepresentationID$" the id and "$Number",
// "$Time" and "$Bandwidth" (plain or with a "%0<width>d" tag) their values zero-padded to
// the width, for each value given (null: left as written); anything else stays as written.
std::string expandSegmentTemplate(const std::string& text, const std::string* representationId,
                                  const uint64_t* number, const uint64_t* time,
                                  const uint64_t* bandwidth);

}  // namespace orbel::abr
