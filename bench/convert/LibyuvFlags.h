// The libyuv instruction sets the benchmark compares with: as built (its best code for this
// processor: AVX-512 where it has it), held to AVX2 and held to SSE4.2.
#pragma once

#include <libyuv.h>

namespace convert_bench {

inline constexpr int kLibyuvSse42 = libyuv::kCpuInitialized | libyuv::kCpuHasX86 |
                                    libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                                    libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42;
inline constexpr int kLibyuvAvx2 = kLibyuvSse42 | libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 |
                                   libyuv::kCpuHasERMS | libyuv::kCpuHasFMA3 | libyuv::kCpuHasF16C;
inline constexpr int kLibyuvDefault = -1;

}  // namespace convert_bench
