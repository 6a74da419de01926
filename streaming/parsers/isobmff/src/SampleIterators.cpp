#include "parsers/isobmff/SampleIterators.h"

#include <algorithm>

#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

void TrunEntryIterator::attach(const TrackRunBox* trun, bool atEnd, uint64_t fieldlessLimit) {
  clearValues();
  if (trun == nullptr) {
    cursor_.release();
    entrySize_ = sampleCount_ = trFlags_ = firstSampleFlags_ = index_ = 0;
    return;
  }
  entrySize_ = trun->entrySize;
  // Never more entries than the box holds (a cut table would otherwise be walked entry by
  // empty entry up to a count of billions).
  // A run without columns has its samples' values all from the defaults: as many as it counts,
  // at most `fieldlessLimit`.
  sampleCount_ = entrySize_ == 0 ? uint32_t(std::min<uint64_t>(trun->sampleCount, fieldlessLimit))
                                 : trun->entriesHeld();
  trFlags_ = trun->flags();
  firstSampleFlags_ = trun->totals.flags.value;
  cursor_ = trun->payloadCursor(trun->tableOffset);
  index_ = 0;
  if (atEnd) {
    index_ = sampleCount_;
    cursor_.advance(static_cast<int64_t>(uint64_t{sampleCount_} * entrySize_));
  }
  readEntry();
}

bool TrunEntryIterator::readEntry() {
  clearValues();
  // Entries without a field have nothing to read: every value comes from the defaults.
  if (entrySize_ == 0 || atEnd() || cursor_.remaining() == 0) return true;
  if (cursor_.remaining() % entrySize_ != 0) return false;
  BufferCursor c = cursor_;
  if (index_ == 0 && (trFlags_ & tr_flags::kFirstSampleFlags)) flags.offer(firstSampleFlags_);
  uint32_t v = 0;
  if (trFlags_ & tr_flags::kSampleDuration) c.readBE32(v, 4), duration.offer(v);
  if (trFlags_ & tr_flags::kSampleSize) c.readBE32(v, 4), size.offer(v);
  if (trFlags_ & tr_flags::kSampleFlags) c.readBE32(v, 4), flags.offer(v);
  if (trFlags_ & tr_flags::kSampleCompositionTimeOffset)
    c.readBE32(v, 4), compositionOffset.offer(v);
  return true;
}

bool TrunEntryIterator::next() {
  if (index_ < sampleCount_) ++index_;
  cursor_.advance(entrySize_);
  return readEntry();
}

void SdtpEntryIterator::attach(const SampleDependencyTypeBox* sdtp, bool atEnd) {
  clearValues();
  if (sdtp == nullptr) {
    cursor_.release();
    sampleCount_ = 0;
    return;
  }
  sampleCount_ = sdtp->sampleCount;
  cursor_ = sdtp->payloadCursor(sdtp->tableOffset);
  if (atEnd) cursor_.advance(sampleCount_);
  readEntry();
}

bool SdtpEntryIterator::readEntry() {
  clearValues();
  if (cursor_.remaining() > 0) {
    uint8_t b = 0;
    cursor_.readU8(b, 0);
    flags.offer(uint32_t{b} << 20);
  }
  return true;
}

bool SdtpEntryIterator::next() {
  cursor_.advance(1);
  return readEntry();
}

SampleIterator::SampleIterator(const std::vector<TrunRecord>* records,
                               const SampleValues* trackDefaults, uint32_t timescale,
                               std::shared_ptr<const FormatDescription> description, bool syncOnly,
                               bool atEnd)
    : records_(records), trackDefaults_(trackDefaults), syncOnly_(syncOnly) {
  sample_.timescale = timescale;
  sample_.formatDescription = std::move(description);
  if (atEnd || records_->empty()) {
    record_ = records_->size();
    finish();
    return;
  }
  attachRecord();
  complete();
}

void SampleIterator::attachRecord() {
  const TrunRecord& r = (*records_)[record_];
  // A run without columns cannot have more samples than its window has bytes.
  trun_.attach(r.trun, false, std::max<uint64_t>(r.window.size(), 1));
  sdtp_.attach(r.sdtp);
  sample_.data = r.window;
}

void SampleIterator::complete() {
  sample_.clear();
  sample_.completeFrom(trun_);
  sample_.completeFrom(sdtp_);
  sample_.completeFrom((*records_)[record_].defaults);
  if (trackDefaults_ != nullptr) sample_.completeFrom(*trackDefaults_);
}

void SampleIterator::finish() {
  trun_.attach(nullptr);
  sdtp_.attach(nullptr);
  sample_.data.release();
  sample_.clear();
}

void SampleIterator::advance() {
  while (true) {
    if (record_ >= records_->size()) return;
    trun_.next();
    sdtp_.next();
    if (!syncOnly_ || sample_.isSync()) sample_.data.advance(sample_.size.value);
    if (trun_.atEnd() || sample_.data.remaining() == 0) {
      if (++record_ >= records_->size()) {
        finish();
        return;
      }
      attachRecord();
    }
    complete();
    if (!syncOnly_ || sample_.isSync()) return;
  }
}

}  // namespace orbel::abr
