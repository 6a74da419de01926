// The QMF banks of the SBR tool (ISO/IEC 14496-3, subclause 4.6.18.4): a 32-band analysis bank
// on the AAC core's output and a 64-band synthesis bank at twice the core rate, each in a
// high-quality mode (complex subband samples) and a low-power mode (real parts only).
//
// Scaling: the analysis applies no factor, so its subband samples are half those of the
// standard's equations; the synthesis multiplies by 1/32 (high quality) or 1/16 (low power),
// twice the standard's factors. Analysis followed by synthesis gives the input back, delayed.
#pragma once

#include <cstdint>
#include <cstring>

#include "SbrTransforms.h"

namespace sentrava::aac {

struct AacKernels;

// x where the mask is all ones, +0 where it is zero: clears inactive bands in fixed-length
// loops, which the compiler turns into vector code (a loop from a variable start it does not).
inline float sbrKeepBits(float x, std::uint32_t mask) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  bits &= mask;
  float out;
  std::memcpy(&out, &bits, sizeof(out));
  return out;
}

// c ? a : b on the bits, without a branch (the compiler vectorises it; a `?:` whose other side
// divides it does not).
inline float sbrPickBits(bool c, float a, float b) {
  std::uint32_t ua, ub;
  std::memcpy(&ua, &a, sizeof(ua));
  std::memcpy(&ub, &b, sizeof(ub));
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
  const std::uint32_t r = (ua & mask) | (ub & ~mask);
  float out;
  std::memcpy(&out, &r, sizeof(out));
  return out;
}

// +1, -1, +1, ... over 65 entries (64 bands, starting at either parity).
struct SbrAlternatingSign {
  float of[65];
};
constexpr SbrAlternatingSign makeSbrAlternatingSign() {
  SbrAlternatingSign t{};
  for (int i = 0; i < 65; ++i) t.of[i] = (i & 1) ? -1.0f : 1.0f;
  return t;
}
alignas(32) inline constexpr SbrAlternatingSign kSbrAlternatingSign = makeSbrAlternatingSign();

struct QmfPrototype {
  float c[640];
  float even[320];  // c[2n]: the analysis bank's window, contiguous
};
const QmfPrototype& qmfPrototype();

// The analysis keeps its 320 delayed samples as a window sliding down a longer line (7 slots
// more), so that they are moved once every 8 slots instead of every slot.
inline constexpr int kQmfAnalysisWindowFloats = 320;
inline constexpr int kQmfAnalysisDelayFloats = kQmfAnalysisWindowFloats + 32 * 7;
// The synthesis keeps the standard's 1280-float v buffer as a window sliding down a longer
// line (6 slots more), so that it is shifted once every 7 slots instead of every slot.
inline constexpr int kQmfSynthesisWindowFloats = 1280;
inline constexpr int kQmfSynthesisDelayFloats = kQmfSynthesisWindowFloats + 128 * 6;

struct QmfAnalysisBank {
  std::int32_t numBands = 32;
  const QmfPrototype* window = nullptr;
  const SbrTransformTables* tables = nullptr;
  const AacKernels* kernels = nullptr;  // the machine's best level (AacKernels.h)
  float* delayLine = nullptr;  // kQmfAnalysisDelayFloats
  std::int32_t windowStart = 0;  // x = delayLine + windowStart: 320 samples, newest first
  std::int32_t numSlots = 32;
  std::int32_t kx = 32;
  std::int32_t k2 = 32;
};

struct QmfSynthesisBank {
  std::int32_t numBands = 64;
  const QmfPrototype* window = nullptr;
  const SbrTransformTables* tables = nullptr;
  const AacKernels* kernels = nullptr;  // the machine's best level (AacKernels.h)
  float* delayLine = nullptr;  // kQmfSynthesisDelayFloats
  std::int32_t windowStart = 0;  // v = delayLine + windowStart: ten blocks of 128, newest first
  std::int32_t numSlots = 32;
  std::int32_t kx = 32;
  std::int32_t activeBands = 64;  // bands from here up are treated as zero
  std::int16_t stateLength = kQmfSynthesisDelayFloats;
};

// Called once per slot by the synthesis before the slot is transformed (parametric stereo).
struct QmfSlotHook {
  virtual ~QmfSlotHook() = default;
  virtual void slot(int index, float* real, float* imag) = 0;
};

// `delayLine` is the bank's zeroed storage of the size above.
void qmf_analysis_setup(QmfAnalysisBank* bank, int numSlots, int kx, int k2, float* delayLine);
void qmf_synthesis_setup(QmfSynthesisBank* bank, int numSlots, int kx, int k2, float* delayLine);

// Consumes 32 input samples per slot and writes bands 0 to 31 of one row per slot; `imag` is
// unused in low-power mode.
void qmf_analyse(const float* input, float* const* real, float* const* imag, QmfAnalysisBank* bank,
                 bool lowPower);

// Produces 64 output samples per slot for numSlots slots; returns the slot count.
int qmf_synthesise(float* const* real, float* const* imag, float* output, QmfSynthesisBank* bank,
                   bool lowPower, QmfSlotHook* hook = nullptr);

}  // namespace sentrava::aac
