// The Direct3D 9 stand-in: surfaces at their pitch, StretchRect bounds, the textured quad and
// Present into a window rectangle, and device loss, reset and the default-pool rule.

#include "platform/Direct3D9.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sp = sentrava::platform;
namespace d3d = sentrava::platform::d3d9;
using sentrava::platform::gfx::Ref;

namespace {

struct Direct3D9Test : ::testing::Test {
  void SetUp() override { d3d::testHooks() = {}; }
  void TearDown() override { EXPECT_EQ(0, d3d::testHooks().liveDevices); }

  Ref<d3d::Device> makeDevice(sp::DrawTarget& window, uint32_t width, uint32_t height) {
    Ref<d3d::Direct3D9> direct3d = d3d::direct3DCreate9(d3d::kSdkVersion);
    EXPECT_TRUE(direct3d);
    d3d::PresentParameters parameters;
    parameters.backBufferWidth = width;
    parameters.backBufferHeight = height;
    parameters.backBufferFormat = d3d::kFormatX8R8G8B8;
    parameters.deviceWindow = &window;
    parameters.windowed = true;
    Ref<d3d::Device> device;
    EXPECT_EQ(d3d::kOk,
              direct3d->createDevice(d3d::kDefaultAdapter, d3d::kDeviceHal, &window,
                                     d3d::kCreateSoftwareVertexProcessing, &parameters, &device));
    return device;
  }
};

TEST_F(Direct3D9Test, SurfacesArePaddedAndStretchRectKeepsInsideThem) {
  sp::Canvas window(8, 8);
  Ref<d3d::Device> device = makeDevice(window, 8, 8);
  Ref<d3d::Surface> small, large;
  ASSERT_EQ(d3d::kOk, device->createOffscreenPlainSurface(3, 2, d3d::kFormatX8R8G8B8,
                                                          d3d::kPoolDefault, &small));
  ASSERT_EQ(d3d::kOk, device->createOffscreenPlainSurface(6, 4, d3d::kFormatX8R8G8B8,
                                                          d3d::kPoolDefault, &large));
  d3d::LockedRect locked;
  ASSERT_EQ(d3d::kOk, small->lockRect(&locked, nullptr, 0));
  EXPECT_EQ(64, locked.pitch);  // three pixels, padded to 64 bytes
  EXPECT_EQ(d3d::kInvalidCall, small->lockRect(&locked, nullptr, 0));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch)[x] =
          0x10 * (y * 3 + x + 1);
  ASSERT_EQ(d3d::kOk, small->unlockRect());
  const sp::PixelRect from(0, 0, 3, 2), to(0, 0, 6, 4), outside(0, 0, 7, 4);
  EXPECT_EQ(d3d::kOk,
            device->stretchRect(small.get(), &from, large.get(), &to, d3d::kFilterLinear));
  EXPECT_EQ(0x10u, large->view().pixels[0]);
  EXPECT_EQ(0x60u, large->view().pixels[3 * large->pitchWords() + 5]);
  EXPECT_EQ(d3d::kInvalidCall,
            device->stretchRect(small.get(), &from, large.get(), &outside, d3d::kFilterLinear));
  EXPECT_EQ(d3d::kInvalidCall,
            device->stretchRect(small.get(), &to, large.get(), &to, d3d::kFilterLinear));
  EXPECT_EQ(d3d::kOk, device->colorFill(large.get(), nullptr, 0xFF000000u));
  EXPECT_EQ(0xFF000000u, large->view().pixels[0]);
}

