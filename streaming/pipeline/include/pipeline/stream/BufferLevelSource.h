#pragma once
// The delivery side's buffer as a media stream's download pacing reads it.

#include <climits>
#include <cstdint>
#include <memory>

namespace orbel::abr {

class SessionTask;

class BufferLevelSource {
 public:
  virtual ~BufferLevelSource() = default;
  virtual int32_t bufferLevelMs() = 0;
  virtual int32_t maxBufferMs() = 0;
  // How far ahead the consumer wants media (its second level value); an unchanged live
  // playlist's reload waits for it.
  virtual int32_t horizonMs() { return INT32_MAX; }
  // The stream positions again without a new tune (a seek that keeps the stream): what the
  // delivery side counts of the last position starts over. Nothing by default.
  virtual void resetForRepositioning() {}
  // The stream's downloads are paused until `pauseEnd` (its delayed ENetworkOffPeriod) runs.
  // The off period is sized for a consumer reading at the presentation's pace; one that reads
  // faster and runs out of media before it ends has `pauseEnd` run at once, so that it does
  // not sit idle while nothing is downloaded. Nothing by default.
  virtual void endPauseWhenEmpty(const std::shared_ptr<SessionTask>& pauseEnd) { (void)pauseEnd; }
};

}  // namespace orbel::abr
