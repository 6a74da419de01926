// The decoder's vector kernels by level: level 0 is plain C++ on any processor, level 1 the
// same arithmetic in SSE2 (every x86-64 processor has it), level 2 in AVX2 (when the processor
// and the system have it). Every level gives the same bits;
// tests/AacKernelLevelsTest.cpp checks each member against the plain one with the
// kernel-check harness. The decoder uses the best level the machine has.
#pragma once

#include <cstdint>

namespace sentrava::aac {

struct SbrTransformTables;

enum class AacKernelLevel : int { kPlain = 0, kSse2 = 1, kAvx2 = 2 };
constexpr int kAacKernelLevels = 3;

// The window halves one frame's overlap-add uses, each in time order.
struct OverlapWindows {
  const float* riseLong;        // 1024: the previous frame's shape, rising
  const float* fallLong;        // 1024: this frame's shape, falling
  const float* riseShortFirst;  // 128: the previous frame's shape, rising (first short window)
  const float* riseShort;       // 128: this frame's shape, rising
  const float* fallShort;       // 128: this frame's shape, falling
};

struct AacKernels {
  // Inverse MDCT of n / 2 coefficients, n 2048 or 256, as the n / 2 values u of which its n
  // samples are made: sample i is u[i + n/4] for i < n/4, -u[3n/4 - 1 - i] up to 3n/4,
  // -u[i - 3n/4] beyond. `work` holds n floats.
  void (*imdct)(const float* spectrum, float* u, float* work, int n);
  // For an ONLY_LONG_SEQUENCE frame, imdct and then overlapAdd at once: the 1024 coefficients
  // into `out`, the overlap used and renewed; rise and fall are the long window halves.
  void (*imdctOverlapLong)(const float* spectrum, float* out, float* overlap, float* work,
                           const float* rise, const float* fall);
  // Windows one frame's IMDCT (from its halves u: 1024 values, or eight blocks of 128 for
  // EIGHT_SHORT_SEQUENCE) by its window sequence (0 to 3) and overlaps it with `overlap`:
  // 1024 samples into `out`, the next frame's 1024 into `overlap`.
  void (*overlapAdd)(const float* u, float* out, float* overlap, int sequence,
                     const OverlapWindows* windows);
  // Interleaves `channels` planes of `samples` floats (16-bit scale) into signed 16-bit samples
  // in host order: x + 0.499999 above zero, else x - 0.499999, clamped, truncated toward zero.
  void (*pcmS16)(const float* const* planes, int channels, int samples, std::int16_t* out);
  // The SBR synthesis bank: the DCT-IV of n (32 or 64) points in place (SbrTransforms.h), and
  // the window of one slot: 64 samples from the bank's ten blocks v and the prototype c.
  void (*sbrDct4)(float* data, int n, const SbrTransformTables* tables);
  void (*qmfWindow)(const float* v, const float* c, float* out);
  // The SBR analysis bank's window of one slot: 64 values u from the 320 delayed samples x
  // (newest first) and the prototype's even taps c.
  void (*qmfAnalysisWindow)(const float* x, const float* c, float* u);
  // One high-quality slot of the SBR synthesis bank (SbrQmfKernels.h): the subband samples
  // xr, xi of 64 bands scaled and masked by keep (all ones for the active bands, zero above),
  // transformed into the newest 128 values of the bank's ten blocks v, and the window of the
  // slot from v and the prototype c into out.
  void (*qmfSynthesisSlot)(const float* xr, const float* xi, const float* keep, float* v,
                           const float* c, float* out, const SbrTransformTables* tables);
};

// The members of a level; a level the build or the machine lacks gives the plain members.
const AacKernels& aacKernels(AacKernelLevel level);
// Whether the build and the machine have the level's own members.
bool aacKernelLevelAvailable(AacKernelLevel level);
// The best level the build and the machine have.
AacKernelLevel aacBestKernelLevel();

}  // namespace sentrava::aac
