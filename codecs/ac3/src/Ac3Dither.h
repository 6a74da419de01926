// The full-rate dither of a run of bins of bap 0 (A/52 clause 7.3), shared by the kernel
// levels: each level's translation unit compiles the loop for its own instruction set.
//
// The generator's state after k steps from state s is s 47989^k modulo 2^16, so the value of
// a channel's i-th bin of bap 0 comes straight from the state s before the channel: (x1 + x2) /
// 65536 with x1 = s 47989^(2 i + 1) and x2 = s 47989^(2 i + 2) modulo 2^16 read as signed, the
// same value that one draw per bin gives.
#pragma once

#include <bit>
#include <cstdint>

namespace sentrava::ac3 {

// first[i] = 47989^(2 i + 1) and second[i] = 47989^(2 i + 2) modulo 2^16, i = 0 .. 255 (a
// channel has at most 256 bins), so that a run reads both forward.
struct Ac3DitherPowerPairs {
  uint16_t first[256], second[256];
  constexpr Ac3DitherPowerPairs() : first(), second() {
    uint32_t power = 1;
    for (int i = 0; i < 256; ++i) {
      power = (power * 47989u) & 0xFFFFu;
      first[i] = uint16_t(power);
      power = (power * 47989u) & 0xFFFFu;
      second[i] = uint16_t(power);
    }
  }
};
inline constexpr Ac3DitherPowerPairs kAc3DitherPairs;

// The generator's state after the draws of `bins` bins (0 to 256) from `state`: state times
// 47989^(2 bins) modulo 2^16.
inline uint16_t ac3DitherStateAfter(uint32_t state, int bins) {
  return bins == 0 ? uint16_t(state) : uint16_t(state * kAc3DitherPairs.second[bins - 1]);
}

// Coefficients of `n` bins of bap 0 whose first is the channel's `first`-th such bin, from
// their exponents: the dither value times 0.707106781 times 2^-exponent, computed as (x1 + x2)
// 0.707106781 times 2^-(16 + exponent) (the same double: scaling by a power of two is exact,
// and there is no addition to fuse), in a loop without a dependence from bin to bin. Static:
// every level keeps its own copy.
[[gnu::always_inline]] static inline void ac3FullRateDitherRun(uint32_t state, int first,
                                                               const uint8_t* exps, double* out,
                                                               int n) {
  const uint16_t* p1 = kAc3DitherPairs.first + first;
  const uint16_t* p2 = kAc3DitherPairs.second + first;
  for (int k = 0; k < n; ++k) {
    const int x1 = int16_t(uint16_t(state * p1[k]));
    const int x2 = int16_t(uint16_t(state * p2[k]));
    const double scale = std::bit_cast<double>(uint64_t(1023 - 16 - exps[k]) << 52);
    out[k] = double(x1 + x2) * 0.707106781 * scale;
  }
}

}  // namespace sentrava::ac3
