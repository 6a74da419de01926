#pragma once
// The boxes of the movie fragments and of the segment index (ISO/IEC 14496-12): trex, tfhd,
// tfdt, trun, sdtp and sidx.

#include <cstdint>

#include "parsers/isobmff/IsoBox.h"
#include "parsers/isobmff/SampleValues.h"

namespace orbel::abr {

class TrackExtendsBox : public IsoBox {
 public:
  TrackExtendsBox(const BufferCursor& source, std::string_view type, uint64_t size,
                  uint32_t headerSize, IsoBox* parent);
  uint32_t trackId = 0;
  uint32_t defaultSampleDescriptionIndex = 0;
  uint32_t defaultSampleDuration = 0;
  uint32_t defaultSampleSize = 0;
  uint32_t defaultSampleFlags = 0;
};

namespace tf_flags {
constexpr uint32_t kBaseDataOffset = 0x000001;
constexpr uint32_t kSampleDescriptionIndex = 0x000002;
constexpr uint32_t kDefaultSampleDuration = 0x000008;
constexpr uint32_t kDefaultSampleSize = 0x000010;
constexpr uint32_t kDefaultSampleFlags = 0x000020;
}  // namespace tf_flags

class TrackFragmentHeaderBox : public IsoBox {
 public:
  TrackFragmentHeaderBox(const BufferCursor& source, std::string_view type, uint64_t size,
                         uint32_t headerSize, IsoBox* parent);
  uint32_t trackId = 0;
  uint64_t baseDataOffset = 0;
  uint32_t sampleDescriptionIndex = 0;
  uint32_t defaultSampleDuration = 0;
  uint32_t defaultSampleSize = 0;
  uint32_t defaultSampleFlags = 0;
};

class TrackFragmentDecodeTimeBox : public IsoBox {
 public:
  TrackFragmentDecodeTimeBox(const BufferCursor& source, std::string_view type, uint64_t size,
                             uint32_t headerSize, IsoBox* parent);
  uint64_t baseMediaDecodeTime = 0;
};

namespace tr_flags {
constexpr uint32_t kDataOffset = 0x000001;
constexpr uint32_t kFirstSampleFlags = 0x000004;
constexpr uint32_t kSampleDuration = 0x000100;
constexpr uint32_t kSampleSize = 0x000200;
constexpr uint32_t kSampleFlags = 0x000400;
constexpr uint32_t kSampleCompositionTimeOffset = 0x000800;
}  // namespace tr_flags

class TrackRunBox : public IsoBox {
 public:
  TrackRunBox(const BufferCursor& source, std::string_view type, uint64_t size, uint32_t headerSize,
              IsoBox* parent);
  // The offset, within an entry, of a column (flag 0x100, 0x200, 0x400 or 0x800); -1 when the
  // run has no such column.
  int32_t columnOffset(uint32_t column) const;
  // The entries the box really holds: sampleCount, or fewer when its table is cut short (a
  // run read as OutOfBounds); 0 without columns.
  uint32_t entriesHeld() const;

  uint32_t sampleCount = 0;
  uint32_t dataOffset = 0;
  uint8_t tableOffset = 0;  // from the first header byte to the first entry
  uint32_t entrySize = 0;
  // size: the sum of the sample sizes; duration: of the durations; flags: first_sample_flags.
  SampleValues totals;
};

class SampleDependencyTypeBox : public IsoBox {
 public:
  SampleDependencyTypeBox(const BufferCursor& source, std::string_view type, uint64_t size,
                          uint32_t headerSize, IsoBox* parent);
  uint32_t sampleCount = 0;
  uint32_t syncSampleCount = 0;
  uint8_t tableOffset = 0;
};

class SegmentIndexBox : public IsoBox {
 public:
  SegmentIndexBox(const BufferCursor& source, std::string_view type, uint64_t size,
                  uint32_t headerSize, IsoBox* parent);
  // Reference `index`: subsegment_duration / referenced_size, and reference_type. False,
  // writing nothing, when index is not below referenceCount.
  bool referenceDuration(uint32_t index, uint32_t& value, uint8_t& referenceType) const;
  bool referenceSize(uint32_t index, uint32_t& value, uint8_t& referenceType) const;

  uint32_t referenceId = 0;
  uint32_t timescale = 10000000;
  uint64_t earliestPresentationTime = 0;
  uint64_t firstOffset = 0;
  uint32_t referenceCount = 0;  // the whole reserved/count word
  uint64_t totalDurationMs = 0;

 private:
  bool readReference(uint32_t index, uint32_t& word0, uint32_t& word1) const;
  uint32_t referencesOffset_ = 0;  // within the window, of the first reference
};

}  // namespace orbel::abr
