// The transform kernels of the AC-3 decoder by level (and the full-rate dither of runs of bap
// 0): the plain level (the reference, portable C++) and, on x86-64 processors with AVX2 and
// FMA, four doubles at a time with fused multiply-adds. The level is chosen when a transform
// is initialised, from the processor word (cpu/CpuFeatures.h, so the process-wide feature
// mask lowers it).
//
// The AVX2 level computes the same transform with the same factors in the same order; its fused
// multiply-adds round once where the plain level rounds twice, so its results may differ from
// the plain level's in the last bits (the kernel check bounds the difference).
#pragma once

#include <cstdint>

namespace sentrava::ac3 {

struct Ac3Transform;

struct Ac3Kernels {
  // 256 coefficients to the unwindowed layout of Ac3Transform.h.
  void (*inverseLong)(const Ac3Transform& t, const double* coefs, double* out);
  void (*inverseShortPair)(const Ac3Transform& t, const double* coefs, double* out);
  // Windowing, overlap and clamping: Ac3Transform::overlap.
  void (*overlap)(const Ac3Transform& t, const double* current, double* delay, double* out,
                  int stride);
  // The overlap of six channels into all six slots of each output sample frame: channel s
  // (current[s], delay[s]) to out[s], out[6 + s], ...; what six overlap calls with stride 6 do.
  void (*overlapSix)(const Ac3Transform& t, const double* const* current, double* const* delay,
                     double* out);
  // The full-rate dither of `n` bins of bap 0 (0 .. 256 - first), the first of them the
  // channel's `first`-th, from the generator's state before the channel: out[k] =
  // dither(first + k) 0.707106781 2^-exps[k] (Ac3Dither.h). Every level gives the same bits.
  void (*fullRateDither)(uint32_t state, int first, const uint8_t* exps, double* out, int n);
};

enum class Ac3KernelLevel : int32_t { kPlain = 0, kAvx2 = 1 };
inline constexpr int kAc3KernelLevels = 2;

// Whether this build and this processor (after the feature mask) can run the level.
bool ac3KernelLevelAvailable(Ac3KernelLevel level);
// The kernels of a level; the plain level's for a level that is not available.
const Ac3Kernels& ac3Kernels(Ac3KernelLevel level);
// The highest available level.
Ac3KernelLevel ac3BestKernelLevel();

// The plain level's members (Ac3Transform.cpp).
void ac3InverseLongPlain(const Ac3Transform& t, const double* coefs, double* out);
void ac3InverseShortPairPlain(const Ac3Transform& t, const double* coefs, double* out);
void ac3OverlapPlain(const Ac3Transform& t, const double* current, double* delay, double* out,
                     int stride);
void ac3OverlapSixPlain(const Ac3Transform& t, const double* const* current, double* const* delay,
                        double* out);
void ac3FullRateDitherPlain(uint32_t state, int first, const uint8_t* exps, double* out, int n);

}  // namespace sentrava::ac3
