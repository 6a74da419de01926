#pragma once
// JPEG encoders of planar 4:2:0 frames for the captured-frame stream, and the choice among
// them: JPEG on an NVIDIA GPU (GPUJPEG over CUDA), on an Intel GPU (the Media SDK's encode
// pipeline, tried only with a recent Intel graphics driver), or on the processor (TurboJPEG).
// A configuration switch can allow only one of them.
//
// On this system the two GPU encoders find no device (platform/gpu): TurboJPEG is the one
// that runs. It compresses into a buffer of its own of the library's worst-case size and
// copies the image into the caller's area only when it fits, so no frame can write past
// that area.

#include "platform/Gpu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // 0 when the encoder is ready at that JPEG quality (1 to 100), -1 when it cannot work.
  virtual int32_t init(int32_t quality) = 0;
  // Compresses a planar YUV 4:2:0 frame of width x height (the luma plane, then the Cb and
  // the Cr plane of (width + 1) / 2 x (height + 1) / 2) into one JPEG image at *output, the
  // caller's area: *size is the area's capacity on the way in and the image's length on the
  // way out. 0 on success; -1 on failure (also when the image does not fit), *size unchanged.
  virtual int32_t encode(const uint8_t* frame, int32_t width, int32_t height, uint8_t** output,
                         int32_t* size) = 0;
  // The switch value that names the encoder ("gpujpeg", "intel", "turbojpeg").
  virtual std::string name() const = 0;
};

namespace frameencoders {

// The configuration switch that restricts the choice, and the names it takes.
inline constexpr const char* kSwitchKey = "frame.encoder";
inline constexpr const char* kGpuJpegName = "gpujpeg";
inline constexpr const char* kIntelName = "intel";
inline constexpr const char* kTurboJpegName = "turbojpeg";

// The driver version from which the Intel encoder is tried.
inline constexpr const char* kRecentIntelDriver = "21.20.16.4534";

// What the choice is made of; each part can be replaced (tests).
struct Factories {
  std::function<std::string()> switchValue;  // the switch's value, "" when unset
  std::function<std::unique_ptr<FrameEncoder>()> gpuJpeg, intel, turboJpeg;
  std::function<bool()> hasRecentIntelDriver;
};
// The system's: the switch from the configuration, the three back ends, the adapter list.
Factories systemFactories();

using AdapterQuery =
    std::function<std::optional<std::vector<sentrava::platform::gpu::DisplayAdapter>>()>;

}  // namespace frameencoders

// The first encoder in the order GPUJPEG, Intel (only with a recent Intel driver), TurboJPEG
// that the switch allows and whose init succeeds; empty when none. An exception while the two
// GPU encoders are tried (a malformed driver version) drops what they made, and TurboJPEG is
// tried still.
std::shared_ptr<FrameEncoder> createFrameEncoder(int32_t quality);
std::shared_ptr<FrameEncoder> createFrameEncoder(int32_t quality,
                                                 const frameencoders::Factories& factories);

// Whether the last Intel display adapter listed has a driver of at least kRecentIntelDriver.
// False when the query fails or lists none; an adapter without a driver version counts as
// none; a malformed version throws std::invalid_argument ("Bad version format").
bool hasRecentIntelDriver();
bool hasRecentIntelDriver(const frameencoders::AdapterQuery& query);
