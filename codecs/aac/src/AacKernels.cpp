#include "AacKernels.h"

#include "AacFilterBank.h"
#include "AacPcmWriter.h"
#include "AacVector.h"
#include "SbrQmfKernels.h"
#include "cpu/CpuFeatures.h"

// SENTRAVA_AAC_AVX2: the build has AacKernelsAvx2.cpp (x86-64, set by CMakeLists.txt).
#ifndef SENTRAVA_AAC_AVX2
#define SENTRAVA_AAC_AVX2 0
#endif

namespace sentrava::aac {

#if SENTRAVA_AAC_AVX2
extern const AacKernels kAvx2Kernels;  // AacKernelsAvx2.cpp
#endif

namespace {

constexpr AacKernels kPlain = {imdctBlock<PlainVec>,      imdctOverlapLong<PlainVec>,
                               overlapAddFrame<PlainVec>, interleaveS16<PlainVec>,
                               sbrDct4<PlainVec>,         qmfSynthesisWindow<PlainVec>,
                               qmfAnalysisWindow<PlainVec>,
                               qmfSynthesisSlot<PlainVec>};
#if SENTRAVA_AAC_SSE2
constexpr AacKernels kSse2 = {imdctBlock<Sse2Vec>,      imdctOverlapLong<Sse2Vec>,
                              overlapAddFrame<Sse2Vec>, interleaveS16<Sse2Vec>,
                              sbrDct4<Sse2Vec>,         qmfSynthesisWindow<Sse2Vec>,
                               qmfAnalysisWindow<Sse2Vec>,
                               qmfSynthesisSlot<Sse2Vec>};
#endif

// The processor word, read each time: its mask lets tests and benchmarks choose a level.
bool machineHasAvx2() {
#if SENTRAVA_AAC_AVX2
  return (colconv_detect_cpu() & kColconvCpuAvx2) != 0;
#else
  return false;
#endif
}

}  // namespace

bool aacKernelLevelAvailable(AacKernelLevel level) {
  switch (level) {
    case AacKernelLevel::kPlain: return true;
    case AacKernelLevel::kSse2: return SENTRAVA_AAC_SSE2;
    case AacKernelLevel::kAvx2: return SENTRAVA_AAC_SSE2 && machineHasAvx2();
  }
  return false;
}

const AacKernels& aacKernels(AacKernelLevel level) {
  if (!aacKernelLevelAvailable(level)) return kPlain;
#if SENTRAVA_AAC_SSE2
  if (level == AacKernelLevel::kSse2) return kSse2;
#endif
#if SENTRAVA_AAC_AVX2
  if (level == AacKernelLevel::kAvx2) return kAvx2Kernels;
#endif
  return kPlain;
}

AacKernelLevel aacBestKernelLevel() {
  if (aacKernelLevelAvailable(AacKernelLevel::kAvx2)) return AacKernelLevel::kAvx2;
  if (aacKernelLevelAvailable(AacKernelLevel::kSse2)) return AacKernelLevel::kSse2;
  return AacKernelLevel::kPlain;
}

}  // namespace sentrava::aac
