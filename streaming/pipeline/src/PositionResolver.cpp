#include "pipeline/PositionResolver.h"

#include <algorithm>

namespace orbel::abr {

namespace {

constexpr int64_t kMaxMs = 2147483647;

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -kMaxMs - 1, kMaxMs));
}

// reference + ms as a plain 64-bit millisecond time.
uint64_t plus(ClockTime reference, int32_t ms) {
  return reference.ticks() + static_cast<uint64_t>(int64_t{ms});
}

}  // namespace

int32_t diffMs(ClockTime a, ClockTime b) {
  if (a.ticks() > b.ticks()) {
    return static_cast<int32_t>(std::min<uint64_t>(a.ticks() - b.ticks(), kMaxMs));
  }
  return static_cast<int32_t>(
      -static_cast<int64_t>(std::min<uint64_t>(b.ticks() - a.ticks(), kMaxMs)));
}

void PositionResolver::setRequest(ClockTime target, int32_t offsetMs, int32_t mode,
                                  int32_t basePositionMs, ClockTime lowerBound,
                                  ClockTime upperBound) {
  requested_ = true;
  target_ = target;
  targetResolved_ = false;
  offsetMs_ = offsetMs;
  mode_ = mode;
  basePositionMs_ = basePositionMs;
  lowerBound_ = lowerBound;
  upperBound_ = upperBound;
  resolved_ = false;
  started_ = false;
  positionMs_ = relativeMs_ = boundCode_ = 0;
  playStartMs_ = -1;
  resolve();
}

void PositionResolver::setBasePosition(int32_t ms) {
  basePositionMs_ = ms;
  resolved_ = false;
  resolve();
}

void PositionResolver::setWindow(int32_t endMs, int32_t startMs, ClockTime reference,
                                 bool isStatic) {
  windowEndMs_ = endMs;
  windowLengthMs_ = saturate(int64_t{endMs} - startMs);
  windowReference_ = reference;
  isStatic_ = isStatic;
  windowKnown_ = true;
  resolve();
}

void PositionResolver::setLiveWindow(int32_t endMs, int32_t startMs, int32_t liveOffsetMs,
                                     ClockTime reference) {
  liveOffsetMs_ = liveOffsetMs;
  setWindow(endMs, startMs, reference, false);
}

void PositionResolver::setStaticWindow(int32_t endMs, int32_t startMs, ClockTime reference) {
  setWindow(endMs, startMs, reference, true);
}

void PositionResolver::setStartOffset(int32_t ms) {
  startOffsetMs_ = ms;
  hasStartOffset_ = true;
  startApplied_ = false;
  resolve();
}

void PositionResolver::clearStartOffset() {
  startOffsetMs_ = 0;
  hasStartOffset_ = false;
  startApplied_ = false;
}

void PositionResolver::resolve() {
  if (!requested_ || !windowKnown_ || resolved_) return;
  if (!startApplied_) {
    if (hasStartOffset_) {
      startPositionMs_ =
          startOffsetMs_ < 0 ? saturate(int64_t{windowEndMs_} + startOffsetMs_) : startOffsetMs_;
    } else {
      startPositionMs_ = isStatic_ ? 0 : liveOffsetMs_;
    }
    startApplied_ = true;
  }
  if (target_.isValid()) {
    if (windowReference_.isValid()) {
      offsetMs_ = diffMs(target_, windowReference_);
      mode_ = kFromReference;
      targetResolved_ = true;
    } else {
      offsetMs_ = 0;
      mode_ = kFromBase;
    }
    target_.makeInvalid();
  }
  switch (mode_) {
    case kFromDefaultStart: {
      const int32_t limit = isStatic_ ? windowLengthMs_ : liveOffsetMs_;
      if (startPositionMs_ > limit) {
        offsetMs_ = saturate(int64_t{offsetMs_} + startPositionMs_ - limit);
        startPositionMs_ = limit;
      } else if (startPositionMs_ < 0) {
        offsetMs_ = saturate(int64_t{offsetMs_} + startPositionMs_);
        startPositionMs_ = 0;
      }
      positionMs_ = saturate(int64_t{offsetMs_} + startPositionMs_);
      if (!isStatic_ && liveOffsetMs_ != 0) positionMs_ = std::min(positionMs_, liveOffsetMs_);
      break;
    }
    case kFromWindowEnd: positionMs_ = saturate(int64_t{windowLengthMs_} + offsetMs_); break;
    case kFromBase: positionMs_ = saturate(int64_t{basePositionMs_} + offsetMs_); break;
    default: positionMs_ = offsetMs_; break;
  }
  if (windowReference_.isValid() && (lowerBound_.isValid() || upperBound_.isValid())) {
    const uint64_t t = plus(windowReference_, positionMs_);
    if (upperBound_.isValid() && t > upperBound_.ticks()) {
      positionMs_ = diffMs(upperBound_, windowReference_);
    }
    if (lowerBound_.isValid() && t < lowerBound_.ticks()) {
      positionMs_ = diffMs(lowerBound_, windowReference_);
    }
  }
  positionMs_ = std::clamp(positionMs_, 0, std::max(windowLengthMs_, 0));
  resolved_ = true;
}

