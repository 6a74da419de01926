#include "session/PcrClock.h"

#include <cstdint>

namespace orbel::abr {
namespace {

// Signed milliseconds as a (modular) ClockTime, negative counts included.
ClockTime signedMilliseconds(int32_t ms) {
  ClockTime t = ClockTime::fromMilliseconds(0);
  t.setTicks(int64_t{ms} * 27000);
  return t;
}

// a * b in signed 32-bit arithmetic that wraps as the hardware does.
int32_t wrappingProduct(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

PcrClock::PcrClock(MillisecondClock& clock) : clock_(clock) {
  const uint32_t now = clock_.now(false);
  anchor_ = tickTime_ = reportTime_ = now;
}

void PcrClock::start(ClockTime reference, ClockTime second) {
  const uint32_t now = clock_.now(false);
  anchor_ = tickTime_ = reportTime_ = now;
  reportPending_ = false;
  reference_ = reference;
  second_ = second;
}

void PcrClock::setRate(int32_t rate, ClockTime time) {
  // |INT32_MIN| does not fit: it is held at the largest rate.
  rate_ = rate == INT32_MIN ? INT32_MAX : (rate < 0 ? -rate : rate);
  if (time.isValid()) {
    anchor_ = clock_.now(false);
    reference_ = time;
  }
}

ClockTime PcrClock::positionAt(uint32_t wallMs) const {
  ClockTime position = reference_;
  if (!position.isValid()) return position;
  const int32_t wall = static_cast<int32_t>(wallMs - anchor_);
  const int32_t stream = wrappingProduct(wall, rate_) / 1000;
  position.add(signedMilliseconds(stream));
  return position;
}

int32_t PcrClock::elapsedScaled(ClockTime t) const {
  if (!reference_.isValid() || rate_ == 0) return 0;
  const ClockTime d = ClockTime::difference(t, reference_);
  bool roundUp = false;
  if (ClockTime::isAfter(t, reference_)) {
    const ClockTime whole = signedMilliseconds(static_cast<int32_t>(d.toMilliseconds()));
    roundUp = ClockTime::isBefore(whole, d);
  }
  const int32_t ms = static_cast<int32_t>(d.toMilliseconds());
  return static_cast<int32_t>((roundUp ? 1 : 0) + int64_t{wrappingProduct(ms, 1000) / rate_});
}

bool PcrClock::tick() {
  const uint32_t now = clock_.now(false);
  if (reference_.isValid()) reference_ = positionAt(now);
  anchor_ = now;
  if (now - tickTime_ > 1000) {
    tickTime_ = now;
    return true;
  }
  return false;
}

bool PcrClock::reportDue(bool request) {
  const uint32_t e = anchor_ - reportTime_;
  bool due = e > 1000;
  if (!due && reportInterval_ != 0) {
    if (request) reportPending_ = true;
    due = reportPending_ && e > static_cast<uint32_t>(reportInterval_);
  }
  if (due) {
    reportTime_ = anchor_;
    reportPending_ = false;
  }
  return due;
}

}  // namespace orbel::abr
