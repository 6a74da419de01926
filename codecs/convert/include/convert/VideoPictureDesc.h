// The description of one picture that crosses the colour converter: a decoded picture handed
// over by a video decoder (the source) or the buffer a player wants filled (the destination).
#pragma once

#include <cstdint>

// A FourCC holds four ASCII characters, the first in the least significant byte
// (colconv_fourcc('Y', 'V', '1', '2') == 0x32315659).
constexpr uint32_t colconv_fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Plane use by format:
// - three planes (I420, YV12, I422, YV16, W009..W012, W209..W212): plane 0 is luma; I420 and
//   I422 put Cb in plane 1 and Cr in plane 2, every other three-plane format Cr in plane 1 and
//   Cb in plane 2 (the decoders deliver YV12, YV16 and the W formats that way);
// - two planes (P010, P016, P210, P216): luma, then interleaved Cb/Cr pairs; plane 2 unused;
// - packed formats: plane 0 only.
// 4:2:0 chroma planes have half the luma width and height, 4:2:2 ones half the width; a 4:2:0
// picture of H rows has (H + 1) / 2 chroma rows.
//
// A stride is the signed byte distance from one row of its plane to the next; a negative
// stride walks the plane towards lower addresses. Row r of plane k starts at
// plane[k] + r * stride[k].
struct VideoPictureDesc {
  uint32_t width = 0;                               // pixels per row
  int32_t height = 0;                               // rows
  uint32_t fourcc = 0;                              // pixel format
  uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // first byte of row 0 of each plane
  int32_t stride[3] = {0, 0, 0};
};