int32_t PositionResolver::classifyAgainstBounds() const {
  int32_t code = 0;
  if (!windowReference_.isValid() || (!lowerBound_.isValid() && !upperBound_.isValid())) {
    return code;
  }
  const uint64_t t = plus(windowReference_, positionMs_);
  if (upperBound_.isValid() && t >= upperBound_.ticks()) code = 2;
  if (lowerBound_.isValid() && t <= lowerBound_.ticks()) code = 1;
  return code;
}

void PositionResolver::setPlayStart(int32_t ms) {
  started_ = true;
  playStartMs_ = ms;
  boundCode_ = classifyAgainstBounds();
  int64_t c = 0;
  switch (mode_) {
    case kFromDefaultStart:
      relativeMs_ = saturate(int64_t{ms} - startPositionMs_);
      c = int64_t{startPositionMs_} + offsetMs_;
      if (c < 0) boundCode_ = 1;
      break;
    case kFromWindowEnd:
      relativeMs_ = saturate(int64_t{ms} - windowLengthMs_);
      if (offsetMs_ > 0) boundCode_ = 2;
      if (windowLengthMs_ < offsetMs_) boundCode_ = 1;
      return;
    case kFromBase:
      relativeMs_ = saturate(int64_t{playStartMs_} - basePositionMs_);
      c = int64_t{basePositionMs_} + offsetMs_;
      if (c < 0) boundCode_ = 1;
      break;
    case kFromReference:
    case kPlainOffset:
      relativeMs_ = ms;
      if (offsetMs_ < 0) boundCode_ = 1;
      c = offsetMs_;
      break;
    default: return;
  }
  if (windowLengthMs_ < c) boundCode_ = 2;
}

int32_t PositionResolver::query(int32_t nowMs, int32_t valueMs, int32_t kind) const {
  if (!started_) return 0;
  const int64_t n = int64_t{nowMs} + playStartMs_;
  const int64_t length = windowLengthMs_;
  if (isStatic_) {
    switch (kind) {
      case 0: return saturate(n - startPositionMs_);
      case 1: return saturate(std::min<int64_t>(std::max(n - length, -length), 0));
      case 3:
      case 4: return saturate(std::max<int64_t>(n, 0));
      default: return 0;
    }
  }
  switch (kind) {
    case 0: return mode_ != kFromDefaultStart ? valueMs : saturate(n - startPositionMs_);
    case 1: return saturate(std::min<int64_t>(int64_t{valueMs} - length, 0));
    case 3:
    case 4: return saturate(std::max<int64_t>(mode_ != kFromDefaultStart ? valueMs : n, 0));
    default: return 0;
  }
}

int32_t PositionResolver::state(int32_t& mode, int32_t& boundCode) const {
  mode = mode_;
  boundCode = boundCode_;
  return relativeMs_;
}

}  // namespace orbel::abr
