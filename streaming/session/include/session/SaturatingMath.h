#pragma once
// Signed 64-bit arithmetic that saturates instead of overflowing, and float-to-integer rounding
// that clamps: declared bitrates come from manifests and may be any number.

#include <cstdint>
#include <limits>

namespace orbel::abr {

inline int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

inline int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The mean of `count` values (truncated), exact however large they are.
template <typename Container>
int64_t exactMean(const Container& values) {
  if (values.empty()) return 0;
  __int128 sum = 0;
  for (auto v : values) sum += v;
  return static_cast<int64_t>(sum / static_cast<__int128>(values.size()));
}

// Truncated toward zero, clamped to the range (NaN gives 0).
inline int64_t truncateToInt64(float y) {
  if (y != y) return 0;
  if (y <= -9.2233715e18f) return std::numeric_limits<int64_t>::min();
  if (y >= 9.2233715e18f) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(y);
}

// x + 0.5 truncated toward zero, clamped to the target's range.
inline int64_t roundToInt64(float x) { return truncateToInt64(x + 0.5f); }

inline int32_t roundToInt32(float x) {
  const float y = x + 0.5f;
  if (y != y) return 0;
  if (y <= -2.1474836e9f) return std::numeric_limits<int32_t>::min();
  if (y >= 2.1474836e9f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(y);
}

}  // namespace orbel::abr
