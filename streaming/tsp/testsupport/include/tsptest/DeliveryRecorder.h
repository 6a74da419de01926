// What the demux delivered, for tests: every access unit or audio frame that reached
// `EsDemux::deliverPes` or `TspDecoderRouter::feed`. The test bodies of those two record here
// and clear the context's wantsInput, as a decoder that produced an output would.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace tsptest {

struct DeliveredUnit {
  uint16_t pid = 0;
  std::vector<uint8_t> bytes;
  int64_t pts = -1;
  int64_t dts = -1;
  uint8_t keyFrame = 0;
  uint8_t discontinuity = 0;
  uint8_t end = 0;
  int32_t category = 0;  // 0 video, 1 audio
};

class DeliveryRecorder {
 public:
  static DeliveryRecorder& shared();
  void record(DeliveredUnit unit);
  std::vector<DeliveredUnit> units() const;
  std::vector<DeliveredUnit> unitsOf(uint16_t pid) const;
  void clear();
  // Leave wantsInput set after a delivery (a decoder that produced nothing).
  void setKeepWantingInput(bool keep) { keepWanting_ = keep; }
  bool keepWantingInput() const { return keepWanting_; }

 private:
  mutable std::mutex lock_;
  std::vector<DeliveredUnit> units_;
  bool keepWanting_ = false;
};

}  // namespace tsptest
