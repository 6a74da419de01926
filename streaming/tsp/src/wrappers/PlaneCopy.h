// A decoder's own 4:2:0 planes ("YV12": luma, Cr, Cb; "Y800": luma only) copied into an I420
// destination (luma, Cb, Cr), row by row. Rows and columns the picture does not cover are
// zeroed; the chroma of a grey picture is 128.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "convert/VideoPictureDesc.h"

namespace orbel::tsp::wrappers {

inline void copyPlaneRows(uint8_t* dst, int32_t dstStride, int32_t dstWidth, int32_t dstRows,
                          const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcRows,
                          bool grey) {
  const int32_t width = std::max(0, std::min(dstWidth, srcWidth));
  for (int32_t r = 0; r < dstRows; ++r) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(r) * dstStride;
    if (grey || r >= srcRows) {
      std::memset(row, grey ? 128 : 0, static_cast<size_t>(dstWidth));
      continue;
    }
    std::memcpy(row, src + static_cast<ptrdiff_t>(r) * srcStride, static_cast<size_t>(width));
    if (width < dstWidth) std::memset(row + width, 0, static_cast<size_t>(dstWidth - width));
  }
}

// False when `from` is not a 4:2:0 description with its planes.
inline bool copyToI420(const VideoPictureDesc& from, const VideoPictureDesc& to) {
  if (!from.plane[0]) return false;
  const bool grey = from.fourcc == colconv_fourcc('Y', '8', '0', '0');
  if (!grey && (from.fourcc != colconv_fourcc('Y', 'V', '1', '2') || !from.plane[1] ||
                !from.plane[2]))
    return false;
  const int32_t w = static_cast<int32_t>(to.width);
  const int32_t h = to.height;
  const int32_t srcW = static_cast<int32_t>(from.width);
  const int32_t srcH = from.height;
  copyPlaneRows(to.plane[0], to.stride[0], w, h, from.plane[0], from.stride[0], srcW, srcH, false);
  copyPlaneRows(to.plane[1], to.stride[1], w / 2, h / 2, from.plane[2], from.stride[2],
                (srcW + 1) / 2, (srcH + 1) / 2, grey);
  copyPlaneRows(to.plane[2], to.stride[2], w / 2, h / 2, from.plane[1], from.stride[1],
                (srcW + 1) / 2, (srcH + 1) / 2, grey);
  return true;
}

}  // namespace orbel::tsp::wrappers
