// Level 0 of `mpv_mc_table`: one sample at a time, the formulas of ISO/IEC 13818-2 7.6.4 and
// 7.6.7 as written. Included by the table only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpv {

template <int Width, int H, int V, bool Average>
void mcPlain(int32_t rows, uint8_t* dst, const uint8_t* src, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * stride;
    for (int i = 0; i < Width; ++i) {
      int p = s[i];
      if (H && V) {
        p = (s[i] + s[i + 1] + s[i + stride] + s[i + stride + 1] + 2) >> 2;
      } else if (H) {
        p = (s[i] + s[i + 1] + 1) >> 1;
      } else if (V) {
        p = (s[i] + s[i + stride] + 1) >> 1;
      }
      if (Average) p = (p + d[i] + 1) >> 1;
      d[i] = static_cast<uint8_t>(p);
    }
  }
}

}  // namespace mpv
