#include "pipeline/dash/DashTrickPlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orbel::abr {

PieceRequest nextTrickPiece(const PiecePlanInput& in, SubSegmentMode& modeAfter) {
  PieceRequest r;
  modeAfter = in.mode;
  const uint64_t m = in.minimumOffset;
  if (in.continuesSegment && in.mode == SubSegmentMode::kIndexRead) {
    if (in.samplesListed >= 0) {
      const size_t i = size_t(in.samplesListed);
      if (in.table != nullptr && i < in.table->size()) {
        const SubSegmentRange& e = (*in.table)[i];
        if (m <= e.firstByte) {
          r = {e.firstByte, e.size};
        } else {
          const uint64_t end = e.firstByte + e.size;
          r = {m, end > m ? end - m : 0};
        }
      }
    } else {
      // Up to the moof's payload: D + 8 - L bytes from the segment's start, less the head.
      const uint64_t end = in.moofOffset + 8;
      const uint64_t taken = m + in.initLength;
      r = {m, end > taken ? end - taken : 0};
    }
  } else {
    r = {0, m};
    modeAfter = SubSegmentMode::kHeadAsked;
  }
  r.first += in.locatorFirst;
  return r;
}

int32_t trickFrameIntervalMs(int32_t minimumIntervalMs, double segmentDurationMs,
                             uint32_t frameCount, int32_t speed) {
  const double factor = std::max(std::abs(double(speed)) / 1000.0, 1.0);
  const double perFrame = segmentDurationMs / double(std::max<uint32_t>(frameCount, 1)) / factor;
  const double interval = std::max(double(minimumIntervalMs), perFrame);
  return interval >= 2147483647.0 ? 2147483647 : int32_t(interval);
}

int64_t trickMediaOffsetMs(int64_t elapsedMs, int32_t speed, int64_t skippedMs, bool first) {
  if (first) return 0;
  const double offset = double(elapsedMs) * std::abs(double(speed)) / 1000.0 - double(skippedMs);
  return offset > 0 ? int64_t(offset) : 0;
}

double skipAllowanceMs(int32_t speed, int32_t frameRate) {
  if (frameRate <= 0) return 0;
  return std::abs(double(speed) / double(frameRate));
}

int32_t trickRequestDelayMs(int32_t speed, int32_t frameRate, uint32_t listedSegments) {
  if (frameRate <= 0 || std::abs(int64_t{speed}) <= 1000) return 0;
  const uint64_t threshold = 5 * uint64_t(frameRate);
  if (listedSegments < threshold) return 0;
  const double delay = double(listedSegments - threshold) * (1000.0 / double(frameRate));
  return delay >= 2147483647.0 ? 2147483647 : int32_t(delay);
}

SegmentStep stepSegmentNumber(int64_t current, int32_t speed, int32_t frameRate,
                              int64_t firstNumber,
                              const std::function<std::optional<double>(int64_t)>& durationMs) {
  SegmentStep step;
  const bool forward = speed >= 1;
  const int64_t delta = forward ? 1 : -1;
  int64_t n = current + delta;
  if (!forward && n < firstNumber) return step;
  double allowance = std::abs(int64_t{speed}) > 1000 ? skipAllowanceMs(speed, frameRate) : 0;
  while (allowance > 0) {
    const int64_t after = n + delta;
    if (!forward && after < firstNumber) break;
    const std::optional<double> d = durationMs(n);
    if (!d || !(*d < allowance) || !durationMs(after)) break;
    step.skippedMs += *d;
    allowance -= *d;
    n = after;
  }
  step.set = true;
  step.number = n;
  return step;
}

}  // namespace orbel::abr
