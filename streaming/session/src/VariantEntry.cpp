#include "session/VariantEntry.h"

#include <algorithm>

#include "session/StreamDescription.h"

namespace orbel::abr {

VariantEntry::VariantEntry(std::string name, bool marker)
    : name_(std::move(name)), declared_(bitrateFromName(name_, name_)), marker_(marker) {}

bool VariantEntry::addSample(int64_t sample) {
  if (samples_.size() >= kMaxSamples) samples_.pop_front();
  samples_.push_back(sample);
  return samples_.size() == kMaxSamples;
}

int64_t VariantEntry::averageRate() const {
  if (samples_.empty()) return declared_;
  int64_t sum = 0;
  for (int64_t s : samples_) sum += s;
  return sum / static_cast<int64_t>(samples_.size());
}

int64_t VariantEntry::effectiveRate() const { return std::max(declared_, averageRate()); }

}  // namespace orbel::abr
