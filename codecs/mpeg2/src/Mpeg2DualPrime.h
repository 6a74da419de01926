// Dual-prime arithmetic (ISO/IEC 13818-2 7.6.3.6): the opposite-parity vector from the
// transmitted same-parity vector, its dmvector and the parity scaling m and correction e.
#pragma once

#include <cstdint>

namespace mpv {

// (v x m) // 2 + dmv, "//" rounding half away from zero; plus e for the vertical component.
constexpr int32_t dualPrimeComponent(int32_t v, int32_t m, int32_t dmv, int32_t e) {
  return ((v * m + (v > 0 ? 1 : 0)) >> 1) + dmv + e;
}

// m for a frame picture: 1 when the predicted field is the one displayed first and the
// reference the other, else 3. Field pictures use m = 1.
constexpr int32_t dualPrimeScale(bool predictTopField, bool topFieldFirst) {
  return predictTopField == topFieldFirst ? 1 : 3;
}

// e: -1 when a top field is predicted from a bottom field, +1 for the reverse.
constexpr int32_t dualPrimeCorrection(bool predictTopField) { return predictTopField ? -1 : 1; }

}  // namespace mpv
