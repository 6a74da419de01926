#include "server/encoders/FrameEncoderBackends.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

TurboJpegEncoder::~TurboJpegEncoder() {
  if (handle_) tjDestroy(handle_);
}

int32_t TurboJpegEncoder::init(int32_t quality) {
  quality_ = static_cast<uint16_t>(quality);
  if (handle_) tjDestroy(handle_);
  handle_ = tjInitCompress();
  ready_ = handle_ != nullptr;
  return ready_ ? 0 : -1;
}

const uint8_t* TurboJpegEncoder::libraryLayout(const uint8_t* frame, int32_t width,
                                               int32_t height) {
  if (width % 2 == 0 && height % 2 == 0) return frame;  // the same layout
  // The library's 4:2:0 luma plane has an even width and height: the last column and row
  // are repeated into it. The chroma planes are the frame's.
  const size_t w = size_t(width), h = size_t(height);
  const size_t paddedWidth = w + w % 2, paddedHeight = h + h % 2;
  const size_t chroma = ((w + 1) / 2) * ((h + 1) / 2) * 2;
  padded_.resize(paddedWidth * paddedHeight + chroma);
  for (size_t y = 0; y < paddedHeight; ++y) {
    const uint8_t* from = frame + std::min(y, h - 1) * w;
    uint8_t* to = padded_.data() + y * paddedWidth;
    std::memcpy(to, from, w);
    if (paddedWidth > w) to[w] = from[w - 1];
  }
  std::memcpy(padded_.data() + paddedWidth * paddedHeight, frame + w * h, chroma);
  return padded_.data();
}

int32_t TurboJpegEncoder::encode(const uint8_t* frame, int32_t width, int32_t height,
                                 uint8_t** output, int32_t* size) {
  if (!ready_ || !frame || !output || !*output || !size || *size <= 0 || width <= 0 || height <= 0)
    return -1;
  // The library's worst case for this frame: with TJFLAG_NOREALLOC it does not bound its
  // writes by the size it is given, so it writes only into a buffer of that size.
  const unsigned long worst = tjBufSize(width, height, TJSAMP_420);
  if (worst == static_cast<unsigned long>(-1)) return -1;
  if (scratch_.size() < worst) scratch_.resize(worst);
  unsigned char* target = scratch_.data();
  unsigned long written = worst;
  if (tjCompressFromYUV(static_cast<tjhandle>(handle_), libraryLayout(frame, width, height), width,
                        1, height, TJSAMP_420, &target, &written, quality_, TJFLAG_NOREALLOC) != 0)
    return -1;
  if (written > static_cast<unsigned long>(*size)) return -1;  // does not fit: dropped
  std::memcpy(*output, scratch_.data(), written);
  *size = static_cast<int32_t>(written);
  return 0;
}
