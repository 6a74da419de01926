#pragma once
// The units the HLS pipeline hands to the decoders, as byte ranges into the segment buffers
// (kept alive by the pipeline until the units are consumed): NAL units grouped per access
// unit, and frames (one PES packet, one MP4 sample or one ADTS frame).

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ClockTime.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class SubsampleMap;

// {data pointer, 32-bit length}: the cursor's span.
using Span = ByteSpan;

struct NalEntry {
  uint8_t headerByte = 0;
  std::vector<Span> spans;  // the unit's bytes after the header byte
};

struct AccessUnit {
  ClockTime pts;
  ClockTime clock;  // the decode time of an MP4 sample, or the last PCR of TS packets
  std::vector<NalEntry> nalUnits;
};

struct FrameRecord {
  std::vector<Span> spans;
  ClockTime pts;
  ClockTime clock;
  uint32_t pesLength = 0;  // PES_packet_length of the PES that started it; after a split, the
                           // frame's length
  bool isKey = false;
  std::shared_ptr<SubsampleMap> subsampleMap;
};

// The total length of a list of spans.
inline uint64_t spanBytes(const std::vector<Span>& spans) {
  uint64_t total = 0;
  for (const Span& s : spans) total += s.length;
  return total;
}

// Appends a span per contiguous piece of the cursor's remaining bytes.
inline void appendCursorSpans(BufferCursor c, std::vector<Span>& out) {
  while (c.remaining() > 0) {
    const BufferSegment s = c.peekSpan(0xFFFFFFFF);
    if (s.data == nullptr) break;
    out.push_back(Span{s.data, uint32_t(s.length)});
    c.advance(static_cast<int64_t>(s.length));
  }
}

}  // namespace orbel::abr
