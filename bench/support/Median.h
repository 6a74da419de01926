#pragma once
// The median of a benchmark's run times: the middle value, or the mean of the two middle
// values of an even count; 0 for no runs.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sentrava::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace sentrava::bench
