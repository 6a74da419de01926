#include "parsers/isobmff/FragmentBoxes.h"

#include <algorithm>

#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

TrackExtendsBox::TrackExtendsBox(const BufferCursor& source, std::string_view type, uint64_t size,
                                 uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  c.readBE32(trackId, 4);
  c.readBE32(defaultSampleDescriptionIndex, 4);
  c.readBE32(defaultSampleDuration, 4);
  c.readBE32(defaultSampleSize, 4);
  c.readBE32(defaultSampleFlags, 4);
  registerReadCheck("TREX box");
}

TrackFragmentHeaderBox::TrackFragmentHeaderBox(const BufferCursor& source, std::string_view type,
                                               uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  c.readBE32(trackId, 4);
  if (flags_ & tf_flags::kBaseDataOffset) c.readBE64(baseDataOffset, 8);
  if (flags_ & tf_flags::kSampleDescriptionIndex) c.readBE32(sampleDescriptionIndex, 4);
  if (flags_ & tf_flags::kDefaultSampleDuration) c.readBE32(defaultSampleDuration, 4);
  if (flags_ & tf_flags::kDefaultSampleSize) c.readBE32(defaultSampleSize, 4);
  if (flags_ & tf_flags::kDefaultSampleFlags) c.readBE32(defaultSampleFlags, 4);
  registerReadCheck("TFHD box");
}

TrackFragmentDecodeTimeBox::TrackFragmentDecodeTimeBox(const BufferCursor& source,
                                                       std::string_view type, uint64_t size,
                                                       uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  if (version_ == 0) {
    uint32_t t = 0;
    c.readBE32(t, 4);
    baseMediaDecodeTime = t;
  } else if (version_ == 1) {
    c.readBE64(baseMediaDecodeTime, 8);
  } else {
    status_ = BoxParseStatus::kBadContent;
  }
  registerReadCheck("TFDT box");
}

TrackRunBox::TrackRunBox(const BufferCursor& source, std::string_view type, uint64_t size,
                         uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  c.readBE32(sampleCount, 4);
  if (flags_ & tr_flags::kDataOffset) c.readBE32(dataOffset, 4);
  if (flags_ & tr_flags::kFirstSampleFlags) {
    uint32_t first = 0;
    c.readBE32(first, 4);
    totals.flags.offer(first);
  }
  tableOffset = static_cast<uint8_t>(c.position());
  for (uint32_t column : {tr_flags::kSampleDuration, tr_flags::kSampleSize, tr_flags::kSampleFlags,
                          tr_flags::kSampleCompositionTimeOffset}) {
    if (flags_ & column) entrySize += 4;
  }
  uint64_t needed = uint64_t{tableOffset} + entrySize - headerSize_;
  if (sampleCount != 0) needed += uint64_t{sampleCount - 1} * entrySize;
  if (needed > payloadSize()) {
    status_ = BoxParseStatus::kOutOfBounds;
    return;
  }
  registerReadCheck("TRUN box");

  SampleValues defaults;
  if (const auto* tfhd = static_cast<const TrackFragmentHeaderBox*>(parent->firstChild("tfhd"))) {
    defaults.fillFromTfhd(*tfhd);
  }
  uint32_t sizeSum = 0;
  uint32_t durationSum = 0;
  const int32_t sizeAt = columnOffset(tr_flags::kSampleSize);
  const int32_t durationAt = columnOffset(tr_flags::kSampleDuration);
  if (sizeAt < 0 && defaults.size.set) sizeSum = sampleCount * defaults.size.value;
  if (durationAt < 0 && defaults.duration.set) durationSum = sampleCount * defaults.duration.value;
  if (sizeAt >= 0 || durationAt >= 0) {
    // The entries fit the payload (checked above), so the walk stays inside the window.
    BufferCursor row = payloadCursor(tableOffset);
    for (uint32_t i = 0; i < sampleCount; ++i) {
      uint32_t v = 0;
      if (sizeAt >= 0) {
        BufferCursor cell = row;
        cell.advance(sizeAt);
        cell.readBE32(v, 0);
        sizeSum += v;
      }
      if (durationAt >= 0) {
        v = 0;
        row.readBE32(v, 0);
        durationSum += v;
      }
      row.advance(entrySize);
    }
  }
  if (sizeSum != 0) totals.size.offer(sizeSum);
  if (durationSum != 0) totals.duration.offer(durationSum);
}

