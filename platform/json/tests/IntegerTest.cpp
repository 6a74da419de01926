#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "json/Integer.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

template <typename T>
struct Case {
  double value;
  std::optional<T> expected;
};

template <typename T>
void check(std::initializer_list<Case<T>> cases) {
  for (const Case<T>& c : cases) {
    EXPECT_EQ(json::tryTruncate<T>(c.value), c.expected) << c.value;
    if (c.expected) {
      EXPECT_EQ(json::truncate<T>(c.value), *c.expected) << c.value;
    } else {
      EXPECT_THROW(json::truncate<T>(c.value), json::OutOfRange) << c.value;
    }
  }
}

TEST(Truncate, Int32) {
  check<std::int32_t>({{2.9, 2},
                       {-2.9, -2},
                       {-0.5, 0},
                       {2147483647.0, 2147483647},
                       {2147483647.9, 2147483647},
                       {2147483648.0, std::nullopt},
                       {-2147483648.9, -2147483647 - 1},
                       {-2147483649.0, std::nullopt},
                       {1e12, std::nullopt},
                       {nan, std::nullopt},
                       {inf, std::nullopt},
                       {-inf, std::nullopt}});
}

TEST(Truncate, Uint32) {
  check<std::uint32_t>({{-0.5, 0u},
                        {-1.0, std::nullopt},
                        {4294967295.5, 4294967295u},
                        {4294967296.0, std::nullopt},
                        {4262461940.0, 0xFE1001F4u}});
}

TEST(Truncate, Int16) {
  check<std::int16_t>({{32767.9, 32767}, {32768.0, std::nullopt}, {-32768.5, -32768}});
}

TEST(Truncate, SixtyFourBitLimitsAreExact) {
  const double two63 = std::ldexp(1.0, 63);
  const double two64 = std::ldexp(1.0, 64);
  check<std::int64_t>({{two63, std::nullopt},
                       {-two63, std::numeric_limits<std::int64_t>::min()},
                       {std::nextafter(two63, 0.0), std::int64_t{0x7FFFFFFFFFFFFC00}},
                       {std::nextafter(-two63, -inf), std::nullopt}});
  check<std::uint64_t>({{two64, std::nullopt},
                        {std::nextafter(two64, 0.0), std::uint64_t{0xFFFFFFFFFFFFF800}},
                        {9007199254740993.0, std::uint64_t{9007199254740992}}});
}

}  // namespace
