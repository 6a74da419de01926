#pragma once
// What a deliverer needs of its session besides the delivery thread's base: the level sink
// (the download scheduler's face towards delivery) and the statistics fields a deliverer
// fills. The session core implements the level sink over its rate controller.

#include <cstdint>
#include <string>

namespace orbel::abr {

class DeliveryLevelSink {
 public:
  virtual ~DeliveryLevelSink() = default;
  // The value the scheduler holds now (the deliverer keeps it as its stall value).
  virtual int32_t currentValue() { return 0; }
  // A complete fragment's label and bitrate.
  virtual void fragmentReport(const std::string&, uint64_t) {}
  // A fragment's duration when it has a ranked one.
  virtual void fragmentDuration(int32_t) {}
  virtual void start(int32_t) {}
};

// Where the host plays: its first operation fills a pair of 32-bit words.
class PositionSource {
 public:
  virtual ~PositionSource() = default;
  virtual bool position(int32_t (&pair)[2]) = 0;
};

// The session parameters the deliverers read.
struct SessionParameters {
  int32_t sessionMode = 0;          // the second word: 0 builds a deliverer without the PID filter
  uint32_t rawChunkParameter = 0;   // rounded down to whole 752-byte units
  uint16_t startDelayMs = 0xFFFF;   // 0xFFFF: none
  int32_t startOffsetMs = 0;
  int32_t outputOption = 0;         // the track set's mode
};

// The fields of the session's statistics record that a deliverer fills, in their order.
struct DelivererStatistics {
  uint32_t lastStreamValue = 0;
  uint32_t frontStreamValue = 0;
  uint32_t lastCounterSum = 0;
  uint32_t frontCounterSum = 0;
  uint32_t frontSegmentValue = 0;
  uint32_t lastBitrate = 0;
  uint32_t frontBitrate = 0;
  int32_t stallValue = 0;
};

}  // namespace orbel::abr
