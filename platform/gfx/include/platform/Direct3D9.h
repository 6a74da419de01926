#pragma once
// The Direct3D 9 stand-in: a software device over memory surfaces with the calls our drawing
// back end makes. Surfaces are 32-bit X8R8G8B8 (the fourth byte ignored; what they present
// is opaque), their rows padded to 64 bytes. StretchRect and textured quads filter linearly;
// Present copies the back buffer into a rectangle of the device's window.
//
// What a real device does on its own (being lost, asking for a reset) comes from the test
// hooks; Reset fails while resources of the default pool are alive, as the system's does.

#include "platform/DrawTarget.h"
#include "platform/GfxObject.h"
#include "platform/Stretch.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sentrava::platform::d3d9 {

using gfx::Result;
inline constexpr Result kOk = gfx::kOk;
inline constexpr Result kDeviceLost = static_cast<Result>(0x88760868u);
inline constexpr Result kDeviceNotReset = static_cast<Result>(0x88760869u);
inline constexpr Result kNotAvailable = static_cast<Result>(0x8876086Au);
inline constexpr Result kInvalidCall = static_cast<Result>(0x8876086Cu);
inline constexpr Result kDriverInternalError = static_cast<Result>(0x88760827u);

inline constexpr uint32_t kSdkVersion = 31;
inline constexpr uint32_t kDefaultAdapter = 0;
inline constexpr uint32_t kDeviceHal = 1;
inline constexpr uint32_t kFormatX8R8G8B8 = 22;
inline constexpr uint32_t kPoolDefault = 0;
inline constexpr uint32_t kUsageRenderTarget = 0x1;
inline constexpr uint32_t kUsageWriteOnly = 0x8;
inline constexpr uint32_t kUsageDynamic = 0x200;
inline constexpr uint32_t kCreateFpuPreserve = 0x2;
inline constexpr uint32_t kCreateMultithreaded = 0x4;
inline constexpr uint32_t kCreateSoftwareVertexProcessing = 0x20;
inline constexpr uint32_t kCreateHardwareVertexProcessing = 0x40;
inline constexpr uint32_t kDevCapsHwTransformAndLight = 0x10000;
inline constexpr uint32_t kSwapEffectCopy = 3;
inline constexpr uint32_t kPresentFlagVideo = 0x10;
inline constexpr uint32_t kPresentIntervalDefault = 0;
inline constexpr uint32_t kFvfXyzRhw = 0x4;
inline constexpr uint32_t kFvfDiffuse = 0x40;
inline constexpr uint32_t kFvfTex1 = 0x100;
inline constexpr uint32_t kLockDiscard = 0x2000;
inline constexpr uint32_t kTriangleFan = 6;
inline constexpr uint32_t kFilterLinear = 2;
inline constexpr uint32_t kTextureAddressClamp = 3;
// Sampler, render and texture-stage state names that the back end sets.
inline constexpr uint32_t kSamplerAddressU = 1, kSamplerAddressV = 2, kSamplerMagFilter = 5,
                          kSamplerMinFilter = 6;
inline constexpr uint32_t kRenderZEnable = 7, kRenderAlphaTestEnable = 15, kRenderSrcBlend = 19,
                          kRenderDestBlend = 20, kRenderCullMode = 22, kRenderDitherEnable = 26,
                          kRenderAlphaBlendEnable = 27, kRenderStencilEnable = 52,
                          kRenderLighting = 137, kRenderAmbient = 139;
inline constexpr uint32_t kStageColorOp = 1, kStageColorArg1 = 2;
inline constexpr uint32_t kCullNone = 1, kBlendZero = 1, kBlendOne = 2, kTopSelectArg1 = 2,
                          kArgTexture = 2;

struct DisplayMode {
  uint32_t width = 0, height = 0, refreshRate = 0, format = kFormatX8R8G8B8;
};
struct Caps {
  uint32_t devCaps = 0;
};
struct PresentParameters {
  uint32_t backBufferWidth = 0, backBufferHeight = 0, backBufferFormat = 0, backBufferCount = 0;
  uint32_t multiSampleType = 0, multiSampleQuality = 0, swapEffect = 0;
  DrawTarget* deviceWindow = nullptr;
  bool windowed = false, enableAutoDepthStencil = false;
  uint32_t autoDepthStencilFormat = 0, flags = 0, fullScreenRefreshRate = 0,
           presentationInterval = 0;
};
struct SurfaceDesc {
  uint32_t format = 0, usage = 0, pool = 0, width = 0, height = 0;
};
struct LockedRect {
  int pitch = 0;  // bytes
  void* bits = nullptr;
};

class Device;

class Surface : public gfx::Counted {
 public:
  Result getDesc(SurfaceDesc* desc) const;
  // The whole surface (no rectangle) or a part; no flags are needed here.
  Result lockRect(LockedRect* locked, const PixelRect* rect, uint32_t flags);
  Result unlockRect();

  // For the device and the tests: the pixels (rows of pitch() words).
  PixelView view() { return {words_.data(), width_, height_, pitchWords_}; }
  int pitchWords() const { return pitchWords_; }

