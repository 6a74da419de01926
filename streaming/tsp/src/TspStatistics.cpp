#include "tsp/TspStatistics.h"

TspStatistics& TspStatistics::shared() {
  static TspStatistics statistics;
  return statistics;
}

void TspStatistics::clear() {
  for (auto& word : words_) word.store(0, std::memory_order_relaxed);
}
