#include "AacKernels.h"

#include "AacFilterBank.h"
#include "AacPcmWriter.h"
#include "AacVector.h"

namespace sentrava::aac {
namespace {

constexpr AacKernels kPlain = {imdctBlock<PlainVec>, overlapAddFrame<PlainVec>,
                               interleaveS16<PlainVec>};
#if SENTRAVA_AAC_SSE2
constexpr AacKernels kSse2 = {imdctBlock<Sse2Vec>, overlapAddFrame<Sse2Vec>,
                              interleaveS16<Sse2Vec>};
#endif

}  // namespace

const AacKernels& aacKernels(AacKernelLevel level) {
#if SENTRAVA_AAC_SSE2
  if (level == AacKernelLevel::kSse2) return kSse2;
#endif
  (void)level;
  return kPlain;
}

bool aacKernelLevelAvailable(AacKernelLevel level) {
  return level == AacKernelLevel::kPlain || (level == AacKernelLevel::kSse2 && SENTRAVA_AAC_SSE2);
}

AacKernelLevel aacBestKernelLevel() {
  return SENTRAVA_AAC_SSE2 ? AacKernelLevel::kSse2 : AacKernelLevel::kPlain;
}

}  // namespace sentrava::aac
