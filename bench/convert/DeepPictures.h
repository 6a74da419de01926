// Whole 1080p pictures into the high-bit-depth and planar destinations through the converter's
// entry at each SIMD level (one thread): 10-bit 4:2:2 to v210 against libavcodec's v210 encoder,
// 10-bit 4:2:0 to P010 against swscale's p010le conversion, and I422 to I420 against libyuv's
// I422ToI420 and swscale. The outputs are checked first; then medians and ours / reference.
#pragma once

namespace convert_bench {

// "deep": returns false when a check fails (or a reference is missing).
bool runDeepDestinations(int rounds);

}  // namespace convert_bench
