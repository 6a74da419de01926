#include "server/encoders/FrameEncoderBackends.h"

namespace gpu = sentrava::platform::gpu;

// --- GPUJPEG --------------------------------------------------------------------------------

GpuJpegEncoder::~GpuJpegEncoder() {
  if (encoder_) gpu::gpujpegEncoderDestroy(encoder_);
}

int32_t GpuJpegEncoder::init(int32_t quality) {
  quality_ = static_cast<uint16_t>(quality);
  return gpu::gpujpegInitDevice(0, gpu::kGpujpegInitVerbose) == -1 ? -1 : 0;
}

int32_t GpuJpegEncoder::encode(const uint8_t* frame, int32_t width, int32_t height,
                               uint8_t** output, int32_t* size) {
  if (!frame || !output || !*output || !size) return -1;
  if (!encoder_ || width != width_ || height != height_) {
    if (encoder_) gpu::gpujpegEncoderDestroy(encoder_);
    encoder_ = nullptr;
    width_ = width;
    height_ = height;
    gpu::GpujpegParameters parameters;
    gpu::gpujpegSetDefaultParameters(&parameters);
    parameters.quality = quality_;
    parameters.restartInterval = 16;
    parameters.interleaved = false;
    // 4:2:0: luma twice as dense as each chroma component in both directions.
    const int factors[3][2] = {{2, 2}, {1, 1}, {1, 1}};
    for (int c = 0; c < 3; ++c)
      for (int d = 0; d < 2; ++d) parameters.samplingFactor[c][d] = factors[c][d];
    gpu::GpujpegImageParameters image;
    gpu::gpujpegSetDefaultImageParameters(&image);
    image.width = width;
    image.height = height;
    image.components = 3;
    image.colorSpace = gpu::kGpujpegColorSpaceYuv;
    image.pixelFormat = gpu::kGpujpegPixelFormatI420;
    encoder_ = gpu::gpujpegEncoderCreate(parameters, image);
    if (!encoder_) return -1;
  }
  int32_t written = *size;
  if (gpu::gpujpegEncoderEncode(encoder_, frame, *output, &written) != 0) return -1;
  *size = written;
  return 0;
}

// --- Intel Media SDK ------------------------------------------------------------------------

IntelMediaEncoder::IntelMediaEncoder()
    : pipeline_(std::make_shared<gpu::MediaEncodePipeline>(gpu::kCodecJpeg, gpu::kFourccYv12)) {}

int32_t IntelMediaEncoder::init(int32_t quality) {
  return pipeline_->init(quality) != gpu::kMfxErrNone ? -1 : 0;
}

int32_t IntelMediaEncoder::encode(const uint8_t* frame, int32_t width, int32_t height,
                                  uint8_t** output, int32_t* size) {
  return pipeline_->encode(frame, width, height, output, size) != gpu::kMfxErrNone ? -1 : 0;
}
