#include "server/overlay/DrawingBackends.h"

namespace dd = sentrava::platform::ddraw;
namespace sp = sentrava::platform;
using sentrava::platform::gfx::failed;
using sentrava::platform::gfx::Ref;

namespace renderer {
namespace {

// What every DirectDraw back end of the process shares, under one lock.
struct Shared {
  std::recursive_mutex lock;
  uintptr_t module = 0;
  dd::CreateFunction create = nullptr;
  int backends = 0;
  Ref<dd::DirectDraw7> directDraw;
  Ref<dd::Surface7> primary;
  Ref<dd::Clipper> clipper;
  // The window the object's cooperative level and the primary surface are for: the
  // controller's canvas is made again at every size change, and the old one is gone.
  sp::DrawTarget* window = nullptr;
  bool lost = false;
};
Shared& shared() {
  static auto* instance = new Shared();  // used until the process ends
  return *instance;
}

sp::PixelRect edgesOf(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

DirectDrawBackend::DirectDrawBackend(sp::MonotonicClock& clock) : DrawingBackend(clock) {
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  if (s.module == 0) s.module = dd::loadLibrary(dd::kLibraryName);
  if (!s.create && s.module != 0) s.create = dd::getProcAddress(s.module, dd::kCreateFunctionName);
  ++s.backends;
}

DirectDrawBackend::~DirectDrawBackend() {
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  --s.backends;
  offscreen_.reset();
  if (s.backends <= 0) {
    s.primary.reset();
    s.clipper.reset();
    s.directDraw.reset();
  }
  if (s.backends < 1) {
    s.create = nullptr;
    if (s.module != 0) dd::freeLibrary(s.module);
    s.module = 0;  // a later back end loads it again
  }
}

int DirectDrawBackend::draw(sp::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
                            const DrawRect& sourceRect, const DrawRect& destRect,
                            const LayerFrame& picture) {
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  const uint32_t w = static_cast<uint32_t>(widthOf(windowRect));
  const uint32_t h = static_cast<uint32_t>(heightOf(windowRect));
  timingValid_ = true;
  if (!s.directDraw) {
    timingValid_ = false;
    dd::DirectDraw* made = nullptr;
    if (!s.create || failed(s.create(nullptr, &made, nullptr)) || !made) return 1;
    dd::DirectDraw7* seven = nullptr;
    const dd::Result asked = made->queryInterface(dd::DirectDraw::kInterface7, &seven);
    made->release();
    if (failed(asked) || !seven) return 1;
    s.directDraw = Ref<dd::DirectDraw7>::adopt(seven);
    s.window = nullptr;
  }
  if (s.window != window) {
    timingValid_ = false;
    s.primary.reset();
    s.clipper.reset();
    s.window = nullptr;
    if (failed(s.directDraw->setCooperativeLevel(window, dd::kCooperativeNormal))) return 1;
    s.window = window;
  }
  if (s.primary) {
    dd::SurfaceDesc2 desc;
    s.primary->getSurfaceDesc(&desc);
    if (desc.width != w || desc.height != h) s.primary.reset();
  }
  if (!s.primary) {
    timingValid_ = false;
    dd::SurfaceDesc2 desc;
    desc.flags = dd::kDescCaps;
    desc.caps = dd::kCapsPrimarySurface | dd::kCapsVideoMemory;
    if (failed(s.directDraw->createSurface(desc, &s.primary, nullptr))) return 1;
    s.clipper.reset();
    if (failed(s.directDraw->createClipper(0, &s.clipper, nullptr)) ||
        failed(s.clipper->setHWnd(0, window)) || failed(s.primary->setClipper(s.clipper.get())))
      return 1;
  }
  const Rect destination = placedIn(targetRect, destRect);
  const DrawRect placed{destination.left, destination.top, destRect.width, destRect.height};
  const sp::PixelRect to = edgesOf(destination);
  const sp::PixelRect from(sourceRect.x, sourceRect.y,
                           saturate32(int64_t{sourceRect.x} + sourceRect.width),
                           saturate32(int64_t{sourceRect.y} + sourceRect.height));
  if (!liesInside(lastDest_, placed)) {
    // The whole target, so that nothing of a larger or moved picture stays beside the new one
    // (filling only the new place, which the blit covers anyway, left it there).
    const dd::BltFx black;
    const sp::PixelRect target = edgesOf(targetRect);
    s.primary->blt(&target, nullptr, nullptr, dd::kBltAsync | dd::kBltColorFill, &black);
    timingValid_ = false;
  }
  if (offscreen_) {
    dd::SurfaceDesc2 desc;
    offscreen_->getSurfaceDesc(&desc);
    if (desc.width != uint32_t(picture.width) || desc.height != uint32_t(picture.height))
      offscreen_.reset();
  }
  if (!offscreen_) {
    timingValid_ = false;
    dd::SurfaceDesc2 desc;
    desc.flags = dd::kDescCaps | dd::kDescHeight | dd::kDescWidth;
    desc.height = uint32_t(picture.height);
    desc.width = uint32_t(picture.width);
    desc.caps = dd::kCapsOffscreenPlain | dd::kCapsVideoMemory;
    if (failed(s.directDraw->createSurface(desc, &offscreen_, nullptr))) return 1;
  }
  dd::SurfaceDesc2 locked;
  dd::Result result =
      offscreen_->lock(nullptr, &locked, dd::kLockWait | dd::kLockWriteOnly, nullptr);
  if (result == dd::kSurfaceLost) {
    s.directDraw->restoreAllSurfaces();
    result = offscreen_->lock(nullptr, &locked, dd::kLockWait | dd::kLockWriteOnly, nullptr);
  }
  if (failed(result)) return 1;
  copyRows(picture, static_cast<uint8_t*>(locked.surface), locked.pitch);
  if (failed(offscreen_->unlock(nullptr))) return 1;
  if (failed(s.primary->blt(&to, offscreen_.get(), &from, dd::kBltAsync, nullptr))) return 1;
  lastSource_ = sourceRect;
  lastDest_ = placed;
  return 0;
}

bool DirectDrawBackend::isUsable(bool) {
  const bool available = baseUsable();
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  if (s.directDraw) {
    if (s.directDraw->testCooperativeLevel() != dd::kOk) {
      s.lost = true;
      return false;
    }
    if (s.lost) {
      if (failed(s.directDraw->restoreAllSurfaces())) {
        ban(10.0, true);
        s.lost = false;
        return false;
      }
      s.lost = false;
    }
  }
  return available;
}

}  // namespace renderer
