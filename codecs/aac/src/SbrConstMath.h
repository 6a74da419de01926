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

// Natural logarithm by the series of atanh after scaling into [0.5, 1]; x > 0.
constexpr double log(double x) {
  int exponent = 0;
  while (x > 1.0) {
    x *= 0.5;
    ++exponent;
  }
  while (x < 0.5) {
    x *= 2.0;
    --exponent;
  }
  const double z = (x - 1) / (x + 1), z2 = z * z;
  double term = z, sum = 0;
  for (int n = 1; n < 80; n += 2) {
    sum += term / n;
    term *= z2;
  }
  return 2 * sum + exponent * 0.69314718055994530942;
}

constexpr double log2(double x) { return log(x) / 0.69314718055994530942; }

}  // namespace constmath
}  // namespace sentrava::aac
