#include "pipeline/mp4/Mp4SampleSplitter.h"

#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/mp4/SampleSpans.h"
#include "pipeline/ts/PieceSplitter.h"

namespace orbel::abr {

namespace {

int32_t wholeMs(int64_t ticks) { return static_cast<int32_t>(ticks / 27000); }

}  // namespace

void Mp4SampleSplitter::splitSamples(SegmentMediaOperation& operation) {
  if (operation.kind() == StreamOperationKind::kEndNotice) {
    mapper_->announceStep(1, operation.storedValue());
    return;
  }
  const DownloadedFragment* fragment = operation.fragment().get();
  const IsoBmffDocument* document = fragment ? fragment->isoDocument().get() : nullptr;
  if (document == nullptr) return;
  if (operation.startsSequence()) mapper_->reset();

  const auto durationMs = static_cast<int32_t>(document->durationMilliseconds());
  const ClockTime durationTime =
      ClockTime::fromMicroseconds(static_cast<int64_t>(document->durationScaled(1000000)));
  const ClockTime start =
      mapper_->rebase(ClockTime::fromMicroseconds(int64_t(document->decodeTimeMicroseconds())),
                      ClockTime::fromMilliseconds(kToleranceMs));
  mapper_->announceStep(1, durationMs);
  const ClockTime end = ClockTime::sum(start, durationTime);
  const ClockTime opTime = ClockTime::fromMilliseconds(kOpMs);

  auto plan = std::make_shared<DeliveryPlan>();
  plan->append(DeliveryOp(DeliveryOpKind::kFragmentStart, start, true));
  ClockTime next = ClockTime::sum(start, opTime);
  ClockTime t = start;
  int64_t acc = 0;  // ticks of the open op's samples
  int64_t remaining = static_cast<int64_t>(durationTime.ticks());
  std::vector<ByteSpan> open;
  auto closeOp = [&](int32_t ms) {
    auto op = std::make_shared<SampleSpanOp>(DeliveryOpKind::kData,
                                             ClockTime::difference(next, opTime), false);
    op->spans = std::move(open);
    op->durationMs = ms;
    plan->append(std::move(op));
    open.clear();
  };
  for (SampleIterator it = document->beginSamples(), last = document->endSamples(); it != last;
       ++it) {
    const SampleRecord& sample = *it;
    collectSampleSpans(BufferCursor::window(sample.data, sample.size.value), open);
    const int64_t ticks = static_cast<int64_t>(sample.durationMicroseconds()) * 27;
    t = ClockTime::sum(t, ClockTime::fromTicks(0).plusTicks(ticks));
    acc += ticks;
    if (ClockTime::isBeforeOrEqual(next, t)) {
      closeOp(wholeMs(acc));
      remaining -= acc;
      next = ClockTime::sum(t, opTime);
      acc = 0;
    }
  }
  if (!open.empty()) closeOp(wholeMs(remaining));
  plan->append(DeliveryOp(DeliveryOpKind::kFragmentEnd, end, false));
  if (operation.endIsCounted()) {
    plan->append(DeliveryOp(DeliveryOpKind::kCountedEnd, ClockTime::invalid(), false));
  }
  operation.takePlan(std::move(plan));
}

}  // namespace orbel::abr
