#include "MpaKernels.h"

#include "MpaSynthesisLanes.h"
#include "cpu/CpuFeatures.h"

// SENTRAVA_MPA_X86: the build has MpaKernelsAvx2.cpp and MpaKernelsAvx512.cpp (x86-64, set by
// CMakeLists.txt).
#ifndef SENTRAVA_MPA_X86
#define SENTRAVA_MPA_X86 0
#endif

namespace sentrava::mpa {

#if SENTRAVA_MPA_X86
extern const MpaKernels kMpaAvx2Kernels;    // MpaKernelsAvx2.cpp
extern const MpaKernels kMpaAvx512Kernels;  // MpaKernelsAvx512.cpp
#endif

namespace {

constexpr MpaKernels kPlain = lanes::Lanes<1>::kKernels;
#if SENTRAVA_MPA_X86
// Two slots per SSE2 vector: the compiler's baseline on x86-64.
constexpr MpaKernels kSse2 = lanes::Lanes<2>::kKernels;
#endif

}  // namespace

bool mpaKernelLevelAvailable(MpaKernelLevel level) {
  // The processor word, read each time: its mask lets tests and benchmarks choose a level.
  const uint32_t cpu = SENTRAVA_MPA_X86 ? colconv_detect_cpu() : 0;
  switch (level) {
    case MpaKernelLevel::kPlain: return true;
    case MpaKernelLevel::kSse2: return (cpu & kColconvCpuSse2) != 0;
    case MpaKernelLevel::kAvx2: return (cpu & kColconvCpuAvx2) != 0;
    case MpaKernelLevel::kAvx512: return (cpu & kColconvCpuAvx512f) != 0;
  }
  return false;
}

const MpaKernels& mpaKernels(MpaKernelLevel level) {
  if (!mpaKernelLevelAvailable(level)) return kPlain;
#if SENTRAVA_MPA_X86
  if (level == MpaKernelLevel::kSse2) return kSse2;
  if (level == MpaKernelLevel::kAvx2) return kMpaAvx2Kernels;
  if (level == MpaKernelLevel::kAvx512) return kMpaAvx512Kernels;
#endif
  return kPlain;
}

MpaKernelLevel mpaBestKernelLevel() {
  if (mpaKernelLevelAvailable(MpaKernelLevel::kAvx512)) return MpaKernelLevel::kAvx512;
  if (mpaKernelLevelAvailable(MpaKernelLevel::kAvx2)) return MpaKernelLevel::kAvx2;
  if (mpaKernelLevelAvailable(MpaKernelLevel::kSse2)) return MpaKernelLevel::kSse2;
  return MpaKernelLevel::kPlain;
}

uint32_t mpaKernelLevelCap(MpaKernelLevel level) {
  switch (level) {
    case MpaKernelLevel::kPlain: return kColconvCpuDetected;
    case MpaKernelLevel::kSse2: return ~uint32_t(kColconvCpuAvx2 | kColconvCpuAvx512f);
    case MpaKernelLevel::kAvx2: return ~uint32_t(kColconvCpuAvx512f);
    case MpaKernelLevel::kAvx512: break;
  }
  return ~0u;
}

}  // namespace sentrava::mpa
