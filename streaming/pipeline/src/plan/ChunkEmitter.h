#pragma once
// The walk that the PCR and PES-count splitters share: a fragment's packets, span by span,
// 188 bytes at a time, and the emission of the byte ranges between cut points as data
// chunks, a range without a time yet held back until the next one.

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/samples/TimelineRebaser.h"
#include "base/BufferCursor.h"
#include "pipeline/plan/DeliveryPlan.h"

namespace orbel::abr {

class ChunkEmitter {
 public:
  ChunkEmitter(DeliveryPlan& plan, TimelineRebaser& mapper, uint32_t toleranceMs)
      : plan_(plan), mapper_(mapper), tolerance_(ClockTime::fromMilliseconds(toleranceMs)) {}

  // [from, to) due at `base`; empty ranges are dropped.
  void emit(const uint8_t* from, const uint8_t* to, ClockTime base);
  // [from, to) with `base`, or held back when `base` is invalid.
  void emitOrHold(const uint8_t* from, const uint8_t* to, ClockTime base);
  // The held range, if any, with `base`.
  void releasePending(ClockTime base);

  // Milliseconds between the first and the last chunk's media time.
  int64_t spanMs() const;

 private:
  DeliveryPlan& plan_;
  TimelineRebaser& mapper_;
  ClockTime tolerance_;
  struct Range {
    const uint8_t* from;
    const uint8_t* to;
  };
  Range pending_[2] = {};  // one per span at most
  int pendingCount_ = 0;
  ClockTime first_;
  ClockTime last_;
};

// Calls onPacket(packet, spanStart) for each whole packet of each span, and
// onSpanEnd(spanStart, spanEnd) after each span.
template <typename OnPacket, typename OnSpanEnd>
void walkPackets(const ByteSpan (&spans)[2], OnPacket&& onPacket, OnSpanEnd&& onSpanEnd) {
  for (const ByteSpan& span : spans) {
    if (span.data == nullptr || span.length == 0) continue;
    const uint8_t* end = span.data + span.length;
    for (const uint8_t* p = span.data; end - p >= 188; p += 188) onPacket(p, span.data);
    onSpanEnd(span.data, end);
  }
}

inline int64_t ticksToMs(int64_t ticks) { return ticks / 27000; }

}  // namespace orbel::abr
