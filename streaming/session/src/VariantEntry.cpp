#include "session/VariantEntry.h"

#include <algorithm>

#include "session/SaturatingMath.h"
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
  return samples_.empty() ? declared_ : exactMean(samples_);
}

int64_t VariantEntry::effectiveRate() const { return std::max(declared_, averageRate()); }

}  // namespace orbel::abr
