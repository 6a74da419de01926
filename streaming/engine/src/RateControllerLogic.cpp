#include "engine/RateControllerLogic.h"

#include <algorithm>

#include "session/RateController.h"
#include "session/StreamDescription.h"

namespace orbel::abr {

void RateControllerLogic::setRepresentations(const std::vector<BitrateOption>& list,
                                             const std::string& current) {
  std::vector<StreamDescription> descriptions;
  {
    std::lock_guard hold(mutex_);
    keys_.clear();
    for (const BitrateOption& o : list) {
      // The controller reads a variant's declared bitrate from its name; two options of one
      // bitrate get names of their own.
      std::string name = "Bitrate/" + std::to_string(std::min<uint64_t>(o.bitrate, INT64_MAX));
      for (int n = 1; keys_.count(name) != 0; ++n)
        name = "Bitrate/" + std::to_string(std::min<uint64_t>(o.bitrate, INT64_MAX)) + "/" +
               std::to_string(n);
      keys_[name] = o.key;
      StreamDescription d;
      d.flags = 1;
      d.url = name;
      descriptions.push_back(std::move(d));
    }
    current_ = current;
  }
  rate_.setVariants(descriptions, false);
}

std::string RateControllerLogic::nameOf(const std::string& key) {
  for (const auto& [name, k] : keys_)
    if (k == key) return name;
  return {};
}

void RateControllerLogic::segmentMeasured(const std::string& key, uint64_t bytes,
                                          int32_t transferMs, int32_t durationMs,
                                          int32_t levelMs) {
  if (durationMs > 0) {
    if (rate_.fragmentDuration() != durationMs) rate_.setFragmentDuration(durationMs);
    rate_.addDurationSample(durationMs);
  }
  // The media downloaded and not yet played: what the delivery side holds ahead of the
  // element's reading, and this segment (not handed on yet).
  rate_.addDownloadedMedia(std::max(levelMs, 0) + std::max(durationMs, 0) - rate_.downloadedMedia());
  const int64_t held = static_cast<int64_t>(std::min<uint64_t>(bytes, uint64_t{1} << 40));
  // The option's own bitrate, as its segment measures it.
  std::string name;
  {
    std::lock_guard hold(mutex_);
    name = nameOf(key);
  }
  if (!name.empty() && durationMs > 0 && held > 0)
    rate_.addVariantSample(name, held * 8000 / durationMs);
  // A transfer the throughput monitor gave no sample for (too short for its window): the
  // stream's measure stands in.
  const int32_t elapsed = std::max(transferMs, 1);
  if (monitorSamples_.exchange(0) == 0 && held > 0)
    rate_.recordThroughput(held * 8000 / elapsed, elapsed, nullptr, -1);
  monitorSamples_ = 0;
  rate_.onFragmentDone();
  // An abandon decided while the segment arrived all the same is no longer to be told.
  const uint64_t decided = rate_.abandonDecisions();
  std::lock_guard hold(mutex_);
  abandonsTold_ = decided;
}

bool RateControllerLogic::transferAbandoned() {
  // Each decision once: the segment asked for again after an abandon may be abandoned in turn
  // before any segment finishes, and is asked for again just the same.
  const uint64_t decided = rate_.abandonDecisions();
  std::lock_guard hold(mutex_);
  if (decided == abandonsTold_) return false;
  abandonsTold_ = decided;
  return true;
}

BitrateChoice RateControllerLogic::choice(const SharedTransferBlock&, bool tuned,
                                          int32_t& windowMs) {
  int32_t timing = 0;
  const VariantEntry next = rate_.nextVariant(tuned, 0, &timing);
  windowMs = timing;
  BitrateChoice out;
  std::lock_guard hold(mutex_);
  const auto found = keys_.find(next.name());
  out.key = found != keys_.end() ? found->second : current_;
  if (found != keys_.end()) current_ = found->second;
  return out;
}

}  // namespace orbel::abr
