#include "platform/Direct3D9.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sentrava::platform::d3d9 {
namespace {

TestHooks hooks;

// Rows padded to 64 bytes, as video memory often is: a copy that ignores the pitch shows.
int paddedPitchWords(uint32_t width) { return static_cast<int>((width + 15) / 16 * 16); }

bool inside(const PixelRect& rect, int width, int height) {
  return !rect.empty() && rect.left >= 0 && rect.top >= 0 && rect.right <= width &&
         rect.bottom <= height;
}

constexpr uint32_t kLargestSide = 16384;

}  // namespace

TestHooks& testHooks() { return hooks; }

// --- surfaces, textures, buffers ------------------------------------------------------------

Surface::Surface(const SurfaceDesc& desc, std::shared_ptr<int> poolCount)
    : desc_(desc),
      width_(static_cast<int>(desc.width)),
      height_(static_cast<int>(desc.height)),
      pitchWords_(paddedPitchWords(desc.width)),
      words_(static_cast<size_t>(pitchWords_) * desc.height, 0u),
      poolCount_(std::move(poolCount)) {
  if (poolCount_) ++*poolCount_;
}

Surface::~Surface() {
  if (poolCount_) --*poolCount_;
}

Result Surface::getDesc(SurfaceDesc* desc) const {
  if (!desc) return kInvalidCall;
  *desc = desc_;
  return kOk;
}

Result Surface::lockRect(LockedRect* locked, const PixelRect* rect, uint32_t) {
  if (!locked || locked_) return kInvalidCall;
  const PixelRect whole(0, 0, width_, height_);
  const PixelRect area = rect ? *rect : whole;
  if (!inside(area, width_, height_)) return kInvalidCall;
  locked->pitch = pitchWords_ * 4;
  locked->bits = words_.data() + static_cast<size_t>(area.top) * pitchWords_ + area.left;
  locked_ = true;
  return kOk;
}

Result Surface::unlockRect() {
  if (!locked_) return kInvalidCall;
  locked_ = false;
  return kOk;
}

Result Texture::getSurfaceLevel(uint32_t level, gfx::Ref<Surface>* surface) {
  if (!surface || level != 0) return kInvalidCall;
  *surface = level0_;
  return kOk;
}

VertexBuffer::VertexBuffer(uint32_t length, std::shared_ptr<int> poolCount)
    : bytes_(length, 0), poolCount_(std::move(poolCount)) {
  if (poolCount_) ++*poolCount_;
}

VertexBuffer::~VertexBuffer() {
  if (poolCount_) --*poolCount_;
}

Result VertexBuffer::lock(uint32_t offset, uint32_t size, void** data, uint32_t) {
  if (!data || locked_ || offset > bytes_.size()) return kInvalidCall;
  if (size == 0) size = static_cast<uint32_t>(bytes_.size() - offset);
  if (size > bytes_.size() - offset) return kInvalidCall;
  *data = bytes_.data() + offset;
  locked_ = true;
  return kOk;
}

Result VertexBuffer::unlock() {
  if (!locked_) return kInvalidCall;
  locked_ = false;
  return kOk;
}

SwapChain::SwapChain(Device* device) : device_(device) { device_->addRef(); }
SwapChain::~SwapChain() { device_->release(); }

Result SwapChain::getPresentParameters(PresentParameters* parameters) const {
  if (!parameters) return kInvalidCall;
  *parameters = device_->parameters_;
  return kOk;
}

// --- the device ---------------------------------------------------------------------------

Device::Device(const PresentParameters& parameters) : parameters_(parameters) {
  makeBackBuffer();
  ++hooks.liveDevices;
  ++hooks.devicesCreated;
}

Device::~Device() {
  texture_.reset();
  stream_.reset();
  --hooks.liveDevices;
}

void Device::makeBackBuffer() {
  // A windowed device without a size takes its window's.
  const PixelView window =
      parameters_.deviceWindow ? parameters_.deviceWindow->pixels() : PixelView{};
  if (parameters_.backBufferWidth == 0) parameters_.backBufferWidth = std::max(window.width, 1);
  if (parameters_.backBufferHeight == 0) parameters_.backBufferHeight = std::max(window.height, 1);
  SurfaceDesc desc{kFormatX8R8G8B8, kUsageRenderTarget, kPoolDefault, parameters_.backBufferWidth,
                   parameters_.backBufferHeight};
  backBuffer_ = gfx::Ref<Surface>::adopt(new Surface(desc, nullptr));
}

Result Device::testCooperativeLevel() const { return hooks.state; }

Result Device::reset(PresentParameters* parameters) {
  if (!parameters || !parameters->deviceWindow) return kInvalidCall;
  if (hooks.state == kDeviceLost) return kDeviceLost;
  // The device's own bindings go with its state; resources the caller still holds in the
  // default pool make the reset fail.
  texture_.reset();
  stream_.reset();
  renderStates_.clear();
  if (*poolCount_ > 0) return kInvalidCall;
  if (parameters->backBufferWidth > kLargestSide || parameters->backBufferHeight > kLargestSide)
    return kInvalidCall;
  parameters_ = *parameters;
  makeBackBuffer();
  *parameters = parameters_;
  hooks.state = kOk;
  ++hooks.resets;
  return kOk;
}

