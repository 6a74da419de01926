#include "platform/Gpu.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace sentrava::platform::gpu {

int cudaDeviceCount() { return 0; }

int gpujpegInitDevice(int device, int) {
  return device >= 0 && device < cudaDeviceCount() ? 0 : -1;
}

void gpujpegSetDefaultParameters(GpujpegParameters* parameters) {
  if (parameters) *parameters = GpujpegParameters{};
}

void gpujpegSetDefaultImageParameters(GpujpegImageParameters* parameters) {
  if (parameters) *parameters = GpujpegImageParameters{};
}

GpujpegEncoder* gpujpegEncoderCreate(const GpujpegParameters&, const GpujpegImageParameters&) {
  return nullptr;  // no CUDA device
}

int gpujpegEncoderEncode(GpujpegEncoder* encoder, const uint8_t*, uint8_t*, int*) {
  return encoder ? 0 : -1;
}

void gpujpegEncoderDestroy(GpujpegEncoder*) {}

int MediaEncodePipeline::init(int quality) {
  if (quality < 1 || quality > 100) return kMfxErrUnsupported;
  open_ = false;  // no Media SDK session: no Intel graphics with the SDK's run time here
  return kMfxErrUnsupported;
}

int MediaEncodePipeline::encode(const uint8_t*, int, int, uint8_t**, int*) {
  return open_ ? kMfxErrNone : kMfxErrUnsupported;
}

namespace {

// A hexadecimal number from a one-line file ("0x8086\n").
std::optional<uint32_t> hexFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 16);
    if (used != text.size() || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<DisplayAdapter>> displayAdapters(const std::string& root) {
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) return std::nullopt;
  std::vector<std::filesystem::path> devices;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    devices.push_back(it->path());
  }
  std::sort(devices.begin(), devices.end());
  std::vector<DisplayAdapter> adapters;
  for (const std::filesystem::path& device : devices) {
    const std::optional<uint32_t> kind = hexFile(device / "class");
    if (!kind || (*kind >> 16) != 0x03) continue;
    const std::optional<uint32_t> vendor = hexFile(device / "vendor");
    const std::optional<uint32_t> model = hexFile(device / "device");
    if (!vendor || !model) continue;
    const uint32_t subVendor = hexFile(device / "subsystem_vendor").value_or(0);
    const uint32_t subDevice = hexFile(device / "subsystem_device").value_or(0);
    const uint32_t revision = hexFile(device / "revision").value_or(0);
    char id[96];
    std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\",
                  *vendor & 0xFFFF, *model & 0xFFFF, subDevice & 0xFFFF, subVendor & 0xFFFF,
                  revision & 0xFF);
    adapters.push_back({id + device.filename().string(), std::nullopt});
  }
  return adapters;
}

}  // namespace sentrava::platform::gpu
