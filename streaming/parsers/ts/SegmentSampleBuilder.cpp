#include "parsers/ts/SegmentSampleBuilder.h"

#include <memory>

#include "parsers/ts/Id3Tag.h"
#include "base/PieceSplitter.h"

namespace orbel::abr {

namespace {

ClockTime startOf(const SegmentDownload& segment) {
  return segment.startTime == SegmentDownload::kUnknownStart
             ? ClockTime::invalid()
             : ClockTime::fromPcr(segment.startTime, 0);
}

void handOver(SegmentDownload& segment, std::shared_ptr<SampleGroupContainer> container) {
  if (segment.stream != nullptr) segment.stream->setContainer(std::move(container));
}

}  // namespace

void PackedAudioSampleBuilder::run(SegmentDownload& segment) {
  const ClockTime start = startOf(segment);
  const int32_t duration = segment.durationMs;
  if (segment.data.remaining() == 0) return;
  auto container = std::make_shared<SampleGroupContainer>();

  BufferCursor data = segment.data;
  Id3Timestamp tag;
  if (skipLeadingId3_ && readId3Timestamp(tag, data)) {
    data.advance(tag.tagLength);
    while (startsWithId3(data)) {
      if (!readId3Timestamp(tag, data)) break;
      data.advance(tag.tagLength);
    }
  }

  std::vector<TimedPiece> pieces;
  PieceSplitter().split(pieces, data, duration, start);
  const int32_t average = pieces.empty() ? 0 : int32_t(duration / int64_t(pieces.size()));
  for (const TimedPiece& p : pieces) {
    SampleUnit unit({ByteSpan{p.data, uint32_t(p.length)}}, p.time, false,
                    SampleUnitKind::MediaPiece);
    unit.averageDurationMs = average;
    container->append(std::move(unit));
  }
  if (!container->empty()) {
    SampleUnit& first = container->groups().front().front();
    if (first.kind == SampleUnitKind::MediaPiece) first.flags |= SampleUnit::kFirstPiece;
    SampleUnit& last = container->groups().back().back();
    if (last.kind == SampleUnitKind::MediaPiece) last.flags |= SampleUnit::kLastPiece;
  }
  container->prependToFirstGroup(SampleUnit({}, start, false, SampleUnitKind::SegmentStart));
  container->append(SampleUnit({}, ClockTime::sum(start, clockFromMilliseconds(duration)), false,
                               SampleUnitKind::SegmentEnd));
  if (segment.isEnd()) {
    container->append(SampleUnit({}, ClockTime::invalid(), false, SampleUnitKind::Final));
  }
  handOver(segment, std::move(container));
}

void TransportStartBuilder::run(SegmentDownload& segment) {
  if (segment.data.remaining() == 0 || segment.startTime == SegmentDownload::kUnknownStart) return;
  auto container = std::make_shared<SampleGroupContainer>();
  container->append(SampleUnit({}, ClockTime::fromPcr(segment.startTime, 0), false,
                               SampleUnitKind::TransportStart));
  handOver(segment, std::move(container));
}

}  // namespace orbel::abr
