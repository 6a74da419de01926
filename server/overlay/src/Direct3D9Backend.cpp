#include "platform/SystemVersion.h"
#include "server/overlay/DrawingBackends.h"

#include <cstring>

namespace d3d = sentrava::platform::d3d9;
namespace sp = sentrava::platform;
using sentrava::platform::gfx::failed;

namespace renderer {
namespace {

constexpr uint32_t kQuadFormat = d3d::kFvfXyzRhw | d3d::kFvfDiffuse | d3d::kFvfTex1;
constexpr uint32_t kQuadBytes = 4 * 28;

sp::PixelRect edgesOf(const DrawRect& r) {
  return {r.x, r.y, saturate32(int64_t{r.x} + r.width), saturate32(int64_t{r.y} + r.height)};
}

// The screen-aligned quad of a back buffer of w x h, as a triangle fan.
void writeQuad(uint8_t* to, float w, float h) {
  const float corners[4][4] = {{-0.5f, -0.5f, 0, 0},
                               {w - 0.5f, -0.5f, 1, 0},
                               {w - 0.5f, h - 0.5f, 1, 1},
                               {-0.5f, h - 0.5f, 0, 1}};
  const uint32_t white = 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) {
    const float position[4] = {corners[i][0], corners[i][1], 0.0f, 1.0f};
    const float texel[2] = {corners[i][2], corners[i][3]};
    std::memcpy(to + i * 28, position, 16);
    std::memcpy(to + i * 28 + 16, &white, 4);
    std::memcpy(to + i * 28 + 20, texel, 8);
  }
}

}  // namespace

bool isWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePackMajor) {
  return sp::systemVersionAtLeast(major, minor, servicePackMajor);
}

Direct3D9Backend::Direct3D9Backend(sp::MonotonicClock& clock) : DrawingBackend(clock) {}

Direct3D9Backend::~Direct3D9Backend() {
  std::lock_guard lock(deviceLock_);
  releaseResources();
  device_.reset();
  direct3d_.reset();
}

void Direct3D9Backend::releaseResources() {
  textureSurface_.reset();
  swapChain_.reset();
  offscreen_.reset();
  texture_.reset();
  vertices_.reset();
}

d3d::PresentParameters Direct3D9Backend::presentParameters(sp::DrawTarget* window, uint32_t width,
                                                           uint32_t height) const {
  d3d::PresentParameters p;
  p.backBufferWidth = width;
  p.backBufferHeight = height;
  p.backBufferFormat = d3d::kFormatX8R8G8B8;
  p.backBufferCount = 1;
  p.swapEffect = d3d::kSwapEffectCopy;
  p.deviceWindow = window;
  p.windowed = true;
  p.enableAutoDepthStencil = false;
  p.flags = d3d::kPresentFlagVideo;
  p.fullScreenRefreshRate = 0;
  p.presentationInterval = d3d::kPresentIntervalDefault;
  return p;
}

void Direct3D9Backend::setDeviceStates() {
  device_->setSamplerState(0, d3d::kSamplerAddressU, d3d::kTextureAddressClamp);
  device_->setSamplerState(0, d3d::kSamplerAddressV, d3d::kTextureAddressClamp);
  device_->setSamplerState(0, d3d::kSamplerMinFilter, d3d::kFilterLinear);
  device_->setSamplerState(0, d3d::kSamplerMagFilter, d3d::kFilterLinear);
  device_->setRenderState(d3d::kRenderAmbient, 0xFFFFFFFFu);
  device_->setRenderState(d3d::kRenderCullMode, d3d::kCullNone);
  device_->setRenderState(d3d::kRenderZEnable, 0);
  device_->setRenderState(d3d::kRenderLighting, 0);
  device_->setRenderState(d3d::kRenderDitherEnable, 1);
  device_->setRenderState(d3d::kRenderStencilEnable, 0);
  device_->setRenderState(d3d::kRenderAlphaBlendEnable, 0);
  device_->setRenderState(d3d::kRenderSrcBlend, d3d::kBlendOne);
  device_->setRenderState(d3d::kRenderDestBlend, d3d::kBlendZero);
  device_->setRenderState(d3d::kRenderAlphaTestEnable, 0);
  device_->setTextureStageState(0, d3d::kStageColorOp, d3d::kTopSelectArg1);
  device_->setTextureStageState(0, d3d::kStageColorArg1, d3d::kArgTexture);
}

int Direct3D9Backend::draw(sp::DrawTarget* window, const Rect&, const Rect& targetRect,
                           const DrawRect& sourceRect, const DrawRect& destRect,
                           const LayerFrame& picture) {
  std::lock_guard lock(deviceLock_);
  return drawLocked(window, targetRect, sourceRect, destRect, picture);
}

