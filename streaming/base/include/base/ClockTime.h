#pragma once
// The streaming element's one time value: a count of 27 MHz ticks that wraps where a 33-bit
// 90 kHz time stamp wraps (W = 600 x 2^32 ticks), all ones meaning invalid. Ordering is by
// the modular difference against half the wrap, so times compare across the wrap.
//
// Two families of operations live side by side: the modular ones (difference, sum, add,
// subtract, isBefore ...) that keep a value in [0, W), and the raw ones (plusTicks, addTicks,
// rawLess ...) that treat the field as a plain unsigned 64-bit number with no wrap and no
// validity test, for callers that hold absolute tick counts.

#include <cstdint>

namespace orbel::abr {

class ClockTime {
 public:
  static constexpr uint64_t kInvalid = ~uint64_t{0};
  static constexpr uint64_t kWrap = 600ull << 32;  // 2 576 980 377 600 ticks
  static constexpr uint64_t kHalf = 300ull << 32;  // the threshold of every ordering test
  static constexpr uint64_t kTicksPerSecond = 27000000;

  constexpr ClockTime() = default;

  // A raw tick pattern, taken as it is (no reduction).
  static constexpr ClockTime fromTicks(uint64_t ticks) { return ClockTime(ticks); }
  static constexpr ClockTime invalid() { return ClockTime(); }

  // base x 300 + extension, not reduced; invalid when the base is all ones.
  static constexpr ClockTime fromPcr(uint64_t base, uint64_t extension) {
    if (base == kInvalid) return ClockTime();
    return ClockTime(base * 300 + extension);
  }
  // us x 27, reduced into [0, W); counts beyond about 94.9 hours are not supported.
  static constexpr ClockTime fromMicroseconds(int64_t us) {
    ClockTime t;
    t.setTicks(static_cast<int64_t>(static_cast<uint64_t>(us) * 27));
    return t;
  }
  static constexpr ClockTime fromMilliseconds(uint32_t ms) {
    ClockTime t;
    t.setTicks(static_cast<int64_t>(uint64_t{ms} * 27000));
    return t;
  }

  // The residue of a signed count modulo W, in [0, W).
  constexpr ClockTime& setTicks(int64_t ticks) {
    constexpr int64_t w = static_cast<int64_t>(kWrap);
    int64_t r = ticks % w;
    if (r < 0) r += w;
    ticks_ = static_cast<uint64_t>(r);
    return *this;
  }

  constexpr uint64_t ticks() const { return ticks_; }
  constexpr bool isValid() const { return ticks_ != kInvalid; }
  constexpr ClockTime& makeInvalid() {
    ticks_ = kInvalid;
    return *this;
  }
  constexpr ClockTime& assign(ClockTime other) {
    ticks_ = other.ticks_;
    return *this;
  }

  // 90 kHz units, rounded down; all ones when invalid.
  constexpr uint64_t toPts() const { return isValid() ? ticks_ / 300 : kInvalid; }
  // (-H, H]: the value, or the value minus W when above H. No validity test.
  constexpr int64_t toSigned() const {
    return ticks_ > kHalf ? static_cast<int64_t>(ticks_ - kWrap) : static_cast<int64_t>(ticks_);
  }
  // toSigned x 1000 / 27 000 000, truncated toward zero. No validity test.
  constexpr int64_t toMilliseconds() const { return toSigned() * 1000 / int64_t{kTicksPerSecond}; }

  // Modular arithmetic; invalid when either operand is.
  static constexpr ClockTime difference(ClockTime a, ClockTime b) { return a.subtract(b); }
  static constexpr ClockTime sum(ClockTime a, ClockTime b) { return a.add(b); }
  constexpr ClockTime& subtract(ClockTime b) {
    if (!isValid() || !b.isValid()) return makeInvalid();
    ticks_ = ticks_ >= b.ticks_ ? ticks_ - b.ticks_ : ticks_ - b.ticks_ + kWrap;
    return *this;
  }
  constexpr ClockTime& add(ClockTime b) {
    if (!isValid() || !b.isValid()) return makeInvalid();
    ticks_ += b.ticks_;
    if (ticks_ >= kWrap) ticks_ -= kWrap;
    return *this;
  }

  // Bitwise identity: two invalid values are equal.
  static constexpr bool equals(ClockTime a, ClockTime b) { return a.ticks_ == b.ticks_; }
  // a lies less than half a wrap behind b; false when either is invalid.
  static constexpr bool isBefore(ClockTime a, ClockTime b) {
    return a.isValid() && b.isValid() && difference(a, b).ticks_ > kHalf;
  }
  static constexpr bool isAfter(ClockTime a, ClockTime b) { return isBefore(b, a); }
  static constexpr bool isBeforeOrEqual(ClockTime a, ClockTime b) {
    return equals(a, b) || isBefore(a, b);
  }
  static constexpr bool isAfterOrEqual(ClockTime a, ClockTime b) {
    return equals(a, b) || isBefore(b, a);
  }
  // The earlier in modular order; the valid one when only one is; b on a tie.
  static constexpr ClockTime earliestOf(ClockTime a, ClockTime b) {
    if (!a.isValid()) return b;
    if (!b.isValid()) return a;
    return isBefore(a, b) ? a : b;
  }
  static constexpr ClockTime earliestOf3(ClockTime a, ClockTime b, ClockTime c) {
    return earliestOf(earliestOf(a, b), earliestOf(b, c));
  }

  // Raw helpers: the field as a plain unsigned 64-bit number, no wrap, no validity test.
  constexpr ClockTime plusTicks(int64_t n) const {
    return ClockTime(ticks_ + static_cast<uint64_t>(n));
  }
  constexpr ClockTime& addTicks(uint32_t n) {
    ticks_ += n;
    return *this;
  }
  constexpr bool equalsRaw(uint32_t high, uint32_t low) const {
    return ticks_ == (uint64_t{high} << 32 | low);
  }
  constexpr bool rawGreaterThanPair(uint32_t high, uint32_t low) const {
    return ticks_ > (uint64_t{high} << 32 | low);
  }
  constexpr bool differs(ClockTime b) const { return ticks_ != b.ticks_; }
  static constexpr bool rawLess(ClockTime a, ClockTime b) { return a.ticks_ < b.ticks_; }
  static constexpr bool rawLessOrEqual(ClockTime a, ClockTime b) { return a.ticks_ <= b.ticks_; }
  static constexpr bool rawGreater(ClockTime a, ClockTime b) { return a.ticks_ > b.ticks_; }
  static constexpr bool rawGreaterOrEqual(ClockTime a, ClockTime b) { return a.ticks_ >= b.ticks_; }

 private:
  constexpr explicit ClockTime(uint64_t ticks) : ticks_(ticks) {}

  uint64_t ticks_ = kInvalid;
};

// A raw 90 kHz count fits 33 bits.
constexpr bool isPtsInRange(uint64_t pts) { return (pts >> 33) == 0; }

}  // namespace orbel::abr