 private:
  friend class Device;
  friend class Texture;
  // `poolCount` (null: not counted) is the device's count of default-pool resources.
  Surface(const SurfaceDesc& desc, std::shared_ptr<int> poolCount);
  ~Surface() override;
  SurfaceDesc desc_;
  int width_, height_, pitchWords_;
  std::vector<uint32_t> words_;
  bool locked_ = false;
  std::shared_ptr<int> poolCount_;
};

class Texture : public gfx::Counted {
 public:
  Result getSurfaceLevel(uint32_t level, gfx::Ref<Surface>* surface);

 private:
  friend class Device;
  explicit Texture(gfx::Ref<Surface> level0) : level0_(std::move(level0)) {}
  gfx::Ref<Surface> level0_;  // counted with the device's default-pool resources
};

class VertexBuffer : public gfx::Counted {
 public:
  Result lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
  Result unlock();
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  friend class Device;
  VertexBuffer(uint32_t length, std::shared_ptr<int> poolCount);
  ~VertexBuffer() override;
  std::vector<uint8_t> bytes_;
  bool locked_ = false;
  std::shared_ptr<int> poolCount_;
};

class SwapChain : public gfx::Counted {
 public:
  Result getPresentParameters(PresentParameters* parameters) const;

 private:
  friend class Device;
  explicit SwapChain(Device* device);
  ~SwapChain() override;
  Device* device_;  // with a reference of its own
};

class Device : public gfx::Counted {
 public:
  Result testCooperativeLevel() const;
  Result reset(PresentParameters* parameters);
  Result getSwapChain(uint32_t index, gfx::Ref<SwapChain>* chain);
  Result createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                       uint32_t format, uint32_t pool, gfx::Ref<Texture>* texture);
  Result createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                            gfx::Ref<VertexBuffer>* buffer);
  Result createOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format,
                                     uint32_t pool, gfx::Ref<Surface>* surface);
  // The rectangle (null: all) of the surface filled with the colour.
  Result colorFill(Surface* surface, const PixelRect* rect, uint32_t color);
  // A rectangle (null: all) of one surface stretched into a rectangle of another; both must
  // lie inside their surfaces.
  Result stretchRect(Surface* source, const PixelRect* sourceRect, Surface* dest,
                     const PixelRect* destRect, uint32_t filter);
  Result setSamplerState(uint32_t sampler, uint32_t type, uint32_t value);
  Result setRenderState(uint32_t state, uint32_t value);
  Result setTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
  Result beginScene();
  Result endScene();
  Result setTexture(uint32_t stage, Texture* texture);
  Result setStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride);
  Result setFVF(uint32_t fvf);
  // Triangle fans of the pre-transformed textured quad the back end draws: the texture
  // stretched onto the quad's pixels of the back buffer.
  Result drawPrimitive(uint32_t type, uint32_t start, uint32_t count);
  // The back buffer's source rectangle (null: all) into the window's destination rectangle
  // (null: its client area), opaque.
  Result present(const PixelRect* sourceRect, const PixelRect* destRect, DrawTarget* override,
                 const void* dirtyRegion);

  const PresentParameters& parameters() const { return parameters_; }
  uint32_t renderState(uint32_t state) const;

 private:
  friend class Direct3D9;
  friend class SwapChain;
  explicit Device(const PresentParameters& parameters);
  ~Device() override;
  void makeBackBuffer();

  PresentParameters parameters_;
  std::shared_ptr<int> poolCount_ = std::make_shared<int>(0);
  gfx::Ref<Surface> backBuffer_;
  bool inScene_ = false;
  gfx::Ref<Texture> texture_;
  gfx::Ref<VertexBuffer> stream_;
  uint32_t stride_ = 0, fvf_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> renderStates_;
};

class Direct3D9 : public gfx::Counted {
 public:
  Result getAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) const;
  Result getDeviceCaps(uint32_t adapter, uint32_t type, Caps* caps) const;
  Result createDevice(uint32_t adapter, uint32_t type, DrawTarget* focusWindow, uint32_t behaviour,
                      PresentParameters* parameters, gfx::Ref<Device>* device);

 private:
  friend gfx::Ref<Direct3D9> direct3DCreate9(uint32_t);
  Direct3D9();
  ~Direct3D9() override;
};

// Direct3DCreate9: null for another SDK version, or when the hooks refuse.
gfx::Ref<Direct3D9> direct3DCreate9(uint32_t sdkVersion);

// Test hooks. `state` is what every device's TestCooperativeLevel answers (and what Present
// fails with while it is not kOk); a successful Reset brings a device that is not reset back
// to kOk.
struct TestHooks {
  bool refuseCreate = false;
  bool hardwareTransformAndLight = true;
  Result state = kOk;
  bool failPresent = false;
  int liveDevices = 0;
  int devicesCreated = 0;
  int resets = 0;
  int presents = 0;
  int colorFills = 0;
  int lastBehaviour = 0;
};
TestHooks& testHooks();

}  // namespace sentrava::platform::d3d9
