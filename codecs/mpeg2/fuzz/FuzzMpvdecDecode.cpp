// The flat interface over arbitrary bytes, as the host drives it: the first byte picks the run
// length, display order, header-only operation, the skip mode and threading; each run gets a
// time stamp; every handed-out picture is described, converted to YUY2 and queried for its
// records, user data and stamp; then the stream is flushed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Mpeg2DriveSupport.h"
#include "mpeg2/mpvdec.h"

namespace {

void collect(MpvHandle* h, std::vector<uint8_t>& yuy2) {
  const uint32_t status = uint32_t(mpvdec_control_v1(h, 0, kMpvTakeStatus, nullptr, 0));
  if (!(status & kMpvStatusPictureOut)) return;
  mpeg2drive::touchHandedOutPicture(h, mpvdec_control_v2);
  VideoPictureDesc out = mpeg2drive::yuy2Destination(yuy2.data(), 352, 288);
  mpvdec_control_v3(h, 0x100, kMpvConvert, &out, sizeof out);
  mpeg2drive::queryRecords(h, mpvdec_control_v4,
                           {kMpvSequenceInfo, kMpvGopInfo, kMpvPictureInfo, kMpvDisplayInfo,
                            kMpvSequenceExtensionInfo, kMpvAttachedData});
  MpvUserDataReport report{};
  mpvdec_control_v1(h, 0, kMpvUserData, &report, sizeof report);
  for (int32_t i = 0; i < report.count; ++i)
    if (report.items[i].length > 0) {
      volatile uint8_t last = report.items[i].bytes[report.items[i].length - 1];
      (void)last;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t mode = 0;
  if (!mpeg2drive::takeModeByte(&data, &size, &mode)) return 0;
  MpvHandle* h = mpeg2drive::createFuzzedDecoder(mpvdec_control_v2, mode);
  if (!h) return 0;
  std::vector<uint8_t> yuy2(size_t(704) * 288);
  mpvdec_control_v3(h, (mode & 0x20) ? 1 : 0, kMpvSetThreadingMode, nullptr, 0);
  mpvdec_control_v3(h, (mode & 0x20) ? 2 : 1, kMpvSetThreadCount, nullptr, 0);
  mpvdec_control_v1(h, (mode >> 3) & 3, kMpvStart, nullptr, 0);
  if (mode & 0x80) mpvdec_control_v1(h, 0, kMpvStop, nullptr, 0);
  int32_t crop[4] = {2, 2, 100, 100};
  mpvdec_control_v1(h, 0, kMpvSetCrop, crop, 4);
  const size_t chunk = 1 + size_t(mode & 7) * 211;
  size_t at = 0;
  int64_t stamp = 0;
  for (int guard = 0; at < size && guard < 1000000; ++guard) {
    mpvdec_control_v2(h, 0, kMpvAttachData, &stamp, 8);
    ++stamp;
    const size_t n = size - at < chunk ? size - at : chunk;
    const int32_t used = mpvdec_decode_v1(h, data + at, int32_t(n));
    if (used < 0 || size_t(used) > n) __builtin_trap();
    at += size_t(used);
    collect(h, yuy2);
  }
  for (int guard = 0; guard < 1000; ++guard) {
    const int32_t r = mpvdec_decode_v2(h, nullptr, 0);
    collect(h, yuy2);
    if (r == 0) break;
  }
  mpvdec_destroy(h);
  return 0;
}