uint32_t TrackRunBox::entriesHeld() const {
  if (entrySize == 0 || window_.size() < tableOffset) return 0;
  return uint32_t(std::min<uint64_t>(sampleCount, (window_.size() - tableOffset) / entrySize));
}

int32_t TrackRunBox::columnOffset(uint32_t column) const {
  if (!(flags_ & column)) return -1;
  int32_t at = 0;
  for (uint32_t c : {tr_flags::kSampleDuration, tr_flags::kSampleSize, tr_flags::kSampleFlags,
                     tr_flags::kSampleCompositionTimeOffset}) {
    if (c == column) return at;
    if (flags_ & c) at += 4;
  }
  return -1;
}

SampleDependencyTypeBox::SampleDependencyTypeBox(const BufferCursor& source, std::string_view type,
                                                 uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  tableOffset = static_cast<uint8_t>(c.position());
  sampleCount = static_cast<uint32_t>(c.remaining());
  while (c.remaining() > 0) {
    const BufferSegment span = c.peekSpan();
    for (uint64_t i = 0; i < span.length; ++i) {
      if ((span.data[i] & 0x30) == 0x20) ++syncSampleCount;
    }
    c.advance(static_cast<int64_t>(span.length));
  }
  registerReadCheck("SDTP box");
}

SegmentIndexBox::SegmentIndexBox(const BufferCursor& source, std::string_view type, uint64_t size,
                                 uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c = payloadCursor();
  readFullBoxWord(c);
  c.readBE32(referenceId, 4);
  c.readBE32(timescale, 4);
  if (version_ == 0) {
    uint32_t a = 0, b = 0;
    c.readBE32(a, 4);
    c.readBE32(b, 4);
    earliestPresentationTime = a, firstOffset = b;
  } else {
    c.readBE64(earliestPresentationTime, 8);
    c.readBE64(firstOffset, 8);
  }
  c.readBE32(referenceCount, 4);
  referencesOffset_ = static_cast<uint32_t>(c.position());
  if ((referenceCount >> 16) == 0) {
    uint64_t total = 0;
    // Only the references the window holds.
    const uint64_t held = c.remaining() / 12;
    const uint64_t count = std::min<uint64_t>(referenceCount, held);
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t d = 0;
      BufferCursor cell = c;
      cell.advance(static_cast<int64_t>(12 * i + 4));
      cell.readBE32(d, 0);
      total += d;
    }
    // A timescale of 0 leaves the total duration 0.
    if (timescale != 0) totalDurationMs = total * 1000 / timescale;
  }
  registerReadCheck("SIDX box");
}

bool SegmentIndexBox::readReference(uint32_t index, uint32_t& word0, uint32_t& word1) const {
  if (index >= referenceCount) return false;
  BufferCursor c = payloadCursor(uint64_t{referencesOffset_} + 12ull * index);
  word0 = word1 = 0;
  c.readBE32(word0, 4);
  c.readBE32(word1, 4);
  return true;
}

bool SegmentIndexBox::referenceDuration(uint32_t index, uint32_t& value,
                                        uint8_t& referenceType) const {
  uint32_t w0, w1;
  if (!readReference(index, w0, w1)) return false;
  referenceType = uint8_t(w0 >> 31);
  value = w1;
  return true;
}

bool SegmentIndexBox::referenceSize(uint32_t index, uint32_t& value, uint8_t& referenceType) const {
  uint32_t w0, w1;
  if (!readReference(index, w0, w1)) return false;
  referenceType = uint8_t(w0 >> 31);
  value = w0 & 0x7FFFFFFF;
  return true;
}

}  // namespace orbel::abr
