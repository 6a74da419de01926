// The 27 MHz clock time: the table of edge cases, and every operation against an exact
// reference in 128-bit arithmetic near 0, H and W.

#include "base/ClockTime.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using orbel::abr::ClockTime;
using orbel::abr::isPtsInRange;

constexpr uint64_t W = ClockTime::kWrap;
constexpr uint64_t H = ClockTime::kHalf;
constexpr uint64_t kAll = ~uint64_t{0};

ClockTime t(uint64_t ticks) { return ClockTime::fromTicks(ticks); }

TEST(ClockTime, ConstantsAreTheThirtyThreeBitPeriod) {
  EXPECT_EQ(W, 2576980377600ull);
  EXPECT_EQ(W, (uint64_t{1} << 33) * 300);
  EXPECT_EQ(H, 1288490188800ull);
  EXPECT_FALSE(ClockTime().isValid());
  EXPECT_EQ(ClockTime().ticks(), kAll);
}

TEST(ClockTime, EdgeCases) {
  EXPECT_EQ(ClockTime::difference(t(10), t(W - 10)).ticks(), 20u);
  EXPECT_TRUE(ClockTime::isBefore(t(W - 10), t(10)));
  EXPECT_FALSE(ClockTime::isBefore(t(0), t(H)));
  EXPECT_FALSE(ClockTime::isAfter(t(0), t(H)));
  EXPECT_EQ(ClockTime::earliestOf(t(0), t(H)).ticks(), H);
  EXPECT_TRUE(ClockTime::isAfter(t(0), t(H + 1)));
  const ClockTime none;
  EXPECT_TRUE(ClockTime::isBeforeOrEqual(none, none));
  EXPECT_FALSE(ClockTime::isBefore(none, none));
  EXPECT_TRUE(ClockTime::equals(none, none));
  EXPECT_FALSE(ClockTime::isBeforeOrEqual(none, t(5)));
  EXPECT_FALSE(ClockTime::isAfterOrEqual(t(5), none));
  EXPECT_EQ(ClockTime::sum(t(W - 1), t(1)).ticks(), 0u);
  ClockTime zero = t(0);
  EXPECT_EQ(zero.subtract(t(1)).ticks(), W - 1);
  EXPECT_EQ(t(W - 1).toPts(), (uint64_t{1} << 33) - 1);
  EXPECT_EQ(t(299).toPts(), 0u);
  EXPECT_EQ(none.toPts(), kAll);
  EXPECT_FALSE(ClockTime::fromPcr(kAll, 0).isValid());
  EXPECT_EQ(ClockTime::fromPcr(1, 299).ticks(), 599u);
  EXPECT_EQ(ClockTime::fromMilliseconds(1000).ticks(), 27000000u);
  EXPECT_EQ(ClockTime::fromMilliseconds(95443718).ticks(), 8400u);
  EXPECT_EQ(ClockTime::fromMicroseconds(-1).ticks(), W - 27);
  EXPECT_EQ(ClockTime().setTicks(-1).ticks(), W - 1);
  EXPECT_EQ(ClockTime().setTicks(static_cast<int64_t>(W)).ticks(), 0u);
  EXPECT_EQ(ClockTime().setTicks(-static_cast<int64_t>(W) - 1).ticks(), W - 1);
  EXPECT_EQ(t(H).toSigned(), static_cast<int64_t>(H));
  EXPECT_EQ(t(H + 1).toSigned(), static_cast<int64_t>(H + 1) - static_cast<int64_t>(W));
  EXPECT_EQ(ClockTime::earliestOf3(t(30), none, t(20)).ticks(), 20u);
  EXPECT_EQ(ClockTime::earliestOf3(none, t(30), t(20)).ticks(), 20u);
  EXPECT_FALSE(ClockTime::earliestOf3(none, none, none).isValid());
  EXPECT_TRUE(isPtsInRange((uint64_t{1} << 33) - 1));
  EXPECT_FALSE(isPtsInRange(uint64_t{1} << 33));
  EXPECT_FALSE(isPtsInRange(kAll));
}

