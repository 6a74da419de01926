#pragma once
// The three frame encoders behind FrameEncoder. Each owns its resources and frees them when
// destroyed; none logs or throws: every failure is the result -1.

#include "server/encoders/FrameEncoder.h"

#include <cstdint>
#include <memory>
#include <vector>

// JPEG on the GPU with the GPUJPEG kit over CUDA device 0. The kit's encoder is made on the
// first frame and made again when the frame size changes.
class GpuJpegEncoder : public FrameEncoder {
 public:
  GpuJpegEncoder() = default;
  ~GpuJpegEncoder() override;
  int32_t init(int32_t quality) override;
  int32_t encode(const uint8_t* frame, int32_t width, int32_t height, uint8_t** output,
                 int32_t* size) override;
  std::string name() const override { return frameencoders::kGpuJpegName; }

 private:
  sentrava::platform::gpu::GpujpegEncoder* encoder_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  uint16_t quality_ = 0;
};

// JPEG on an Intel GPU through the Media SDK's encode pipeline (codec JPEG, YV12 frames).
class IntelMediaEncoder : public FrameEncoder {
 public:
  IntelMediaEncoder();
  int32_t init(int32_t quality) override;
  int32_t encode(const uint8_t* frame, int32_t width, int32_t height, uint8_t** output,
                 int32_t* size) override;
  std::string name() const override { return frameencoders::kIntelName; }

 private:
  std::shared_ptr<sentrava::platform::gpu::MediaEncodePipeline> pipeline_;
};

// JPEG on the processor with TurboJPEG: tjCompressFromYUV with rows aligned to 1 byte, 4:2:0
// subsampling and TJFLAG_NOREALLOC, into a buffer of the library's worst case for the frame
// (kept across frames, grown for a larger one), copied out when it fits the caller's area.
// The library's 4:2:0 luma plane has even sides: a frame of an odd width or height is copied
// into that layout first (its last column or row repeated), so the library reads only what
// is there.
class TurboJpegEncoder : public FrameEncoder {
 public:
  TurboJpegEncoder() = default;
  ~TurboJpegEncoder() override;
  int32_t init(int32_t quality) override;
  int32_t encode(const uint8_t* frame, int32_t width, int32_t height, uint8_t** output,
                 int32_t* size) override;
  std::string name() const override { return frameencoders::kTurboJpegName; }

 private:
  const uint8_t* libraryLayout(const uint8_t* frame, int32_t width, int32_t height);

  uint16_t quality_ = 0;
  void* handle_ = nullptr;  // the compressor (tjhandle)
  bool ready_ = false;
  std::vector<unsigned char> scratch_;
  std::vector<uint8_t> padded_;  // frames of odd sides in the library's layout
};
