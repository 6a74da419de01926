#pragma once
// Cuts a segment's bytes into pieces of whole 752-byte units (four transport packets), one
// piece per 200 ms of its duration, each timed at an even share of the duration: the cut of
// the packed-audio builder and of the transport-stream planner's even splitting.

#include <cstdint>
#include <vector>

#include "base/ClockTime.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

// One contiguous part of a piece; a piece cut by a buffer border gives two with one time.
struct TimedPiece {
  ClockTime time;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
};

class PieceSplitter {
 public:
  static constexpr uint64_t kUnitBytes = 752;

  // Appends the pieces of the cursor's remaining bytes to `list`: n = durationMs / pieceMs
  // pieces' worth (none when n is 0), a piece size of remaining / n rounded up to whole
  // units, piece k timed base + k x durationMs / g ms with g the number of pieces. The base
  // is `start`, else the running time, else 0; the running time becomes base + durationMs.
  // Returns g.
  uint64_t split(std::vector<TimedPiece>& list, const BufferCursor& cursor, int32_t durationMs,
                 ClockTime start, int32_t pieceMs = 200);

  ClockTime runningTime() const { return running_; }
  // Where the next split without a start of its own begins.
  void setRunningTime(ClockTime time) { running_ = time; }

 private:
  ClockTime running_;
};

// A signed millisecond count as a 27 MHz time, reduced into the wrap.
inline ClockTime clockFromMilliseconds(int64_t ms) {
  return ClockTime().setTicks(ms * int64_t{27000});
}

}  // namespace orbel::abr
