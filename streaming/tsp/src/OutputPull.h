// What the video and audio outputs' pulls share: the step loop of a job and the time
// conversion.
#pragma once

#include <atomic>
#include <cstdint>

#include "tsp/TspProcessorParts.h"

namespace tsp_output {

// 90 kHz ticks to 100-ns units (multiplication first, division toward zero); -1 stays -1.
inline int64_t ticksToHundredNs(int64_t time) { return time == -1 ? -1 : time * 10000000 / 90000; }

enum class PullEnd {
  Delivered,  // a unit or the end arrived
  Stopped,    // the demux no longer runs: nothing to hand over
  Returned,   // a format change or a failing step: return `code`
};

// Runs the demux step while the demux runs and nothing was delivered. A format that became
// known and waits for its negotiation ends the loop with `formatChanged` set.
template <typename Step>
PullEnd runSteps(const DemuxControl* demux, Step&& step, std::atomic<uint8_t>& formatChangePending,
                 const std::atomic<uint8_t>& formatKnown, const uint8_t& done,
                 const uint8_t& endOfStream, uint8_t* formatChanged, int32_t& code) {
  auto running = [&] { return demux != nullptr && demux->runState() == DemuxRunState::Running; };
  code = 0;
  while (running() && !done && !endOfStream) {
    code = step();
    if (formatChangePending.load() && formatKnown.load()) {
      formatChangePending.store(0);
      *formatChanged = 1;
      return PullEnd::Returned;
    }
    if (code != 0) return PullEnd::Returned;
  }
  return running() ? PullEnd::Delivered : PullEnd::Stopped;
}

}  // namespace tsp_output
