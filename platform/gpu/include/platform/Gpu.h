#pragma once
// Stand-ins for the GPU encoding kits and the display-adapter query: the CUDA run time with
// the GPUJPEG kit, the Intel Media SDK's encode pipeline, and the list of display adapters
// (the system's video controller query). There is no GPU encoder on this system: the CUDA run
// time counts no device and the Media SDK opens no session, so the kits' calls fail as they
// do on a machine without the hardware. The adapter list is real, read from the PCI devices
// the kernel lists.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sentrava::platform::gpu {

// --- CUDA run time and GPUJPEG ----------------------------------------------------------------

int cudaDeviceCount();  // 0

inline constexpr int kGpujpegInitVerbose = 1;
inline constexpr int kGpujpegColorSpaceYuv = 2;    // as the kit's YCbCr of BT.601
inline constexpr int kGpujpegPixelFormatI420 = 2;  // planar 4:2:0, Y then U then V

struct GpujpegParameters {
  int quality = 75;
  int restartInterval = 8;
  bool interleaved = false;
  int samplingFactor[3][2] = {{1, 1}, {1, 1}, {1, 1}};  // horizontal, vertical per component
};
struct GpujpegImageParameters {
  int width = 0, height = 0, components = 3;
  int colorSpace = kGpujpegColorSpaceYuv;
  int pixelFormat = kGpujpegPixelFormatI420;
};
class GpujpegEncoder;

// The kit's device set-up for a CUDA device: 0 when it can work, -1 without the device.
int gpujpegInitDevice(int device, int flags);
void gpujpegSetDefaultParameters(GpujpegParameters* parameters);
void gpujpegSetDefaultImageParameters(GpujpegImageParameters* parameters);
// Null without a device.
GpujpegEncoder* gpujpegEncoderCreate(const GpujpegParameters& parameters,
                                     const GpujpegImageParameters& image);
// Encodes the frame set as input; non-zero on failure.
int gpujpegEncoderEncode(GpujpegEncoder* encoder, const uint8_t* frame, uint8_t* output, int* size);
void gpujpegEncoderDestroy(GpujpegEncoder* encoder);

// --- Intel Media SDK ------------------------------------------------------------------------

inline constexpr int kMfxErrNone = 0;
inline constexpr int kMfxErrUnsupported = -3;
inline constexpr uint32_t kCodecJpeg = 0x4745504A;   // MFX_CODEC_JPEG, "JPEG"
inline constexpr uint32_t kFourccYv12 = 0x32315659;  // "YV12"

// The encode pipeline of the Media SDK's samples, made for one codec from input frames of
// one FourCC, with an encode entry point taking a frame, its size and the output.
class MediaEncodePipeline {
 public:
  MediaEncodePipeline(uint32_t codec, uint32_t fourcc) : codec_(codec), fourcc_(fourcc) {}
  // Opens a session and the encoder at the quality; kMfxErrUnsupported without a session.
  int init(int quality);
  int encode(const uint8_t* frame, int width, int height, uint8_t** output, int* size);
  uint32_t codec() const { return codec_; }
  uint32_t fourcc() const { return fourcc_; }

 private:
  uint32_t codec_, fourcc_;
  bool open_ = false;
};

// --- display adapters -----------------------------------------------------------------------

struct DisplayAdapter {
  // "PCI\VEN_8086&DEV_3E92&SUBSYS_...&REV_00\0000:00:02.0", as the system writes it.
  std::string pnpDeviceId;
  // The driver version the system reports; the kernel's list has none.
  std::optional<std::string> driverVersion;
};

// The display controllers (PCI class 0x03) among the devices in `root`, in the order of
// their names; nothing when the folder cannot be read (the query failed).
std::optional<std::vector<DisplayAdapter>> displayAdapters(
    const std::string& root = "/sys/bus/pci/devices");

}  // namespace sentrava::platform::gpu
