// The PCM output of the AC-3 decoder: slots 1 to `channels` of each six-slot sample frame in
// one of the four sample formats.
#pragma once

#include <cstdint>

namespace sentrava::ac3 {

// Format 0: signed 16-bit, machine byte order (floor(32768 x + 0.5), clipped); 1: the same
// value most significant byte first; 2: 32-bit float; 3: 64-bit float. Returns the bytes
// written.
int32_t writeAc3Pcm(const double* decoded, int32_t samples, int channels, int format, uint8_t* out);

}  // namespace sentrava::ac3
