#pragma once
// The choice of the video variant (HLS) or representation (DASH) that the next video segment
// comes from. A media stream tells its bitrate logic which options the choice may fall on (the
// usable ones the thresholds of the moment allow) and each finished video segment, and takes
// its choice over before the next video segment. In the production session the logic is the
// session's rate controller; a stream without one follows its own bandwidth selector.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/stream/MediaStream.h"
#include "session/BandwidthSelector.h"
#include "session/VariantEntry.h"

namespace orbel::abr {

// One option: the key the stream addresses it by, its declared bitrate and its picture size.
struct BitrateOption {
  std::string key;
  uint64_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// A bitrate logic's choice `key` bounded by the options the thresholds allow now (`allowed`,
// BitrateOptions or types derived from them): an allowed key stays; any other, or none, gives
// the highest allowed option at or below `wanted` (the bitrate the choice names, else the one
// playing), else the lowest allowed one. With none allowed the key stays as it is.
template <class Option>
std::string boundedChoice(const std::vector<Option>& allowed, const std::string& key,
                          uint64_t wanted) {
  const BitrateOption* below = nullptr;
  const BitrateOption* lowest = nullptr;
  for (const BitrateOption& o : allowed) {
    if (o.key == key) return key;
    if (lowest == nullptr || o.bitrate < lowest->bitrate) lowest = &o;
    if (o.bitrate <= wanted && (below == nullptr || o.bitrate > below->bitrate)) below = &o;
  }
  if (lowest == nullptr) return key;
  return (below != nullptr ? below : lowest)->key;
}

class BitrateLogic {
 public:
  virtual ~BitrateLogic() = default;
  // The options the choice is made among, in the manifest's order, and the key of the one
  // playing now (empty before the first segment).
  virtual void setRepresentations(const std::vector<BitrateOption>& list,
                                  const std::string& current) = 0;
  // A finished video segment of the option `key`: its bytes over its transfer time (ms of the
  // session clock), its duration and the delivery side's buffer level.
  virtual void segmentMeasured(const std::string& key, uint64_t bytes, int32_t transferMs,
                               int32_t durationMs, int32_t levelMs) {
    (void)key, (void)bytes, (void)transferMs, (void)durationMs, (void)levelMs;
  }
  // The current choice, given the stream's shared transfer block and whether the stream is
  // just tuned (its first choice); `windowMs` takes the pacing window.
  virtual BitrateChoice choice(const SharedTransferBlock& block, bool tuned, int32_t& windowMs) = 0;
  // Whether the video transfer that just ended without its bytes was abandoned by the logic
  // (too slow to arrive in time, or a higher option would): its segment is to be asked for
  // again from the next choice, not passed over. Answers true once per abandon.
  virtual bool transferAbandoned() { return false; }
};

// A stream's own logic: each finished video segment's throughput (bytes x 8000 / transfer ms)
// to a bandwidth selector over the options sorted by bitrate; a quick transfer counts as one
// segment's duration, so a free line rises by one segment's worth at a time. The first choice
// is the option the stream names as current.
class SelectorBitrateLogic : public BitrateLogic {
 public:
  SelectorBitrateLogic();
  ~SelectorBitrateLogic() override;
  void setRepresentations(const std::vector<BitrateOption>& list,
                          const std::string& current) override;
  void segmentMeasured(const std::string& key, uint64_t bytes, int32_t transferMs,
                       int32_t durationMs, int32_t levelMs) override;
  BitrateChoice choice(const SharedTransferBlock& block, bool tuned, int32_t& windowMs) override;
  // Normal play starts over (after trick play): from the option playing now.
  void restart();

 private:
  std::vector<VariantEntry> ladder_;
  std::unique_ptr<BandwidthSelector> selector_;
  std::string current_;
  int32_t windowMs_ = 0;
};

}  // namespace orbel::abr
