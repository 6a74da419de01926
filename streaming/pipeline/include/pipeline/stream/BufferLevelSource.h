#pragma once
// The delivery side's buffer as a media stream's download pacing reads it.

#include <climits>
#include <cstdint>

namespace orbel::abr {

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
};

}  // namespace orbel::abr
