#include "common/MoxConfig.h"
#include "server/encoders/FrameEncoderBackends.h"
#include "server/platform/DriverVersion.h"

namespace fe = frameencoders;
using quorvinapi::DriverVersion;

namespace frameencoders {

Factories systemFactories() {
  Factories f;
  f.switchValue = [] {
    std::shared_ptr<std::string> value = MoxConfig::optionalString(kSwitchKey, "");
    return value ? *value : std::string();
  };
  f.gpuJpeg = [] { return std::make_unique<GpuJpegEncoder>(); };
  f.intel = [] { return std::make_unique<IntelMediaEncoder>(); };
  f.turboJpeg = [] { return std::make_unique<TurboJpegEncoder>(); };
  f.hasRecentIntelDriver = [] { return ::hasRecentIntelDriver(); };
  return f;
}

}  // namespace frameencoders

std::shared_ptr<FrameEncoder> createFrameEncoder(int32_t quality) {
  return createFrameEncoder(quality, fe::systemFactories());
}

std::shared_ptr<FrameEncoder> createFrameEncoder(int32_t quality, const fe::Factories& factories) {
  const std::string allowed = factories.switchValue ? factories.switchValue() : std::string();
  auto allows = [&](const char* name) { return allowed.empty() || allowed == name; };
  try {
    if (allows(fe::kGpuJpegName) && factories.gpuJpeg) {
      std::unique_ptr<FrameEncoder> encoder = factories.gpuJpeg();
      if (encoder && encoder->init(quality) != -1) return encoder;
    }
    if (allows(fe::kIntelName) && factories.intel && factories.hasRecentIntelDriver &&
        factories.hasRecentIntelDriver()) {
      std::unique_ptr<FrameEncoder> encoder = factories.intel();
      if (encoder && encoder->init(quality) != -1) return encoder;
    }
  } catch (...) {
    // What the GPU encoders made is gone with the unwinding; the processor's is tried.
  }
  if (allows(fe::kTurboJpegName) && factories.turboJpeg) {
    std::unique_ptr<FrameEncoder> encoder = factories.turboJpeg();
    if (encoder && encoder->init(quality) != -1) return encoder;
  }
  return nullptr;
}

bool hasRecentIntelDriver() {
  return hasRecentIntelDriver([] { return sentrava::platform::gpu::displayAdapters(); });
}

bool hasRecentIntelDriver(const fe::AdapterQuery& query) {
  const auto adapters = query ? query() : std::nullopt;
  if (!adapters) return false;
  DriverVersion version(0, 0, 0, 0);
  for (const sentrava::platform::gpu::DisplayAdapter& adapter : *adapters)
    if (adapter.pnpDeviceId.find("VEN_8086") != std::string::npos && adapter.driverVersion)
      version = DriverVersion(*adapter.driverVersion);  // the last Intel adapter counts
  return !(version < DriverVersion(fe::kRecentIntelDriver));
}
