#include "pipeline/plan/PcrSplitter.h"

#include "ChunkEmitter.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/ts/TsProbe.h"

namespace orbel::abr {

int64_t PcrSplitter::split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                           ClockTime& /*runningTime*/) {
  const ByteWindow& window = operation.fragment()->byteWindow();
  const ByteSpan spans[2] = {window.first, window.second};
  ChunkEmitter out(plan, mapper_, kToleranceMs);
  const uint8_t* mark = nullptr;
  ClockTime lastPcr;
  walkPackets(
      spans,
      [&](const uint8_t* packet, const uint8_t* spanStart) {
        if (packet == spanStart) mark = packet;
        const ClockTime pcr = TsProbe(packet).readPcr();
        if (!pcr.isValid()) return;
        out.releasePending(pcr);
        if (packet != mark) {
          // Bytes before the first PCR have no earlier time: they take this one.
          out.emit(mark, packet, lastPcr.isValid() ? lastPcr : pcr);
          mark = packet;
        }
        lastPcr = pcr;
      },
      [&](const uint8_t* spanStart, const uint8_t* spanEnd) {
        if (mark == nullptr || mark < spanStart || mark > spanEnd) mark = spanStart;
        out.emitOrHold(mark, spanEnd, lastPcr);
        mark = nullptr;
      });
  return out.spanMs();
}

SplitFigures PcrSplitter::analyse(const SegmentMediaOperation& operation) {
  const DownloadedFragment& fragment = *operation.fragment();
  const ByteSpan spans[2] = {fragment.byteWindow().first, fragment.byteWindow().second};
  const ClockTime start = fragment.firstTime();
  SplitFigures figures;
  int64_t cuts = 0;
  uint64_t offset = 0;  // of the span start, counted over both spans
  uint64_t lastCut = 0;
  bool haveCut = false;
  ClockTime lastPcr;
  walkPackets(
      spans,
      [&](const uint8_t* packet, const uint8_t* spanStart) {
        const ClockTime pcr = TsProbe(packet).readPcr();
        if (!pcr.isValid()) return;
        const uint64_t at = offset + uint64_t(packet - spanStart);
        if (haveCut && at - lastCut > figures.largestGap) {
          figures.largestGap = at - lastCut;
          figures.gapMs = ticksToMs(ClockTime::difference(pcr, lastPcr).toSigned());
        }
        ++cuts;
        lastCut = at;
        haveCut = true;
        lastPcr = pcr;
      },
      [&](const uint8_t* spanStart, const uint8_t* spanEnd) {
        const uint64_t end = offset + uint64_t(spanEnd - spanStart);
        const uint64_t from = haveCut ? lastCut : offset;
        if (end - from > figures.largestGap) {
          figures.largestGap = end - from;
          const int64_t sinceStart =
              start.isValid() && lastPcr.isValid()
                  ? ticksToMs(ClockTime::difference(lastPcr, start).toSigned())
                  : 0;
          figures.gapMs = fragment.durationMs() - sinceStart;
        }
        offset = end;
      });
  figures.pieces = cuts + 1;
  return figures;
}

}  // namespace orbel::abr
