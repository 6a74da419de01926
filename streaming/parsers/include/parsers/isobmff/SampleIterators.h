#pragma once
// The iterators over trun and sdtp entries, and over every sample of a document: each sample
// completed from its trun entry, its sdtp entry, the tfhd defaults and the trex defaults, in
// this order. The sync-only form yields only the sync samples, whose bytes lie back to back.

#include <cstdint>
#include <vector>

#include "parsers/isobmff/SampleRecord.h"

namespace orbel::abr {

class TrackRunBox;
class SampleDependencyTypeBox;
struct TrunRecord;

class TrunEntryIterator : public SampleValues {
 public:
  // At the first entry, or with `atEnd` past the last; an empty iterator without a trun.
  // The entries are those the box holds; a run without columns counts at most
  // `fieldlessLimit` samples.
  void attach(const TrackRunBox* trun, bool atEnd = false, uint64_t fieldlessLimit = ~uint64_t{0});
  // Reads the entry at the cursor; false (values unset) when the bytes left are not whole
  // entries.
  bool readEntry();
  bool next();
  bool atEnd() const { return index_ >= sampleCount_; }
  uint32_t index() const { return index_; }
  uint32_t entrySize() const { return entrySize_; }

 private:
  BufferCursor cursor_;
  uint32_t entrySize_ = 0;
  uint32_t sampleCount_ = 0;
  uint32_t trFlags_ = 0;
  uint32_t firstSampleFlags_ = 0;
  uint32_t index_ = 0;
};

class SdtpEntryIterator : public SampleValues {
 public:
  void attach(const SampleDependencyTypeBox* sdtp, bool atEnd = false);
  bool readEntry();
  bool next();

 private:
  BufferCursor cursor_;
  uint32_t sampleCount_ = 0;
};

class SampleIterator {
 public:
  // begin (`atEnd` false) or end over the records. `trackDefaults` are the trex values.
  SampleIterator(const std::vector<TrunRecord>* records, const SampleValues* trackDefaults,
                 uint32_t timescale, std::shared_ptr<const FormatDescription> description,
                 bool syncOnly, bool atEnd);

  SampleIterator& operator++() {
    advance();
    return *this;
  }
  void advance();
  bool operator==(const SampleIterator& other) const {
    return record_ == other.record_ && trun_.index() == other.trun_.index();
  }
  bool operator!=(const SampleIterator& other) const { return !(*this == other); }
  SampleRecord& operator*() { return sample_; }
  SampleRecord* operator->() { return &sample_; }
  const SampleRecord& sample() const { return sample_; }
  // Where the sample stands in the fragment: its run record and its entry in that run (also
  // in the sync-only form, which skips entries).
  size_t recordIndex() const { return record_; }
  uint32_t entryIndex() const { return trun_.index(); }

 private:
  void attachRecord();
  void complete();
  void finish();

  SampleRecord sample_;
  const std::vector<TrunRecord>* records_;
  const SampleValues* trackDefaults_;
  size_t record_ = 0;
  TrunEntryIterator trun_;
  SdtpEntryIterator sdtp_;
  bool syncOnly_;
};

}  // namespace orbel::abr