int Direct3D9Backend::drawLocked(sp::DrawTarget* window, const Rect& targetRect,
                                 const DrawRect& sourceRect, const DrawRect& destRect,
                                 const LayerFrame& picture) {
  const uint32_t w = static_cast<uint32_t>(widthOf(targetRect));
  const uint32_t h = static_cast<uint32_t>(heightOf(targetRect));
  timingValid_ = true;
  if (!device_) {
    if (!direct3d_) direct3d_ = d3d::direct3DCreate9(d3d::kSdkVersion);
    if (!direct3d_) return 1;
    if (failed(direct3d_->getAdapterDisplayMode(d3d::kDefaultAdapter, &displayMode_))) return 1;
    d3d::Caps caps;
    if (failed(direct3d_->getDeviceCaps(d3d::kDefaultAdapter, d3d::kDeviceHal, &caps))) return 1;
    const uint32_t processing = (caps.devCaps & d3d::kDevCapsHwTransformAndLight)
                                    ? d3d::kCreateHardwareVertexProcessing
                                    : d3d::kCreateSoftwareVertexProcessing;
    parameters_ = presentParameters(window, w, h);
    if (failed(direct3d_->createDevice(
            d3d::kDefaultAdapter, d3d::kDeviceHal, window,
            processing | d3d::kCreateMultithreaded | d3d::kCreateFpuPreserve, &parameters_,
            &device_)))
      return 1;
    setDeviceStates();
    timingValid_ = false;
  }
  if (swapChain_) {
    swapChain_->getPresentParameters(&parameters_);
    if (parameters_.backBufferHeight != h ||
        (parameters_.backBufferWidth != 0 && parameters_.backBufferHeight != 0 &&
         parameters_.backBufferWidth != w)) {
      swapChain_.reset();
      needsReset_ = true;
    }
  }
  if (needsReset_) {
    releaseResources();
    parameters_ = presentParameters(window, w, h);
    if (failed(device_->reset(&parameters_))) return 1;
    setDeviceStates();
    timingValid_ = false;
    needsReset_ = false;
  }
  if (!swapChain_ && failed(device_->getSwapChain(0, &swapChain_))) return 1;
  if (!texture_ &&
      failed(device_->createTexture(w, h, 1, d3d::kUsageRenderTarget, d3d::kFormatX8R8G8B8,
                                    d3d::kPoolDefault, &texture_)))
    return 1;
  if (!vertices_ &&
      failed(device_->createVertexBuffer(kQuadBytes, d3d::kUsageWriteOnly | d3d::kUsageDynamic,
                                         kQuadFormat, d3d::kPoolDefault, &vertices_)))
    return 1;
  if (offscreen_) {
    d3d::SurfaceDesc desc;
    offscreen_->getDesc(&desc);
    if (desc.width != uint32_t(picture.width) || desc.height != uint32_t(picture.height))
      offscreen_.reset();
  }
  if (!offscreen_) {
    if (failed(device_->createOffscreenPlainSurface(uint32_t(picture.width),
                                                    uint32_t(picture.height), d3d::kFormatX8R8G8B8,
                                                    d3d::kPoolDefault, &offscreen_)))
      return 1;
    timingValid_ = false;
  }
  d3d::LockedRect locked;
  if (failed(offscreen_->lockRect(&locked, nullptr, 0))) return 1;
  copyRows(picture, static_cast<uint8_t*>(locked.bits), locked.pitch);
  offscreen_->unlockRect();

  textureSurface_.reset();
  if (failed(texture_->getSurfaceLevel(0, &textureSurface_))) return 1;
  if (!liesInside(lastDest_, destRect) &&
      failed(device_->colorFill(textureSurface_.get(), nullptr, 0xFF000000u)))
    return 1;
  const sp::PixelRect from = edgesOf(sourceRect), to = edgesOf(destRect);
  if (failed(device_->stretchRect(offscreen_.get(), &from, textureSurface_.get(), &to,
                                  d3d::kFilterLinear)))
    return 1;
  void* quad = nullptr;
  if (failed(vertices_->lock(0, 0, &quad, d3d::kLockDiscard))) return 1;
  writeQuad(static_cast<uint8_t*>(quad), float(parameters_.backBufferWidth),
            float(parameters_.backBufferHeight));
  vertices_->unlock();
  if (failed(device_->beginScene())) return 1;
  device_->setTexture(0, texture_.get());
  device_->setStreamSource(0, vertices_.get(), 0, 28);
  device_->setFVF(kQuadFormat);
  const d3d::Result drawn = device_->drawPrimitive(d3d::kTriangleFan, 0, 2);
  device_->endScene();
  if (failed(drawn)) return 1;
  const sp::PixelRect whole(0, 0, int(w), int(h));
  const sp::PixelRect target(targetRect.left, targetRect.top, targetRect.right, targetRect.bottom);
  if (failed(device_->present(&whole, &target, nullptr, nullptr))) return 1;
  lastSource_ = sourceRect;
  lastDest_ = destRect;
  return 0;
}

bool Direct3D9Backend::isUsable(bool fullscreen) {
  if (fullscreen && !isWindowsVersionOrGreater(6, 0, 0)) return false;
  const bool available = baseUsable();
  if (!device_) return available;
  needsReset_ = false;
  const d3d::Result level = device_->testCooperativeLevel();
  if (level == d3d::kOk) return available;
  if (level == d3d::kDeviceLost) return false;
  if (level == d3d::kDeviceNotReset) {
    needsReset_ = true;
    clearBan();
    return true;
  }
  ban(10.0, true);
  return false;
}

}  // namespace renderer
