#pragma once
// The frames the ring tests write and check: a header and pixels that tell their frame's
// sequence number and their own place, so a reader sees at once whether it got the frame and
// the row it expected, in place and unbroken.

#include "capture/PictarIPC.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ringtest {

inline uint32_t patternPixel(int32_t sequence, int32_t x, int32_t y) {
  return static_cast<uint32_t>(sequence & 0xFF) << 24 | static_cast<uint32_t>(y & 0xFFF) << 12 |
         static_cast<uint32_t>(x & 0xFFF);
}

// Rows of `pitch` bytes: the pixels, then 0xEE in the bytes past the row's last pixel.
inline std::vector<uint8_t> patternPixels(int32_t sequence, int32_t width, int32_t height,
                                          int32_t pitch) {
  std::vector<uint8_t> bytes(static_cast<size_t>(height) * pitch, 0xEE);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width && (x + 1) * 4 <= pitch; ++x) {
      uint32_t value = patternPixel(sequence, x, y);
      std::memcpy(&bytes[static_cast<size_t>(y) * pitch + x * 4], &value, 4);
    }
  return bytes;
}

inline Pictar::FrameHeader patternHeader(int32_t sequence, int32_t width, int32_t height,
                                         int32_t pitch) {
  return {sequence & 0xFF, 2 * (sequence & 0xFF), 3 * (sequence & 0xFF), 4 * (sequence & 0xFF),
          width,           height,               pitch};
}

}  // namespace ringtest
