#include "pipeline/stream/BitrateLogic.h"

#include <algorithm>

namespace orbel::abr {

SelectorBitrateLogic::SelectorBitrateLogic() = default;
SelectorBitrateLogic::~SelectorBitrateLogic() = default;

void SelectorBitrateLogic::setRepresentations(const std::vector<BitrateOption>& list,
                                              const std::string& current) {
  ladder_.clear();
  for (const BitrateOption& e : list) {
    const bool known = std::any_of(ladder_.begin(), ladder_.end(),
                                   [&](const VariantEntry& v) { return v.name() == e.key; });
    if (!known)
      ladder_.emplace_back(e.key, static_cast<int64_t>(std::clamp<uint64_t>(e.bitrate, 1, INT64_MAX)),
                           false);
  }
  std::stable_sort(ladder_.begin(), ladder_.end(), [](const VariantEntry& a, const VariantEntry& b) {
    return a.declaredBitrate() < b.declaredBitrate();
  });
  // The selector starts again over the new list, from the option playing now.
  selector_ = ladder_.size() >= 2 ? std::make_unique<BandwidthSelector>(&ladder_, 0) : nullptr;
  current_ = current;
}

void SelectorBitrateLogic::restart() {
  if (selector_) selector_->restart();
}

void SelectorBitrateLogic::segmentMeasured(const std::string& key, uint64_t bytes,
                                           int32_t transferMs, int32_t durationMs,
                                           int32_t levelMs) {
  if (!selector_) return;
  const int64_t elapsed = std::max<int32_t>(transferMs, 1);
  const int64_t sample =
      static_cast<int64_t>(std::min<uint64_t>(bytes, uint64_t{1} << 40)) * 8000 / elapsed;
  const int32_t span =
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(elapsed, durationMs), INT32_MAX));
  int64_t bitrate = 0;
  for (const VariantEntry& e : ladder_)
    if (e.name() == key) bitrate = e.declaredBitrate();
  const SelectorChoice choice =
      selector_->update(bitrate, durationMs, std::max<int64_t>(sample, 1), levelMs, span);
  windowMs_ = choice.timingMs;
  if (!choice.name.empty()) current_ = choice.name;
}

BitrateChoice SelectorBitrateLogic::choice(const SharedTransferBlock&, bool, int32_t& windowMs) {
  BitrateChoice out;
  out.key = current_;
  windowMs = windowMs_;
  return out;
}

}  // namespace orbel::abr
