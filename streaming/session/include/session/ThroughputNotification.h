#pragma once
// A throughput notification (kind 12, state value 1, so it is published at once): one 64-bit
// throughput sample and whether it is the initial one, carried on a segment stream record to
// the delivery thread, which puts it into the delivery statistics as the download bitrate.
// The further statistics fields are optional; the item carries statistics when any is set.

#include <cstdint>
#include <optional>
#include <string>

#include "session/StreamOperation.h"

namespace orbel::abr {

class ThroughputNotification : public StreamOperation {
 public:
  struct Label {
    int index = 0;
    std::string text;  // empty: the label slot is cleared
    uint16_t value = 0;
  };

  ThroughputNotification(std::shared_ptr<SegmentStream> stream, int64_t throughput, bool initial);

  bool isMessage() const override { return true; }
  bool hasStatistics() const override {
    return value || downloadBitrate || amount || extra || label;
  }

  int64_t throughput() const { return throughput_; }
  bool initial() const { return initial_; }

  std::optional<int32_t> value;
  std::optional<int32_t> downloadBitrate;
  std::optional<int32_t> amount;
  std::optional<int32_t> extra;
  std::optional<Label> label;

 private:
  int64_t throughput_;
  bool initial_;
};

}  // namespace orbel::abr
