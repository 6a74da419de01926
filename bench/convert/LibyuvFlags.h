// The libyuv instruction sets the benchmark compares with: as built (its best code for this
// processor) and held to SSE4.2.
#pragma once

#include <libyuv.h>

namespace convert_bench {

inline constexpr int kLibyuvSse42 = libyuv::kCpuInitialized | libyuv::kCpuHasX86 |
                                    libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                                    libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42;
inline constexpr int kLibyuvDefault = -1;

}  // namespace convert_bench