TEST(ClockTime, InvalidOperandsMakeInvalidResults) {
  const ClockTime none;
  for (const auto& [a, b] : {std::pair{none, t(5)}, std::pair{t(5), none}, std::pair{none, none}}) {
    EXPECT_FALSE(ClockTime::difference(a, b).isValid());
    EXPECT_FALSE(ClockTime::sum(a, b).isValid());
    EXPECT_FALSE(ClockTime::isBefore(a, b));
    EXPECT_FALSE(ClockTime::isAfter(a, b));
  }
  EXPECT_EQ(ClockTime::earliestOf(none, t(7)).ticks(), 7u);
  EXPECT_EQ(ClockTime::earliestOf(t(7), none).ticks(), 7u);
}

TEST(ClockTime, MillisecondsAndRawHelpers) {
  EXPECT_EQ(t(27000000).toMilliseconds(), 1000);
  EXPECT_EQ(t(W - 27000000).toMilliseconds(), -1000);
  EXPECT_EQ(t(26999).toMilliseconds(), 0);
  EXPECT_EQ(t(W - 26999).toMilliseconds(), 0);         // truncated toward zero
  EXPECT_EQ(t(W - 10).plusTicks(20).ticks(), W + 10);  // no wrap
  ClockTime x = t(5);
  EXPECT_EQ(x.addTicks(0xFFFFFFFFu).ticks(), 5 + 0xFFFFFFFFull);
  EXPECT_TRUE(ClockTime::rawLess(t(W - 10), t(W)));
  EXPECT_TRUE(ClockTime::rawGreater(ClockTime(), t(W)));  // invalid compares as the largest
  EXPECT_TRUE(ClockTime::rawLessOrEqual(t(3), t(3)));
  EXPECT_TRUE(ClockTime::rawGreaterOrEqual(t(3), t(3)));
  EXPECT_TRUE(t((uint64_t{2} << 32) | 7).equalsRaw(2, 7));
  EXPECT_TRUE(t((uint64_t{2} << 32) | 8).rawGreaterThanPair(2, 7));
  EXPECT_TRUE(t(1).differs(t(2)));
  ClockTime y = t(9);
  EXPECT_FALSE(y.makeInvalid().isValid());
  EXPECT_EQ(y.assign(t(4)).ticks(), 4u);
}

// The reference: exact modular arithmetic in 128 bits.
using i128 = __int128;
i128 mod(i128 v) {
  const i128 w = static_cast<i128>(W);
  v %= w;
  return v < 0 ? v + w : v;
}

TEST(ClockTime, MatchesAWideReferenceNearZeroHalfAndWrap) {
  std::mt19937_64 random(2026);
  const uint64_t anchors[] = {0, H, W};
  auto near = [&](uint64_t anchor) {
    const int64_t delta = static_cast<int64_t>(random() % 20001) - 10000;
    return static_cast<uint64_t>(mod(static_cast<i128>(anchor) + delta));
  };
  for (int i = 0; i < 200000; ++i) {
    const uint64_t a = near(anchors[random() % 3]);
    const uint64_t b = near(anchors[random() % 3]);
    const i128 diff = mod(static_cast<i128>(a) - b);
    ASSERT_EQ(ClockTime::difference(t(a), t(b)).ticks(), static_cast<uint64_t>(diff));
    ASSERT_EQ(ClockTime::sum(t(a), t(b)).ticks(), static_cast<uint64_t>(mod(i128(a) + b)));
    ASSERT_EQ(ClockTime::isBefore(t(a), t(b)), diff > i128(H)) << a << " " << b;
    ASSERT_EQ(ClockTime::isAfter(t(a), t(b)), mod(i128(b) - a) > i128(H));
    const i128 sign = a > H ? i128(a) - i128(W) : i128(a);
    ASSERT_EQ(t(a).toSigned(), static_cast<int64_t>(sign));
    ASSERT_EQ(t(a).toMilliseconds(), static_cast<int64_t>(sign * 1000 / 27000000));
    ASSERT_EQ(t(a).toPts(), static_cast<uint64_t>(i128(a) / 300));
    const uint64_t base = random() & ((uint64_t{1} << 33) - 1);
    const uint64_t ext = random() % 300;
    ASSERT_EQ(ClockTime::fromPcr(base, ext).ticks(), static_cast<uint64_t>(i128(base) * 300 + ext));
    ASSERT_LT(ClockTime::fromPcr(base, ext).ticks(), W);
    const int64_t us = static_cast<int64_t>(random() % 700000000000ull) - 350000000000ll;
    ASSERT_EQ(ClockTime::fromMicroseconds(us).ticks(), static_cast<uint64_t>(mod(i128(us) * 27)));
  }
}

}  // namespace
