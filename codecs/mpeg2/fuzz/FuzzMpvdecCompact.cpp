// The second instance over arbitrary bytes: the first byte cuts the input into calls (one
// compact picture each); every handed-out picture is described and its records queried.
#include <cstddef>
#include <cstdint>

#include "Mpeg2DriveSupport.h"
#include "mpeg2/mpvdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t mode = 0;
  if (!mpeg2drive::takeModeByte(&data, &size, &mode)) return 0;
  MpvHandle* h = mpeg2drive::createFuzzedDecoder(mpvdec_control_second_v1, mode);
  if (!h) return 0;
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
      mpeg2drive::touchHandedOutPicture(h, mpvdec_control_second_v3);
      mpeg2drive::queryRecords(h, mpvdec_control_second_v4, {kMpvPictureInfo, kMpvSequenceInfo});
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
