#include "pipeline/plan/ChunkSplitter.h"

#include "base/PieceSplitter.h"

namespace orbel::abr {

void ChunkSplitter::extend(int32_t durationMs, ClockTime& runningTime, ClockTime& start,
                           ClockTime& end) {
  if (!runningTime.isValid()) runningTime = ClockTime::fromTicks(0);
  TimelineRebaser* m = mapper();
  start = m != nullptr ? m->rebase(runningTime, ClockTime::fromTicks(0)) : runningTime;
  end = ClockTime::sum(start, clockFromMilliseconds(durationMs));
  runningTime = ClockTime::sum(runningTime, clockFromMilliseconds(durationMs));
  if (m != nullptr) m->announceStep(1, durationMs);
}

}  // namespace orbel::abr
