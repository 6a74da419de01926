// Alternating timed runs: every round runs each side once, one side later each round, so a
// change of machine load or clock affects all sides alike; each side's median is its time.
#pragma once

#include <functional>
#include <vector>

#include "Median.h"

namespace convert_bench {

struct TimedSide {
  std::function<void()> before;  // untimed: libyuv's flags, the state of the caches
  std::function<void()> run;     // timed
};

// seconds[side][round]
std::vector<std::vector<double>> runAlternating(const std::vector<TimedSide>& sides, int rounds);

using sentrava::bench::median;

}  // namespace convert_bench
