// The GPU stand-ins find no device, and the adapter list reads display controllers from a
// PCI device folder laid out as the kernel's.

#include "platform/Gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace gpu = sentrava::platform::gpu;
namespace fs = std::filesystem;

namespace {

TEST(GpuKits, FindNoDevice) {
  EXPECT_EQ(0, gpu::cudaDeviceCount());
  EXPECT_EQ(-1, gpu::gpujpegInitDevice(0, gpu::kGpujpegInitVerbose));
  gpu::GpujpegParameters parameters;
  gpu::GpujpegImageParameters image;
  gpu::gpujpegSetDefaultParameters(&parameters);
  gpu::gpujpegSetDefaultImageParameters(&image);
  EXPECT_EQ(nullptr, gpu::gpujpegEncoderCreate(parameters, image));
  gpu::MediaEncodePipeline pipeline(gpu::kCodecJpeg, gpu::kFourccYv12);
  EXPECT_EQ(gpu::kMfxErrUnsupported, pipeline.init(80));
  EXPECT_NE(gpu::kMfxErrNone, pipeline.encode(nullptr, 16, 16, nullptr, nullptr));
}

void device(const fs::path& root, const std::string& slot, const std::string& kind,
            const std::string& vendor, const std::string& model) {
  fs::create_directories(root / slot);
  std::ofstream(root / slot / "class") << kind << "\n";
  std::ofstream(root / slot / "vendor") << vendor << "\n";
  std::ofstream(root / slot / "device") << model << "\n";
  std::ofstream(root / slot / "subsystem_vendor") << "0x1043\n";
  std::ofstream(root / slot / "subsystem_device") << "0x8694\n";
  std::ofstream(root / slot / "revision") << "0x02\n";
}

TEST(DisplayAdapters, AreThePciDisplayControllersInSlotOrder) {
  const fs::path root = fs::path(::testing::TempDir()) / "pci-devices";
  fs::remove_all(root);
  device(root, "0000:01:00.0", "0x030000", "0x10de", "0x1c82");  // a VGA controller
  device(root, "0000:00:00.0", "0x060000", "0x8086", "0x3e30");  // a host bridge
  device(root, "0000:00:02.0", "0x038000", "0x8086", "0x3e92");  // another display controller
  device(root, "0000:00:1f.3", "0x040300", "0x8086", "0xa348");  // audio
  fs::create_directories(root / "0000:00:03.0");                 // unreadable: skipped
  const auto adapters = gpu::displayAdapters(root.string());
  ASSERT_TRUE(adapters);
  ASSERT_EQ(2u, adapters->size());
  EXPECT_EQ("PCI\\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_02\\0000:00:02.0",
            (*adapters)[0].pnpDeviceId);
  EXPECT_EQ("PCI\\VEN_10DE&DEV_1C82&SUBSYS_86941043&REV_02\\0000:01:00.0",
            (*adapters)[1].pnpDeviceId);
  EXPECT_FALSE((*adapters)[0].driverVersion);
  EXPECT_FALSE(gpu::displayAdapters((root / "missing").string()));
  EXPECT_TRUE(gpu::displayAdapters());  // the machine's own list can be read
}

}  // namespace
