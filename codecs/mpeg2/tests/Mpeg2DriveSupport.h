// The set-up lines the fuzz targets and the tests share over the decoder: a fuzz input split
// into its mode byte and its stream, a YUY2 destination for the conversion at hand-out, and
// what a driver does with a handed-out picture (describe it, read its bytes, query records).
// Plain C++ (no test framework): the fuzz targets include it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "mpeg2/mpvdec.h"

namespace mpeg2drive {

using ControlEntry = int32_t (*)(MpvHandle*, int32_t, uint32_t, void*, int32_t);

// A fuzz target's input: its first byte (into `mode`) picks the run's options, the stream
// follows (`data` and `size` moved past the byte). False for an empty input.
inline bool takeModeByte(const uint8_t** data, size_t* size, uint8_t* mode) {
  if (*size < 1) return false;
  *mode = (*data)[0];
  ++*data;
  --*size;
  return true;
}

// A decoder made ready as the fuzz targets start one: reset, and its output flags from bit 0x40
// of `mode` (set: 0, clear: 0x10), through `control`; null when it cannot be made.
inline MpvHandle* createFuzzedDecoder(ControlEntry control, uint8_t mode) {
  MpvHandle* h = mpvdec_create();
  if (!h) return nullptr;
  control(h, 0, kMpvReset, nullptr, 0);
  control(h, (mode & 0x40) ? 0 : 0x10, kMpvSetOutputFlags, nullptr, 0);
  return h;
}

// A packed YUY2 destination of `width` x `height` over `bytes` (2 width height of them).
inline VideoPictureDesc yuy2Destination(uint8_t* bytes, uint32_t width, int32_t height) {
  VideoPictureDesc out{};
  out.width = width;
  out.height = height;
  out.fourcc = colconv_fourcc('Y', 'U', 'Y', '2');
  out.plane[0] = bytes;
  out.stride[0] = static_cast<int32_t>(2 * width);
  return out;
}

// The picture just handed out, described through `control` (kMpvConvert without a
// destination); when it is, the first byte of each plane and the last of the first are read.
inline void touchHandedOutPicture(MpvHandle* h, ControlEntry control) {
  VideoPictureDesc d{};
  if (control(h, 0, kMpvConvert, &d, sizeof d) != 0) return;
  volatile uint8_t touch = d.plane[0][d.stride[0] * (d.height - 1) + d.width - 1];
  for (const uint8_t* plane : d.plane)
    if (plane) touch = static_cast<uint8_t>(touch + plane[0]);
}

// The records of `codes` of the picture just handed out, queried through `control`.
inline void queryRecords(MpvHandle* h, ControlEntry control,
                         std::initializer_list<uint32_t> codes) {
  const void* slot = nullptr;
  for (const uint32_t code : codes) control(h, 0, code, &slot, kMpvSlotSize);
}

}  // namespace mpeg2drive