Result Device::getSwapChain(uint32_t index, gfx::Ref<SwapChain>* chain) {
  if (!chain || index != 0) return kInvalidCall;
  *chain = gfx::Ref<SwapChain>::adopt(new SwapChain(this));
  return kOk;
}

Result Device::createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                             uint32_t format, uint32_t pool, gfx::Ref<Texture>* texture) {
  if (!texture || width == 0 || height == 0 || width > kLargestSide || height > kLargestSide ||
      levels != 1 || format != kFormatX8R8G8B8)
    return kInvalidCall;
  SurfaceDesc desc{format, usage, pool, width, height};
  auto level0 = gfx::Ref<Surface>::adopt(new Surface(desc, poolCount_));
  *texture = gfx::Ref<Texture>::adopt(new Texture(std::move(level0)));
  return kOk;
}

Result Device::createVertexBuffer(uint32_t length, uint32_t, uint32_t, uint32_t,
                                  gfx::Ref<VertexBuffer>* buffer) {
  if (!buffer || length == 0 || length > (1u << 20)) return kInvalidCall;
  *buffer = gfx::Ref<VertexBuffer>::adopt(new VertexBuffer(length, poolCount_));
  return kOk;
}

Result Device::createOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format,
                                           uint32_t pool, gfx::Ref<Surface>* surface) {
  if (!surface || width == 0 || height == 0 || width > kLargestSide || height > kLargestSide ||
      format != kFormatX8R8G8B8)
    return kInvalidCall;
  SurfaceDesc desc{format, 0, pool, width, height};
  *surface = gfx::Ref<Surface>::adopt(new Surface(desc, poolCount_));
  return kOk;
}

Result Device::colorFill(Surface* surface, const PixelRect* rect, uint32_t color) {
  if (!surface) return kInvalidCall;
  const PixelRect area = rect ? *rect : PixelRect(0, 0, surface->width_, surface->height_);
  if (!inside(area, surface->width_, surface->height_)) return kInvalidCall;
  fillPixels(surface->view(), area, color);
  ++hooks.colorFills;
  return kOk;
}

Result Device::stretchRect(Surface* source, const PixelRect* sourceRect, Surface* dest,
                           const PixelRect* destRect, uint32_t filter) {
  if (!source || !dest || source == dest) return kInvalidCall;
  const PixelRect from =
      sourceRect ? *sourceRect : PixelRect(0, 0, source->width_, source->height_);
  const PixelRect to = destRect ? *destRect : PixelRect(0, 0, dest->width_, dest->height_);
  if (!inside(from, source->width_, source->height_) || !inside(to, dest->width_, dest->height_))
    return kInvalidCall;
  if (filter == kFilterLinear)
    stretchBilinear(dest->view(), to, source->view(), from);
  else
    stretchNearest(dest->view(), to, source->view(), from);
  return kOk;
}

Result Device::setSamplerState(uint32_t sampler, uint32_t type, uint32_t value) {
  if (sampler != 0) return kInvalidCall;
  return setRenderState(0x10000 | type, value);  // kept beside the render states
}

Result Device::setRenderState(uint32_t state, uint32_t value) {
  for (auto& [name, stored] : renderStates_)
    if (name == state) {
      stored = value;
      return kOk;
    }
  renderStates_.emplace_back(state, value);
  return kOk;
}

Result Device::setTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
  if (stage != 0) return kInvalidCall;
  return setRenderState(0x20000 | type, value);
}

uint32_t Device::renderState(uint32_t state) const {
  for (const auto& [name, value] : renderStates_)
    if (name == state) return value;
  return 0;
}

Result Device::beginScene() {
  if (inScene_) return kInvalidCall;
  inScene_ = true;
  return kOk;
}

Result Device::endScene() {
  if (!inScene_) return kInvalidCall;
  inScene_ = false;
  return kOk;
}

Result Device::setTexture(uint32_t stage, Texture* texture) {
  if (stage != 0) return kInvalidCall;
  texture_ = gfx::Ref<Texture>::share(texture);
  return kOk;
}

Result Device::setStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                               uint32_t stride) {
  if (stream != 0 || offset != 0) return kInvalidCall;
  stream_ = gfx::Ref<VertexBuffer>::share(buffer);
  stride_ = stride;
  return kOk;
}

Result Device::setFVF(uint32_t fvf) {
  fvf_ = fvf;
  return kOk;
}

