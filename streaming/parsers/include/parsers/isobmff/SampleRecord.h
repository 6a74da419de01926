#pragma once
// One sample's resolved values and bytes, and how it hands them out to the decoders: with the
// track's parameter sets in front, with NAL length prefixes replaced by start codes, or with
// the codec's frame header (ADTS) in front, and its NAL units one by one. Every change of
// layout is reported to the sample's SubsampleMap, when it has one.

#include <cstdint>
#include <memory>

#include "parsers/isobmff/FormatDescription.h"
#include "parsers/isobmff/SampleValues.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class SubsampleMap;

// The requests (top byte) and marks (low bits) of a sample's conversion word.
constexpr uint32_t kUnitCursorReady = 0x00000001;
constexpr uint32_t kRequestParameterSets = 0x00000002;
constexpr uint32_t kRequestStartCodes = 0x01000000;
constexpr uint32_t kRequestFrameHeader = 0x02000000;  // ignored with kRequestStartCodes

class SampleRecord : public SampleValues {
 public:
  SampleRecord() = default;
  // size := the cursor's remaining length when it is not 0.
  SampleRecord(std::shared_ptr<const FormatDescription> description, const BufferCursor& bytes);

  // Unsets the four values and clears the low 24 bits of the conversion word.
  void clear() {
    clearValues();
    conversion &= 0xFF000000;
  }
  // completeFrom, then data, timescale, description, conversion, unit cursor and encryption
  // info copied.
  void mergeFrom(const SampleRecord& other);

  // The sample's bytes transformed by the requests: parameter sets, then start codes or else
  // the frame header.
  BufferCursor getBytes(uint32_t requests);
  BufferCursor getBytes() { return getBytes(conversion); }
  // The next NAL unit without its length prefix (the whole sample for a description without
  // prefixes); false at the end or at a corrupt length.
  bool nextUnit(BufferCursor& unit);
  // The first unit of `kind` (kOther: any) from the cursor's position: `offset` of its prefix
  // and `extent` from the cursor's position to its end.
  bool findUnit(const BufferCursor& at, UnitKind kind, uint64_t& offset, uint64_t& extent) const;

  // The description, or the generic one when there is none.
  const FormatDescription& description() const;
  // duration x 1000000 / timescale (0 without a timescale).
  uint64_t durationMicroseconds() const;

  BufferCursor data;  // the sample's bytes are `size` bytes from its position
  uint32_t timescale = 0;
  std::shared_ptr<const FormatDescription> formatDescription;
  uint32_t conversion = 0;
  BufferCursor unitCursor;
  SubsampleMap* encryptionInfo = nullptr;  // not owned; its holder keeps it alive
};

}  // namespace orbel::abr
