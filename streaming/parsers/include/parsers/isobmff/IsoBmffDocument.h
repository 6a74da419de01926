#pragma once
// The bytes of one track's fragmented MP4 (the initialisation segment, then one media
// segment), parsed incrementally into a checked fragment model: the timescale, the fragment's
// decode time and duration, the track kind, language and format description, and its samples.
//
// Use: append the bytes as they arrive; parse(); if true, runChecks(); if both are true, read
// the model and iterate the samples. A parse that stopped inside an mdat resumes there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/isobmff/EncryptionRecords.h"
#include "parsers/isobmff/FormatDescription.h"
#include "parsers/isobmff/IFrameIndex.h"
#include "parsers/isobmff/IsoBox.h"
#include "parsers/isobmff/SampleIterators.h"
#include "parsers/isobmff/SampleValues.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class TrackRunBox;
class SampleDependencyTypeBox;
class SchemeTypeBox;
class TrackEncryptionBox;
class IsoBmffDocument;

// kSyncOnly: the media segment holds only the sync samples of the full fragment.
enum class DocumentVariant { kNormal, kSyncOnly };

enum class TrackKind : int { kAudio = 0, kVideo = 1, kText = 2 };

struct FragmentTrackInfo {
  int trackId = 0;
  uint32_t timescale = 0;
  uint64_t baseMediaDecodeTime = 0;
  uint64_t totalDuration = 0;
  TrackKind trackKind = TrackKind::kVideo;
  std::string language = "und";
  std::shared_ptr<FormatDescription> formatDescription;
  SampleValues defaults;  // trex
};

struct TrunRecord {
  SampleValues defaults;  // tfhd
  const TrackRunBox* trun = nullptr;
  const SampleDependencyTypeBox* sdtp = nullptr;
  BufferCursor window;  // the mdat payload from the run's first sample
};

class DocumentCheck {
 public:
  enum class Kind { kBoxRead, kBasicComponents, kFragmentLength, kFragmentModel };
  DocumentCheck(Kind kind, std::string name, IsoBmffDocument* document, const IsoBox* target,
                bool strict = false)
      : kind_(kind),
        name_(std::move(name)),
        document_(document),
        target_(target),
        strict_(strict) {}
  bool run();
  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }
  const IsoBox* target() const { return target_; }
  bool strict() const { return strict_; }
  void setStrict(bool strict) { strict_ = strict; }
  // The description the last run formed (never logged or shown).
  const std::string& lastText() const { return text_; }

 private:
  bool runBasicComponents();
  bool runFragmentLength();

  Kind kind_;
  std::string name_;
  IsoBmffDocument* document_;
  const IsoBox* target_;
  bool strict_;
  std::string text_;
};

class IsoBmffDocument {
 public:
  explicit IsoBmffDocument(int trackId, DocumentVariant variant = DocumentVariant::kNormal);
  ~IsoBmffDocument();
  IsoBmffDocument(const IsoBmffDocument&) = delete;
  IsoBmffDocument& operator=(const IsoBmffDocument&) = delete;

  // The owner keeps the bytes alive as long as the document and what it hands out.
  void append(const uint8_t* bytes, uint64_t length) { data_.appendData(bytes, length); }
  void appendSegment(BufferSegment segment) { data_.appendSegment(segment); }

  bool parse();
  bool runChecks();
  // The fragment model (the run of the "IsoBmff Fragment" check).
  bool buildFragmentModel();

  uint32_t trunPayloadSize(const TrackRunBox& trun, const SampleDependencyTypeBox* sdtp) const;
  SampleIterator beginSamples() const;
  SampleIterator endSamples() const;

  long double decodeTimeScaled(long double scale) const;
  long double durationScaled(long double scale) const;
  // Whole counts, saturated: 0 below 1, all ones beyond the 64-bit range.
  uint64_t decodeTimeMicroseconds() const { return wholeCount(decodeTimeScaled(1000000)); }
  uint64_t durationMilliseconds() const { return wholeCount(durationScaled(1000)); }
  static uint64_t wholeCount(long double value) {
    if (!(value >= 1)) return 0;
    if (value >= 18446744073709551616.0L) return ~uint64_t{0};  // 2^64
    return static_cast<uint64_t>(value);
  }
  // The first top-level moof's size minus its header; incompleteMoofEnd without one.
  uint64_t moofPayloadExtent() const;
  // The absolute offset of the first top-level moof (0 without one).
  uint64_t firstMoofOffset() const;
  // The top-level boxes of a type, in order.
  BoxList topLevelBoxes(std::string_view type) const { return root_->childBoxes(type); }

