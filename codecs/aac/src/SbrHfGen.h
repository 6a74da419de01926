// High-frequency generation of the SBR tool (ISO/IEC 14496-3, 4.6.18.6): the high subbands
// of one channel are predicted from the low ones, patch by patch, with chirp-weighted
// second-order linear prediction.
#pragma once

#include <cstdint>

#include "SbrFreqTables.h"

namespace sentrava::aac {

inline constexpr int kSbrRows = 38;  // 6 rows carried over + 32 new QMF slots
inline constexpr int kSbrCarriedRows = 6;

struct SbrHfGenState {
  const SbrPatchInfo* patchInfo = nullptr;
  float prevBw[5] = {};
  // Low-band samples of rows 30 and 31 of the last frame: [slot][band], real and imaginary.
  float lowHistoryRe[2][64] = {};
  float lowHistoryIm[2][64] = {};
};

// Acts on bands kx to 63 of rows 2 t_E(0) to 2 t_E(L_E) - 1. `degAlias` (64 floats) receives
// the degree of aliasing of each band in low-power mode.
void sbr_hf_generate(SbrHfGenState* state, const SbrFreqTables& tables, float (*real)[64],
                     float (*imag)[64], float* degAlias, int firstBorder, int lastBorder,
                     const std::int32_t* invfMode, const std::int32_t* prevInvfMode, bool lowPower);

// Keeps the low bands of rows 30 and 31, which precede the next frame's first row.
void sbrKeepLowHistory(SbrHfGenState* state, float (*real)[64], float (*imag)[64], int kx,
                       bool lowPower);

// Bandwidth (chirp) factors per noise-floor band from this and the previous frame's modes.
void sbr_chirp_factors(float* bw, const float* prevBw, const std::int32_t* invfMode,
                       const std::int32_t* prevInvfMode, int numNoise);

}  // namespace sentrava::aac
