// Parametric stereo (ISO/IEC 14496-3, subclause 8.6.4), baseline form: 20 stereo parameter
// bands, IID and ICC, mixing procedure R_a. Turns the mono QMF signal into left and right
// during synthesis, one slot at a time.
#pragma once

#include <cstdint>

#include "SbrBitReader.h"
#include "SbrQmf.h"

namespace sentrava::aac {

struct PsData {
  std::int32_t enableIid = 0;
  std::int32_t enableIcc = 0;
  std::int32_t enableExt = 0;
  std::int32_t fineIid = 0;
  std::int32_t numSlots = 32;
  std::int32_t valid = 0;
  std::int32_t prevIid[34] = {};
  std::int32_t prevIcc[34] = {};
  std::int32_t iid[6][34] = {};
  std::int32_t icc[6][34] = {};
  std::int32_t iidMode = 0;  // 0 to 2: 10, 20 or 34 bands
  std::int32_t iccMode = 0;
  std::int32_t frameClass = 0;
  std::int32_t numEnv = 0;
  std::int32_t border[7] = {};
  std::int32_t iidDt[5] = {};
  std::int32_t iccDt[5] = {};
  bool headerSeen = false;
};

inline constexpr int kPsHybridBands = 10;
inline constexpr int kPsStereoBands = 22;
inline constexpr int kPsAllpassBands = 30;
// The all-pass section runs over 32 lanes (a multiple of the vector width); lanes 30 and 31
// carry the next bands' samples through zero coefficients, and their outputs are overwritten.
inline constexpr int kPsAllpassLanes = 32;
// Bands of the decorrelator and the mixing: hybrid bands 0 to 9, then QMF bands 3 to 63.
inline constexpr int kPsBands = 71;

struct PsState final : QmfSlotHook {
  PsData* data = nullptr;
  // Hybrid analysis histories of QMF bands 0, 1, 2: 12 earlier samples each (oldest first).
  float hybridHistRe[3][12] = {};
  float hybridHistIm[3][12] = {};
  // Decorrelator input delay (2 slots) and all-pass rings (link, ring position, band) of the
  // 30 all-pass bands (10 hybrid + QMF bands 3 to 22), band innermost so that a link runs over
  // all bands in one loop; plain delays for QMF bands 23 to 63, also band innermost: 14 slots
  // (ring position, band) for bands 23 to 34, one slot for bands 35 to 63.
  float preDelayRe[2][kPsAllpassLanes] = {};
  float preDelayIm[2][kPsAllpassLanes] = {};
  float allpassRe[3][5][kPsAllpassLanes] = {};
  float allpassIm[3][5][kPsAllpassLanes] = {};
  std::int32_t allpassPos[3] = {};
  std::int32_t preDelayPos = 0;
  float longDelayRe[14][12] = {};
  float longDelayIm[14][12] = {};
  float slotDelayRe[29] = {};
  float slotDelayIm[29] = {};
  std::int32_t longDelayPos = 0;
  float peakDecay[20] = {};
  float smoothPower[20] = {};
  float smoothPeakDiff[20] = {};
  // H11, H12, H21, H22 and their steps per slot, per band (every band of a stereo band holds
  // the stereo band's values) so that the mixing runs over all bands in one loop.
  float h[4][kPsBands + 1] = {};
  float hStep[4][kPsBands + 1] = {};
  std::int32_t nextEnv = 0;
  // QMF bands from activeBands up are zero (the SBR range ends there); set before each frame.
  std::int32_t activeBands = 64;
  std::int32_t prevActiveBands = 64;  // of the previous frame
  // The frame's QMF rows (38: the slots of this frame and the 6 slots after it). The hybrid
  // filters of bands 0 to 2 are centred on the current slot: they read their newest sample 6
  // slots ahead, so hybrid and plain QMF bands stay aligned with each other and with the
  // parameters' envelope borders.
  const float (*rowsRe)[64] = nullptr;
  const float (*rowsIm)[64] = nullptr;
  float rightRe[32][64] = {};
  float rightIm[32][64] = {};

  void slot(int index, float* real, float* imag) override;
};

int ps_create(PsState* state, PsData* data, int numSlots);
// Reads ps_data(); returns the bits consumed.
int ps_read_data(PsData* data, SbrBitReader* reader, int bitsAvailable);
// Decodes this frame's parameters and borders (after the SBR data are read).
void ps_decode_frame(PsData* data);
// Prepares the mixing of envelope `env` (called at each envelope border during synthesis).
void ps_start_envelope(PsState* state, int env);

}  // namespace sentrava::aac
