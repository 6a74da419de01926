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

// The powers of the multiplier modulo 2^16 that every user of the generator reads:
// odd[i] = 47989^(2 i + 1), i = 0 .. 255, and even[i] = 47989^(2 i), i = 0 .. 256 (a channel has
// at most 256 bins). A channel's i-th bin of bap 0 draws s odd[i] and s even[i + 1] from the
// state s before the channel, and the state after n such bins is s even[n]; a run reads both
// forward.
struct Ac3DitherPowers {
  uint16_t odd[256], even[257];
  constexpr Ac3DitherPowers() : odd(), even() {
    uint32_t power = 1;
    even[0] = 1;
    for (int i = 0; i < 256; ++i) {
      power = (power * 47989u) & 0xFFFFu;
      odd[i] = uint16_t(power);
      power = (power * 47989u) & 0xFFFFu;
      even[i + 1] = uint16_t(power);
    }
  }
};
inline constexpr Ac3DitherPowers kAc3DitherPowers;

// Coefficients of `n` bins of bap 0 whose first is the channel's `first`-th such bin, from
// their exponents: the dither value times 0.707106781 times 2^-exponent, computed as (x1 + x2)
// 0.707106781 times 2^-(16 + exponent) (the same double: scaling by a power of two is exact,
// and there is no addition to fuse), in a loop without a dependence from bin to bin. Static:
// every level keeps its own copy.
[[gnu::always_inline]] static inline void ac3FullRateDitherRun(uint32_t state, int first,
                                                               const uint8_t* exps, double* out,
                                                               int n) {
  const uint16_t* p1 = kAc3DitherPowers.odd + first;
  const uint16_t* p2 = kAc3DitherPowers.even + 1 + first;
  for (int k = 0; k < n; ++k) {
    const int x1 = int16_t(uint16_t(state * p1[k]));
    const int x2 = int16_t(uint16_t(state * p2[k]));
    const double scale = std::bit_cast<double>(uint64_t(1023 - 16 - exps[k]) << 52);
    out[k] = double(x1 + x2) * 0.707106781 * scale;
  }
}

}  // namespace sentrava::ac3