// One screen-aligned quad of the size of the back buffer, as the back end fills it.
void fillQuad(d3d::VertexBuffer& buffer, float w, float h) {
  void* data = nullptr;
  ASSERT_EQ(d3d::kOk, buffer.lock(0, 0, &data, d3d::kLockDiscard));
  const float corners[4][4] = {{-0.5f, -0.5f, 0, 0},
                               {w - 0.5f, -0.5f, 1, 0},
                               {w - 0.5f, h - 0.5f, 1, 1},
                               {-0.5f, h - 0.5f, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    const float v[7] = {corners[i][0], corners[i][1], 0, 1, 0, corners[i][2], corners[i][3]};
    std::memcpy(static_cast<uint8_t*>(data) + i * 28, v, 28);
    const uint32_t white = 0xFFFFFFFFu;
    std::memcpy(static_cast<uint8_t*>(data) + i * 28 + 16, &white, 4);
  }
  ASSERT_EQ(d3d::kOk, buffer.unlock());
}

TEST_F(Direct3D9Test, TheQuadCopiesTheTextureAndPresentLandsInTheWindowRectangle) {
  sp::Canvas window(10, 10);
  Ref<d3d::Device> device = makeDevice(window, 4, 3);
  Ref<d3d::Texture> texture;
  Ref<d3d::VertexBuffer> quad;
  Ref<d3d::Surface> texels;
  ASSERT_EQ(d3d::kOk, device->createTexture(4, 3, 1, d3d::kUsageRenderTarget, d3d::kFormatX8R8G8B8,
                                            d3d::kPoolDefault, &texture));
  ASSERT_EQ(d3d::kOk, texture->getSurfaceLevel(0, &texels));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      texels->view().pixels[y * texels->pitchWords() + x] = 0x00010101u * (y * 4 + x + 1);
  ASSERT_EQ(d3d::kOk, device->createVertexBuffer(112, d3d::kUsageWriteOnly | d3d::kUsageDynamic,
                                                 d3d::kFvfXyzRhw | d3d::kFvfDiffuse | d3d::kFvfTex1,
                                                 d3d::kPoolDefault, &quad));
  fillQuad(*quad, 4, 3);
  device->setSamplerState(0, d3d::kSamplerMagFilter, d3d::kFilterLinear);
  device->setSamplerState(0, d3d::kSamplerMinFilter, d3d::kFilterLinear);
  ASSERT_EQ(d3d::kOk, device->beginScene());
  device->setTexture(0, texture.get());
  device->setStreamSource(0, quad.get(), 0, 28);
  device->setFVF(d3d::kFvfXyzRhw | d3d::kFvfDiffuse | d3d::kFvfTex1);
  ASSERT_EQ(d3d::kOk, device->drawPrimitive(d3d::kTriangleFan, 0, 2));
  EXPECT_EQ(d3d::kInvalidCall,
            device->present(nullptr, nullptr, nullptr, nullptr));  // in the scene
  ASSERT_EQ(d3d::kOk, device->endScene());
  const sp::PixelRect source(0, 0, 4, 3), dest(5, 6, 9, 9);
  ASSERT_EQ(d3d::kOk, device->present(&source, &dest, nullptr, nullptr));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool in = x >= 5 && x < 9 && y >= 6 && y < 9;
      const uint32_t expected = in ? 0xFF000000u | 0x00010101u * ((y - 6) * 4 + (x - 5) + 1) : 0u;
      EXPECT_EQ(expected, window.at(x, y)) << x << "," << y;
    }
}

TEST_F(Direct3D9Test, ALostDeviceResetsOnlyWhenAskedAndWithoutDefaultPoolResources) {
  sp::Canvas window(4, 4);
  Ref<d3d::Device> device = makeDevice(window, 4, 4);
  Ref<d3d::Surface> surface;
  ASSERT_EQ(d3d::kOk, device->createOffscreenPlainSurface(2, 2, d3d::kFormatX8R8G8B8,
                                                          d3d::kPoolDefault, &surface));
  d3d::testHooks().state = d3d::kDeviceLost;
  EXPECT_EQ(d3d::kDeviceLost, device->testCooperativeLevel());
  EXPECT_EQ(d3d::kDeviceLost, device->present(nullptr, nullptr, nullptr, nullptr));
  d3d::PresentParameters parameters = device->parameters();
  EXPECT_EQ(d3d::kDeviceLost, device->reset(&parameters));
  d3d::testHooks().state = d3d::kDeviceNotReset;
  EXPECT_EQ(d3d::kInvalidCall, device->reset(&parameters));  // the surface is still held
  surface.reset();
  parameters.backBufferWidth = 3;
  EXPECT_EQ(d3d::kOk, device->reset(&parameters));
  EXPECT_EQ(d3d::kOk, device->testCooperativeLevel());
  EXPECT_EQ(3u, device->parameters().backBufferWidth);
  EXPECT_EQ(d3d::kOk, device->present(nullptr, nullptr, nullptr, nullptr));
  d3d::testHooks().refuseCreate = true;
  EXPECT_FALSE(d3d::direct3DCreate9(d3d::kSdkVersion));
  d3d::testHooks().refuseCreate = false;
  EXPECT_FALSE(d3d::direct3DCreate9(30));
}

}  // namespace
