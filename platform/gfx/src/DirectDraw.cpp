#include "platform/DirectDraw.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace sentrava::platform::ddraw {
namespace {

TestHooks hooks;
bool surfacesLost = false;
constexpr uintptr_t kModule = 0xDD7;
constexpr uint32_t kLargestSide = 16384;

bool inside(const PixelRect& rect, uint32_t width, uint32_t height) {
  return !rect.empty() && rect.left >= 0 && rect.top >= 0 && rect.right <= int64_t{width} &&
         rect.bottom <= int64_t{height};
}

}  // namespace

TestHooks& testHooks() { return hooks; }
void loseSurfaces() { surfacesLost = true; }

// --- the library ----------------------------------------------------------------------------

Result createDirectDraw(const void* guid, DirectDraw** out, void* outer) {
  if (!out) return gfx::kInvalidArgument;
  *out = nullptr;
  if (guid || outer || hooks.refuseCreate) return gfx::kFail;
  *out = new (std::nothrow) DirectDraw();
  return *out ? kOk : gfx::kOutOfMemory;
}

uintptr_t loadLibrary(const char* name) {
  if (!name || std::strcmp(name, kLibraryName) != 0) return 0;
  ++hooks.loadedModules;
  return kModule;
}

CreateFunction getProcAddress(uintptr_t module, const char* name) {
  if (module != kModule || hooks.loadedModules <= 0 || !name ||
      std::strcmp(name, kCreateFunctionName) != 0)
    return nullptr;
  return &createDirectDraw;
}

bool freeLibrary(uintptr_t module) {
  if (module != kModule || hooks.loadedModules <= 0) return false;
  --hooks.loadedModules;
  return true;
}

// --- objects --------------------------------------------------------------------------------

DirectDraw::~DirectDraw() {
  if (seven_) seven_->release();
}

Result DirectDraw::queryInterface(uint32_t interfaceId, DirectDraw7** out) {
  if (!out) return gfx::kInvalidArgument;
  *out = nullptr;
  if (interfaceId != kInterface7) return gfx::kNoInterface;
  if (!seven_) seven_ = new (std::nothrow) DirectDraw7();
  if (!seven_) return gfx::kOutOfMemory;
  seven_->addRef();
  *out = seven_;
  return kOk;
}

DirectDraw7::DirectDraw7() { ++hooks.liveObjects; }
DirectDraw7::~DirectDraw7() { --hooks.liveObjects; }

Result DirectDraw7::setCooperativeLevel(DrawTarget* window, uint32_t flags) {
  if (!window || flags != kCooperativeNormal) return gfx::kInvalidArgument;
  window_ = window;
  return kOk;
}

Result DirectDraw7::testCooperativeLevel() const { return hooks.cooperativeLevel; }

Result DirectDraw7::restoreAllSurfaces() {
  if (hooks.restoreFails) return kWrongMode;
  surfacesLost = false;
  return kOk;
}

Result DirectDraw7::createSurface(const SurfaceDesc2& desc, gfx::Ref<Surface7>* surface,
                                  void* outer) {
  if (!surface || outer || desc.size != 124 || !(desc.flags & kDescCaps))
    return gfx::kInvalidArgument;
  if (desc.caps & kCapsPrimarySurface) {
    const PixelView screen = window_ ? window_->pixels() : PixelView{};
    if (screen.empty()) return gfx::kInvalidArgument;
    *surface = gfx::Ref<Surface7>::adopt(new Surface7(true, static_cast<uint32_t>(screen.width),
                                                      static_cast<uint32_t>(screen.height)));
    ++hooks.primariesCreated;
    return kOk;
  }
  if (!(desc.caps & kCapsOffscreenPlain) || !(desc.flags & kDescWidth) ||
      !(desc.flags & kDescHeight) || desc.width == 0 || desc.height == 0 ||
      desc.width > kLargestSide || desc.height > kLargestSide)
    return gfx::kInvalidArgument;
  *surface = gfx::Ref<Surface7>::adopt(new Surface7(false, desc.width, desc.height));
  return kOk;
}

