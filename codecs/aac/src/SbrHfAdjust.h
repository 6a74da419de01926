// High-frequency adjustment of the SBR tool (ISO/IEC 14496-3, 4.6.18.7): the generated high
// band is shaped to the transmitted envelopes, with noise and sinusoids added, gains limited
// and smoothed across envelope borders.
#pragma once

#include <cstdint>

#include "SbrHeader.h"
#include "SbrSyntax.h"

namespace sentrava::aac {

extern const float kSbrNoiseTable[512][2];

struct SbrHfAdjState {
  float prevGain[48] = {};
  float prevNoise[48] = {};
  std::int32_t resetPending = 1;
  std::int32_t noiseIndex = 0;       // 0 to 511
  std::int32_t transientCarry = -1;  // 0: this frame's first envelope is transient
  std::uint32_t sineMask[3] = {};    // one bit per high-resolution band of the last frame
  std::uint8_t phaseIndex = 0;       // 0 to 3
};

void sbr_hf_adjust(SbrHfAdjState* state, const SbrHeader& header, const SbrFrameData& frame,
                   float (*real)[64], float (*imag)[64], const float* degAlias, bool lowPower);

}  // namespace sentrava::aac
