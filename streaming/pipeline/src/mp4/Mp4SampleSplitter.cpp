#include "pipeline/mp4/Mp4SampleSplitter.h"

#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/mp4/SampleProtection.h"
#include "pipeline/mp4/SampleSpans.h"
#include "base/PieceSplitter.h"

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
  IsoBmffDocument* document = fragment ? fragment->isoDocument().get() : nullptr;
  if (document == nullptr) return;
  // The samples' protection maps, one per sample of the run, when the fragment signals them.
  const std::vector<std::shared_ptr<SubsampleMap>> maps = sampleProtectionMaps(*document);
  size_t sample = 0;      // index of the next sample of the run
  size_t opFirst = 0;     // of the open op's first sample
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
    // Each sample's map goes with it, the last op's too (its samples are as protected as the
    // others').
    if (!maps.empty()) {
      for (size_t i = opFirst; i < sample; ++i)
        op->sampleAux.push_back(i < maps.size() && maps[i] ? maps[i]->copy()
                                                           : nullptr);
    }
    opFirst = sample;
    plan->append(std::move(op));
    open.clear();
  };
  for (SampleIterator it = document->beginSamples(), last = document->endSamples(); it != last;
       ++it) {
    const SampleRecord& record = *it;
    collectSampleSpans(BufferCursor::window(record.data, record.size.value), open);
    ++sample;
    const int64_t ticks = static_cast<int64_t>(record.durationMicroseconds()) * 27;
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
