#pragma once
// Conversion of JSON numbers (doubles) to integers. Truncation toward zero, with the range
// checked before the conversion: converting a double outside the target's range is undefined
// behaviour in C++, so these functions never do it.

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "json/Exception.h"

namespace json {

// The value truncated toward zero, or nothing when the truncated value does not fit T
// (NaN and the infinities never fit).
template <std::integral T>
requires(!std::is_same_v<T, bool>) std::optional<T> tryTruncate(double value)
noexcept {
  // 2^digits: one past the largest value of T, exact in a double.
  constexpr double limit = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
  const double whole = std::trunc(value);
  if (!(whole < limit)) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    if (!(whole >= -limit)) return std::nullopt;
  } else {
    if (!(whole >= 0.0)) return std::nullopt;
  }
  return static_cast<T>(whole);
}

// As tryTruncate, throwing OutOfRange when the value does not fit.
template <std::integral T>
requires(!std::is_same_v<T, bool>) T truncate(double value) {
  if (const std::optional<T> result = tryTruncate<T>(value)) return *result;
  throw OutOfRange("number " + std::to_string(value) + " is outside the range of a " +
                   std::to_string(std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0)) +
                   "-bit " + (std::is_signed_v<T> ? "signed" : "unsigned") + " integer");
}

}  // namespace json
