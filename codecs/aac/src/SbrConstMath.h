// Compile-time cosine and sine in double precision, for the constant twiddle and rotation
// tables of the HE-AAC tools (nothing trigonometric is evaluated while decoding).
#pragma once

namespace sentrava::aac {

inline constexpr double kPi = 3.14159265358979323846;

namespace constmath {

// Taylor series after reduction to [-pi, pi]; exact to about 1e-15 there.
constexpr double reduce(double x) {
  const double twoPi = 2 * kPi;
  long long turns = static_cast<long long>(x / twoPi);
  x -= static_cast<double>(turns) * twoPi;
  if (x > kPi) x -= twoPi;
  if (x < -kPi) x += twoPi;
  return x;
}

constexpr double sin(double x) {
  x = reduce(x);
  double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1));
    sum += term;
  }
  return sum;
}

constexpr double cos(double x) {
  x = reduce(x);
  double term = 1, sum = 1;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2.0 * n - 1) * (2.0 * n));
    sum += term;
  }
  return sum;
}

}  // namespace constmath
}  // namespace sentrava::aac
