// The core's scan and process over arbitrary bytes: the first byte picks the run length, the
// threading and the order; then the stream is fed, pictures handed out and the core flushed.
#include <cstddef>
#include <cstdint>

#include "Mpeg2DriveSupport.h"
#include "Mpeg2VideoCore.h"

namespace {

class Sink : public mpv::Mpeg2CoreOwner {
 public:
  void setOutputPicture(mpv::Mpeg2Picture* picture) override {
    // Touch the planes the picture hands out.
    volatile uint8_t sum = 0;
    sum = static_cast<uint8_t>(sum + picture->planes.y[0] + picture->planes.cr[0]);
  }
  void attachPendingData(mpv::Mpeg2Picture*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t mode = 0;
  if (!mpeg2drive::takeModeByte(&data, &size, &mode)) return 0;
  Sink sink;
  mpv::Mpeg2VideoCore core(&sink);
  core.setOption(mpv::Mpeg2Option::kDecodePictures, (mode & 0x80) ? 0 : 1);
  core.setOption(mpv::Mpeg2Option::kDisplayOrder, (mode & 0x40) ? 0 : 1);
  core.setOption(mpv::Mpeg2Option::kThreaded, (mode & 0x20) ? 1 : 0);
  core.setOption(mpv::Mpeg2Option::kWorkerCount, (mode & 0x20) ? 2 : 1);
  core.setMaxPictureSize(720, 576);
  const int32_t chunk = 1 + (mode & 0x1F) * 97;
  size_t at = 0;
  while (at < size) {
    const int32_t n = static_cast<int32_t>(size - at < size_t(chunk) ? size - at : chunk);
    int32_t used = 0;
    if (core.scan(data + at, n, &used)) core.process();
    at += static_cast<size_t>(used);
    core.takeEvents();
    while (core.handOutNext()) {
    }
  }
  core.finish();
  while (core.handOutNext()) {
  }
  return 0;
}
