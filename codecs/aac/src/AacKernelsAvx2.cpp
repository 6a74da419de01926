// The AVX2 level of the kernels (AacKernels.h): the kernel templates over Avx2Vec,
// compiled with AVX2 enabled for the functions of this file alone (the region below), and
// chosen only when the processor and the system have AVX2.
#include <immintrin.h>

#include <cstdint>

#include "AacKernels.h"
#include "AacPcmWriter.h"
#include "AacVector.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "AacFilterBankKernels.h"
#include "AacPcmKernels.h"
#include "AacVectorAvx2.h"
#include "SbrQmfKernels.h"

namespace sentrava::aac {

template float* fftSplit<Avx2Vec>(float*, float*, int);
template void imdctBlock<Avx2Vec>(const float*, float*, float*, int);
template void imdctOverlapLong<Avx2Vec>(const float*, float*, float*, float*, const float*,
                                        const float*);
template void overlapAddFrame<Avx2Vec>(const float*, float*, float*, int, const OverlapWindows*);
template void interleaveS16<Avx2Vec>(const float* const*, int, int, std::int16_t*);
template void sbrDct4<Avx2Vec>(float*, int, const SbrTransformTables*);
template void qmfSynthesisWindow<Avx2Vec>(const float*, const float*, float*);
template void qmfAnalysisWindow<Avx2Vec>(const float*, const float*, float*);
template void qmfSynthesisSlot<Avx2Vec>(const float*, const float*, const float*, float*,
                                        const float*, float*, const SbrTransformTables*);

}  // namespace sentrava::aac

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace sentrava::aac {

extern const AacKernels kAvx2Kernels = {
    imdctBlock<Avx2Vec>,    imdctOverlapLong<Avx2Vec>, overlapAddFrame<Avx2Vec>,
    interleaveS16<Avx2Vec>, sbrDct4<Avx2Vec>,          qmfSynthesisWindow<Avx2Vec>,
    qmfAnalysisWindow<Avx2Vec>, qmfSynthesisSlot<Avx2Vec>};

}  // namespace sentrava::aac
