#include "base/PieceSplitter.h"

namespace orbel::abr {

uint64_t PieceSplitter::split(std::vector<TimedPiece>& list, const BufferCursor& cursor,
                              int32_t durationMs, ClockTime start, int32_t pieceMs) {
  if (pieceMs <= 0) return 0;
  const int64_t n = int64_t{durationMs} / pieceMs;
  const uint64_t bytes = cursor.remaining();
  if (n < 1 || bytes == 0) return 0;
  const uint64_t size = (bytes / uint64_t(n) + kUnitBytes - 1) / kUnitBytes * kUnitBytes;
  if (size == 0) return 0;
  const uint64_t pieces = (bytes + size - 1) / size;
  const ClockTime base = start.isValid()      ? start
                         : running_.isValid() ? running_
                                              : ClockTime::fromTicks(0);
  BufferCursor at = cursor;
  for (uint64_t k = 0; k < pieces; ++k) {
    const ClockTime time =
        ClockTime::sum(base, clockFromMilliseconds(int64_t(k) * durationMs / int64_t(pieces)));
    for (uint64_t left = size; left > 0;) {
      const BufferSegment part = at.peekSpan(left);
      if (part.data == nullptr) break;
      list.push_back({time, part.data, part.length});
      at.advance(static_cast<int64_t>(part.length));
      left -= part.length;
    }
  }
  running_ = ClockTime::sum(base, clockFromMilliseconds(durationMs));
  return pieces;
}

}  // namespace orbel::abr
