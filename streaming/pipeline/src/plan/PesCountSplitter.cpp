#include "pipeline/plan/PesCountSplitter.h"

#include <algorithm>

#include "ChunkEmitter.h"
#include "pipeline/SegmentMediaOperation.h"
#include "base/PieceSplitter.h"
#include "pipeline/ts/TsProbe.h"

namespace orbel::abr {

namespace {

ClockTime pesTime(const uint8_t* packet) {
  uint16_t length = 0;
  ClockTime pts;
  if (!TsProbe(packet).readPesStart(length, nullptr, &pts)) return ClockTime::invalid();
  return pts;
}

int64_t countTimedPesStarts(const ByteSpan (&spans)[2]) {
  int64_t starts = 0;
  walkPackets(
      spans, [&](const uint8_t* packet, const uint8_t*) { starts += pesTime(packet).isValid(); },
      [](const uint8_t*, const uint8_t*) {});
  return starts;
}

}  // namespace

int64_t PesCountSplitter::startsPerChunk(int64_t starts, int32_t durationMs) {
  // 200 / (D / P) with an integer D / P is 0 once there are more starts than milliseconds.
  return std::max<int64_t>(1, 200 * starts / std::max<int64_t>(1, durationMs));
}

int64_t PesCountSplitter::split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                                ClockTime& /*runningTime*/) {
  const DownloadedFragment& fragment = *operation.fragment();
  const ByteSpan spans[2] = {fragment.byteWindow().first, fragment.byteWindow().second};
  const int64_t starts = countTimedPesStarts(spans);
  if (starts == 0) return 0;
  const int32_t duration = fragment.durationMs();
  const int64_t perChunk = startsPerChunk(starts, duration);
  ClockTime running = fragment.firstTime();
  ChunkEmitter out(plan, mapper_, kToleranceMs);
  const uint8_t* mark = nullptr;
  int64_t counter = 0;
  walkPackets(
      spans,
      [&](const uint8_t* packet, const uint8_t* spanStart) {
        if (packet == spanStart) mark = packet;
        const ClockTime pts = pesTime(packet);
        if (!pts.isValid()) return;
        out.releasePending(pts);
        if (!running.isValid()) running = pts;
        ++counter;
        if (counter >= perChunk && packet != mark) {
          out.emit(mark, packet, running);
          running = ClockTime::sum(running, clockFromMilliseconds(counter * duration / starts));
          mark = packet;
          counter = 0;
        }
      },
      [&](const uint8_t* spanStart, const uint8_t* spanEnd) {
        if (mark == nullptr || mark < spanStart || mark > spanEnd) mark = spanStart;
        out.emitOrHold(mark, spanEnd, running);
        mark = nullptr;
      });
  return out.spanMs();
}

SplitFigures PesCountSplitter::analyse(const SegmentMediaOperation& operation) {
  const DownloadedFragment& fragment = *operation.fragment();
  const ByteSpan spans[2] = {fragment.byteWindow().first, fragment.byteWindow().second};
  SplitFigures figures;
  const int64_t starts = countTimedPesStarts(spans);
  if (starts == 0) {
    figures.pieces = 1;
    return figures;
  }
  const int32_t duration = fragment.durationMs();
  const int64_t perChunk = startsPerChunk(starts, duration);
  uint64_t offset = 0;
  uint64_t lastCut = 0;
  int64_t counter = 0;
  walkPackets(
      spans,
      [&](const uint8_t* packet, const uint8_t* spanStart) {
        if (!pesTime(packet).isValid()) return;
        ++counter;
        const uint64_t at = offset + uint64_t(packet - spanStart);
        if (counter >= perChunk && at != lastCut) {
          if (at - lastCut > figures.largestGap) {
            figures.largestGap = at - lastCut;
            figures.gapMs = counter * duration / starts;
          }
          lastCut = at;
          counter = 0;
        }
      },
      [&](const uint8_t* spanStart, const uint8_t* spanEnd) {
        const uint64_t end = offset + uint64_t(spanEnd - spanStart);
        if (end - lastCut > figures.largestGap) {
          figures.largestGap = end - lastCut;
          figures.gapMs = counter * duration / starts;
        }
        offset = end;
      });
  figures.pieces = starts / perChunk + 1;
  return figures;
}

}  // namespace orbel::abr
