#pragma once
// The session's rate controller as the bitrate logic of its media streams: the options the
// streams may choose among become the controller's variants, each finished video segment is
// a downloaded fragment of its duration on top of what the delivery side holds (and, when the
// transfers' throughput monitor gave no sample for its transfer, a throughput sample of the
// stream's own measure), and every
// choice is the controller's next variant, so the start follows its download phases (the
// lowest variant at a first tune, the restored throughput's within the tuning time after a
// channel change) and steady play its selector.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/stream/BitrateLogic.h"

namespace orbel::abr {

class RateController;

class RateControllerLogic : public BitrateLogic {
 public:
  explicit RateControllerLogic(RateController& rate) : rate_(rate) {}

  void setRepresentations(const std::vector<BitrateOption>& list,
                          const std::string& current) override;
  void segmentMeasured(const std::string& key, uint64_t bytes, int32_t transferMs,
                       int32_t durationMs, int32_t levelMs) override;
  BitrateChoice choice(const SharedTransferBlock& block, bool tuned, int32_t& windowMs) override;
  // The controller's abandon tests stopped a transfer since the last tell or finished
  // segment: each abandon is told once.
  bool transferAbandoned() override;
  // A throughput sample reached the controller (the transfers' monitor's, or this logic's).
  void noteThroughput() { ++monitorSamples_; }

 private:
  std::string nameOf(const std::string& key);

  RateController& rate_;
  std::mutex mutex_;
  // The controller's variant names ("Bitrate/<declared bitrate>", made unique) and the keys
  // they stand for.
  std::map<std::string, std::string> keys_;
  std::string current_;
  uint64_t abandonsTold_ = 0;  // the controller's abandon decisions told or passed
  std::atomic<uint32_t> monitorSamples_{0};
};

}  // namespace orbel::abr
