#include "AlternatingRuns.h"

#include <algorithm>
#include <chrono>

namespace convert_bench {

std::vector<std::vector<double>> runAlternating(const std::vector<TimedSide>& sides, int rounds) {
  std::vector<std::vector<double>> seconds(sides.size());
  const size_t n = sides.size();
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < n; ++i) {
      const size_t s = (i + size_t(round)) % n;
      if (sides[s].before) sides[s].before();
      const auto start = std::chrono::steady_clock::now();
      sides[s].run();
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
      seconds[s].push_back(d.count());
    }
  }
  return seconds;
}

}  // namespace convert_bench