Result DirectDraw7::createClipper(uint32_t flags, gfx::Ref<Clipper>* clipper, void* outer) {
  if (!clipper || flags != 0 || outer) return gfx::kInvalidArgument;
  *clipper = gfx::Ref<Clipper>::adopt(new Clipper());
  return kOk;
}

Result Clipper::setHWnd(uint32_t flags, DrawTarget* window) {
  if (flags != 0 || !window) return gfx::kInvalidArgument;
  window_ = window;
  return kOk;
}

Surface7::Surface7(bool primary, uint32_t width, uint32_t height)
    : primary_(primary),
      width_(width),
      height_(height),
      words_(primary ? 0 : static_cast<size_t>((width + 15) / 16 * 16) * height, 0u),
      pitchWords_(primary ? 0 : static_cast<int>((width + 15) / 16 * 16)) {
  ++hooks.liveSurfaces;
}

Surface7::~Surface7() { --hooks.liveSurfaces; }

PixelView Surface7::view() {
  if (!primary_)
    return {words_.data(), static_cast<int>(width_), static_cast<int>(height_), pitchWords_};
  DrawTarget* window = clipper_ ? clipper_->window() : nullptr;
  return window ? window->pixels() : PixelView{};
}

Result Surface7::getSurfaceDesc(SurfaceDesc2* desc) const {
  if (!desc || desc->size != 124) return gfx::kInvalidArgument;
  desc->flags = kDescCaps | kDescWidth | kDescHeight | (primary_ ? 0 : kDescPitch);
  desc->width = width_;
  desc->height = height_;
  desc->pitch = pitchWords_ * 4;
  desc->surface = nullptr;
  desc->caps = (primary_ ? kCapsPrimarySurface : kCapsOffscreenPlain) | kCapsVideoMemory;
  return kOk;
}

Result Surface7::lock(const PixelRect* rect, SurfaceDesc2* desc, uint32_t, void* event) {
  if (!desc || desc->size != 124 || event || rect) return gfx::kInvalidArgument;
  if (primary_) return gfx::kInvalidArgument;  // our back end never locks the screen
  if (surfacesLost) return kSurfaceLost;
  if (locked_) return kSurfaceBusy;
  getSurfaceDesc(desc);
  desc->surface = words_.data();
  locked_ = true;
  return kOk;
}

Result Surface7::unlock(const PixelRect*) {
  if (!locked_) return kNotLocked;
  locked_ = false;
  return kOk;
}

Result Surface7::setClipper(Clipper* clipper) {
  if (!primary_) return gfx::kInvalidArgument;
  clipper_ = gfx::Ref<Clipper>::share(clipper);
  return kOk;
}

Result Surface7::blt(const PixelRect* destRect, Surface7* source, const PixelRect* sourceRect,
                     uint32_t flags, const BltFx* effects) {
  if (surfacesLost) return kSurfaceLost;
  if (locked_) return kSurfaceBusy;
  const PixelView target = view();
  if (target.empty()) return primary_ ? kNoClipList : gfx::kInvalidArgument;
  const PixelRect to =
      destRect ? *destRect : PixelRect(0, 0, static_cast<int>(width_), static_cast<int>(height_));
  // The screen clips to the clipper's window; other surfaces take whole rectangles only.
  if (to.empty() || (!clipper_ && !inside(to, width_, height_))) return kInvalidRect;
  const uint32_t opaque = primary_ ? 0xFF000000u : 0;
  if (flags & kBltColorFill) {
    if (!effects || effects->size != 100) return gfx::kInvalidArgument;
    fillPixels(target, to, effects->fillColor | 0xFF000000u);  // RGB surfaces: no alpha
    ++hooks.colorFills;
    return kOk;
  }
  if (!source || source == this || source->primary_ || source->locked_)
    return gfx::kInvalidArgument;
  const PixelRect from = sourceRect ? *sourceRect
                                    : PixelRect(0, 0, static_cast<int>(source->width_),
                                                static_cast<int>(source->height_));
  if (!inside(from, source->width_, source->height_)) return kInvalidRect;
  stretchBilinear(target, to, source->view(), from, {opaque, false});
  return kOk;
}

}  // namespace sentrava::platform::ddraw
