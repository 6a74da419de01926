#include "kestrix/FrameEncoder.h"

#include "common/Log.h"

#include <turbojpeg.h>

#include <cstring>
#include <vector>

namespace {

class TurboJpegFrameEncoder : public FrameEncoder {
 public:
  explicit TurboJpegFrameEncoder(int quality) : quality_(quality), handle_(tjInitCompress()) {}
  ~TurboJpegFrameEncoder() override {
    if (handle_) tjDestroy(handle_);
  }
  bool valid() const { return handle_ != nullptr; }
  std::string name() const override { return "turbojpeg"; }

  int encode(const uint8_t* picture, int width, int height, uint8_t* out, size_t& size) override {
    if (!handle_ || width <= 0 || height <= 0) return -1;
    // The library's worst case for this picture: with TJFLAG_NOREALLOC it does not bound its
    // writes by the size it is given, so it writes only into a buffer of that size.
    const unsigned long worst = tjBufSize(width, height, TJSAMP_420);
    if (worst == static_cast<unsigned long>(-1)) return -1;
    if (scratch_.size() < worst) scratch_.resize(worst);
    unsigned char* target = scratch_.data();
    unsigned long written = worst;
    if (tjCompressFromYUV(handle_, picture, width, 1, height, TJSAMP_420, &target, &written,
                          quality_, TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
      return -1;
    if (written > size) return -1;  // does not fit: the picture is dropped
    std::memcpy(out, scratch_.data(), written);
    size = written;
    return 0;
  }

 private:
  const int quality_;
  tjhandle handle_;
  std::vector<unsigned char> scratch_;  // grows once to the worst case of the largest picture
};

}  // namespace

std::shared_ptr<FrameEncoder> createFrameEncoder(int quality) {
  auto encoder = std::make_shared<TurboJpegFrameEncoder>(quality);
  if (!encoder->valid()) {
    SV_LOG(ERR, "frames", "no JPEG encoder: %s", tjGetErrorStr());
    return nullptr;
  }
  return encoder;
}