Result Device::drawPrimitive(uint32_t type, uint32_t start, uint32_t count) {
  constexpr uint32_t kQuadFvf = kFvfXyzRhw | kFvfDiffuse | kFvfTex1;
  if (!inScene_ || type != kTriangleFan || start != 0 || count != 2 || !stream_ || !texture_ ||
      stride_ != 28 || fvf_ != kQuadFvf || stream_->bytes().size() < 4 * 28)
    return kInvalidCall;
  // The quad's corners: screen positions (a half pixel before each pixel centre) and texture
  // coordinates.
  float minX = std::numeric_limits<float>::max(), minY = minX, maxX = -minX, maxY = -minX;
  float minU = minX, minV = minX, maxU = -minX, maxV = -minX;
  for (int i = 0; i < 4; ++i) {
    float v[7];
    std::memcpy(v, stream_->bytes().data() + i * 28, sizeof v);
    minX = std::min(minX, v[0]), maxX = std::max(maxX, v[0]);
    minY = std::min(minY, v[1]), maxY = std::max(maxY, v[1]);
    minU = std::min(minU, v[5]), maxU = std::max(maxU, v[5]);
    minV = std::min(minV, v[6]), maxV = std::max(maxV, v[6]);
  }
  auto pixel = [](float at) {
    return static_cast<int>(std::lround(std::clamp(at + 0.5f, -1e8f, 1e8f)));
  };
  Surface& texels = *texture_->level0_.get();
  const PixelRect to(pixel(minX), pixel(minY), pixel(maxX), pixel(maxY));
  auto texel = [](float at, int size) {
    return static_cast<int>(std::lround(std::clamp(at, 0.0f, 1.0f) * static_cast<float>(size)));
  };
  const PixelRect from(texel(minU, texels.width_), texel(minV, texels.height_),
                       texel(maxU, texels.width_), texel(maxV, texels.height_));
  const bool linear = renderState(0x10000 | kSamplerMagFilter) == kFilterLinear;
  if (linear)
    stretchBilinear(backBuffer_->view(), to, texels.view(), from);
  else
    stretchNearest(backBuffer_->view(), to, texels.view(), from);
  return kOk;
}

Result Device::present(const PixelRect* sourceRect, const PixelRect* destRect, DrawTarget* override,
                       const void*) {
  ++hooks.presents;
  if (inScene_) return kInvalidCall;
  if (hooks.state != kOk) return hooks.state == kDeviceNotReset ? kDeviceLost : hooks.state;
  if (hooks.failPresent) return kDriverInternalError;
  DrawTarget* window = override ? override : parameters_.deviceWindow;
  const PixelView pixels = window ? window->pixels() : PixelView{};
  if (pixels.empty()) return kInvalidCall;
  const PixelRect from =
      sourceRect ? *sourceRect : PixelRect(0, 0, backBuffer_->width_, backBuffer_->height_);
  const PixelRect to = destRect ? *destRect : PixelRect(0, 0, pixels.width, pixels.height);
  if (!inside(from, backBuffer_->width_, backBuffer_->height_)) return kInvalidCall;
  stretchBilinear(pixels, to, backBuffer_->view(), from, {0xFF000000u, false});
  return kOk;
}

// --- the Direct3D object --------------------------------------------------------------------

Direct3D9::Direct3D9() = default;
Direct3D9::~Direct3D9() = default;

gfx::Ref<Direct3D9> direct3DCreate9(uint32_t sdkVersion) {
  if (sdkVersion != kSdkVersion || hooks.refuseCreate) return {};
  return gfx::Ref<Direct3D9>::adopt(new Direct3D9());
}

Result Direct3D9::getAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) const {
  if (adapter != kDefaultAdapter || !mode) return kInvalidCall;
  *mode = DisplayMode{1920, 1080, 60, kFormatX8R8G8B8};
  return kOk;
}

Result Direct3D9::getDeviceCaps(uint32_t adapter, uint32_t type, Caps* caps) const {
  if (adapter != kDefaultAdapter || type != kDeviceHal || !caps) return kInvalidCall;
  caps->devCaps = hooks.hardwareTransformAndLight ? kDevCapsHwTransformAndLight : 0;
  return kOk;
}

Result Direct3D9::createDevice(uint32_t adapter, uint32_t type, DrawTarget* focusWindow,
                               uint32_t behaviour, PresentParameters* parameters,
                               gfx::Ref<Device>* device) {
  if (adapter != kDefaultAdapter || type != kDeviceHal || !parameters || !device)
    return kInvalidCall;
  if (!parameters->deviceWindow) parameters->deviceWindow = focusWindow;
  if (!parameters->deviceWindow || !parameters->windowed ||
      parameters->backBufferWidth > kLargestSide || parameters->backBufferHeight > kLargestSide)
    return kInvalidCall;
  if (hooks.state == kDeviceLost) return kDeviceLost;
  hooks.lastBehaviour = static_cast<int>(behaviour);
  *device = gfx::Ref<Device>::adopt(new Device(*parameters));
  *parameters = (*device)->parameters_;
  return kOk;
}

}  // namespace sentrava::platform::d3d9
