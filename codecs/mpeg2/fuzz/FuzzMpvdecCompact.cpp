// The second instance over arbitrary bytes: the first byte cuts the input into calls (one
// compact picture each); every handed-out picture is described and its records queried.
#include <cstddef>
#include <cstdint>

#include "mpeg2/mpvdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  MpvHandle* h = mpvdec_create();
  if (!h) return 0;
  mpvdec_control_second_v1(h, 0, kMpvReset, nullptr, 0);
  mpvdec_control_second_v1(h, (mode & 0x40) ? 0 : 0x10, kMpvSetOutputFlags, nullptr, 0);
  mpvdec_control_second_v1(h, 0, kMpvStart, nullptr, 0);
  const size_t piece = (mode & 0x80) ? size : 1 + size_t(mode & 0x3F) * 97;
  size_t at = 0;
  for (int guard = 0; at < size && guard < 100000; ++guard) {
    const size_t n = size - at < piece ? size - at : piece;
    const int32_t used = mpvdec_decode_second_v1(h, data + at, int32_t(n));
    if (used < 0 || size_t(used) > n) __builtin_trap();
    at += size_t(used);
    const uint32_t status = uint32_t(mpvdec_control_second_v2(h, 0, kMpvTakeStatus, nullptr, 0));
    if (status & kMpvStatusPictureOut) {
      VideoPictureDesc d{};
      if (mpvdec_control_second_v3(h, 0, kMpvConvert, &d, sizeof d) == 0) {
        volatile uint8_t touch = d.plane[0][d.stride[0] * (d.height - 1) + d.width - 1];
        (void)touch;
      }
      const void* slot = nullptr;
      mpvdec_control_second_v4(h, 0, kMpvPictureInfo, &slot, kMpvSlotSize);
      mpvdec_control_second_v4(h, 0, kMpvSequenceInfo, &slot, kMpvSlotSize);
    }
  }
  for (int guard = 0; guard < 100; ++guard) {
    const int32_t r = mpvdec_decode_second_v1(h, nullptr, 0);
    mpvdec_control_second_v1(h, 0, kMpvTakeStatus, nullptr, 0);
    if (r == 0) break;
  }
  mpvdec_destroy(h);
  return 0;
}