  // The sync samples of the media segment for trick play; `base` is the length of the
  // initialisation segment at the front of the data. Returns the number of entries.
  uint32_t buildIFrameIndex(uint32_t base);
  uint32_t copyIFrameIndex(std::vector<IFrameEntry>& out) const;
  const std::vector<IFrameEntry>& iframeIndex() const { return iframeIndex_; }
  // Walks the index by `timeMs` of play time from `position` (updated to the entry reached);
  // returns the entry index (the entry count forwards or -1 backwards past the end).
  int32_t stepIFrameIndex(uint64_t& position, int32_t timeMs, StepDirection direction) const;

  // One record per present sample that is wanted (every one, or in `syncOnly` builds the
  // first protected one and the sync samples). Returns the number of records.
  uint32_t buildEncryptionRecords(bool syncOnly);
  uint32_t copyEncryptionRecords(std::vector<SampleEncryptionRecord>& out) const;
  const std::vector<SampleEncryptionRecord>& encryptionRecords() const {
    return encryptionRecords_;
  }
  uint32_t samplesCounted() const { return samplesCounted_; }
  uint32_t previousSamplesCounted() const { return previousSamplesCounted_; }

  TrackKind trackKind() const { return track_.trackKind; }
  const std::string& language() const { return track_.language; }
  const std::shared_ptr<FormatDescription>& formatDescription() const {
    return track_.formatDescription;
  }
  const FragmentTrackInfo& track() const { return track_; }
  const std::vector<TrunRecord>& trunRecords() const { return trunRecords_; }
  const std::vector<std::unique_ptr<DocumentCheck>>& checks() const { return checks_; }
  const IsoBox& root() const { return *root_; }
  BoxParseStatus status() const { return root_->status(); }
  DocumentVariant variant() const { return variant_; }
  const BufferCursor& data() const { return data_; }

  // Written by the boxes while they are read.
  uint32_t takeOrdinal() { return boxCounter_++; }
  void addCheck(std::unique_ptr<DocumentCheck> check) { checks_.push_back(std::move(check)); }
  uint64_t firstMdatPosition() const { return firstMdatPosition_; }
  void setFirstMdatPosition(uint64_t position) { firstMdatPosition_ = position; }
  void setCurrentBox(IsoBox* box, uint64_t position) {
    currentBox_ = box;
    currentBoxPosition_ = position;
  }
  void setCurrentBoxPosition(uint64_t position) { currentBoxPosition_ = position; }
  void setIncompleteMoofEnd(uint64_t end) { incompleteMoofEnd_ = end; }
  uint64_t incompleteMoofEnd() const { return incompleteMoofEnd_; }
  const SchemeTypeBox* schmBox() const { return schmBox_; }
  void setSchmBox(const SchemeTypeBox* box) { schmBox_ = box; }
  const TrackEncryptionBox* tencBox() const { return tencBox_; }
  void setTencBox(const TrackEncryptionBox* box) { tencBox_ = box; }

 private:
  bool resumeInsideMdat();
  // The timescale of the track: mdhd, then mvhd, else 10^7.
  uint32_t documentTimescale() const;
  void buildAuxInfoRecords(bool syncOnly, const std::vector<BufferCursor>& pssh);
  void buildSencRecords(bool syncOnly, const std::vector<BufferCursor>& pssh);
  // Calls visit(size) for each sample of the run whose bytes the media segment holds, in
  // order, until it returns false.
  template <typename Visit>
  void forEachSampleInSegment(const TrackRunBox& trun, const SampleDependencyTypeBox* sdtp,
                              Visit&& visit) const;

  DocumentVariant variant_;
  const SchemeTypeBox* schmBox_ = nullptr;
  const TrackEncryptionBox* tencBox_ = nullptr;
  uint64_t firstMdatPosition_ = 0;
  std::unique_ptr<IsoContainerBox> root_;
  IsoBox* currentBox_ = nullptr;
  uint64_t currentBoxPosition_ = 0;
  uint64_t incompleteMoofEnd_ = 0;
  uint32_t boxCounter_ = 0;
  uint32_t samplesCounted_ = 0;
  uint32_t previousSamplesCounted_ = 0;
  std::vector<SampleEncryptionRecord> encryptionRecords_;
  std::vector<IFrameEntry> iframeIndex_;
  BufferCursor data_;
  FragmentTrackInfo track_;
  std::vector<TrunRecord> trunRecords_;
  std::vector<std::unique_ptr<DocumentCheck>> checks_;
};

}  // namespace orbel::abr
