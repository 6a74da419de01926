#pragma once
// The DirectDraw 7 stand-in: its library (loaded, looked up and freed by name), the DirectDraw
// object with the cooperative level, surfaces, clippers, Lock, colour fills and stretching
// blits (linear filtering). The primary surface is the screen of the window that the clipper
// names: a blit to it lands in that window's pixels, clipped to them; its size is the
// window's when it was made. Surfaces are 32-bit RGB whose fourth byte is ignored: what
// reaches the window is opaque.
//
// What a real display does on its own (losing surfaces, a failed restore, another
// cooperative level) comes from the test hooks.

#include "platform/DrawTarget.h"
#include "platform/GfxObject.h"
#include "platform/Stretch.h"

#include <cstdint>
#include <vector>

namespace sentrava::platform::ddraw {

using gfx::Result;
inline constexpr Result kOk = gfx::kOk;
inline constexpr Result kSurfaceLost = static_cast<Result>(0x887601C2u);
inline constexpr Result kWrongMode = static_cast<Result>(0x8876024Bu);
inline constexpr Result kInvalidRect = static_cast<Result>(0x88760096u);
inline constexpr Result kNoClipList = static_cast<Result>(0x887600CDu);
inline constexpr Result kSurfaceBusy = static_cast<Result>(0x887601AEu);
inline constexpr Result kNotLocked = static_cast<Result>(0x887602B2u);

// The library and its creation function, as the system's loader finds them.
inline constexpr const char* kLibraryName = "libsentrava-ddraw.so";
inline constexpr const char* kCreateFunctionName = "createDirectDraw";

inline constexpr uint32_t kCooperativeNormal = 0x8;
inline constexpr uint32_t kDescCaps = 0x1, kDescHeight = 0x2, kDescWidth = 0x4, kDescPitch = 0x8;
inline constexpr uint32_t kCapsOffscreenPlain = 0x40, kCapsPrimarySurface = 0x200,
                          kCapsVideoMemory = 0x4000;
inline constexpr uint32_t kBltAsync = 0x200, kBltColorFill = 0x400, kBltWait = 0x1000000;
inline constexpr uint32_t kLockWait = 0x1, kLockWriteOnly = 0x20;

struct SurfaceDesc2 {
  uint32_t size = 124;
  uint32_t flags = 0;
  uint32_t height = 0, width = 0;
  int32_t pitch = 0;  // bytes
  void* surface = nullptr;
  uint32_t caps = 0;
};
struct BltFx {
  uint32_t size = 100;
  uint32_t fillColor = 0;
};

class DirectDraw7;

class Clipper : public gfx::Counted {
 public:
  Result setHWnd(uint32_t flags, DrawTarget* window);
  DrawTarget* window() const { return window_; }

 private:
  friend class DirectDraw7;
  Clipper() = default;
  DrawTarget* window_ = nullptr;
};

class Surface7 : public gfx::Counted {
 public:
  Result getSurfaceDesc(SurfaceDesc2* desc) const;
  Result lock(const PixelRect* rect, SurfaceDesc2* desc, uint32_t flags, void* event);
  Result unlock(const PixelRect* rect);
  // Blits the source's rectangle (null: all) to the destination rectangle (null: all), or with
  // kBltColorFill fills it with the effects' colour.
  Result blt(const PixelRect* destRect, Surface7* source, const PixelRect* sourceRect,
             uint32_t flags, const BltFx* effects);
  Result setClipper(Clipper* clipper);
  bool isPrimary() const { return primary_; }

 private:
  friend class DirectDraw7;
  Surface7(bool primary, uint32_t width, uint32_t height);
  ~Surface7() override;
  PixelView view();  // the memory of an offscreen surface, the window's pixels of the primary

  bool primary_;
  uint32_t width_, height_;
  std::vector<uint32_t> words_;  // offscreen surfaces
  int pitchWords_;
  bool locked_ = false;
  gfx::Ref<Clipper> clipper_;
};

class DirectDraw7 : public gfx::Counted {
 public:
  Result setCooperativeLevel(DrawTarget* window, uint32_t flags);
  Result createSurface(const SurfaceDesc2& desc, gfx::Ref<Surface7>* surface, void* outer);
  Result createClipper(uint32_t flags, gfx::Ref<Clipper>* clipper, void* outer);
  Result restoreAllSurfaces();
  Result testCooperativeLevel() const;

 private:
  friend class DirectDraw;
  DirectDraw7();
  ~DirectDraw7() override;
  DrawTarget* window_ = nullptr;
};

// The object the creation function makes; asked for the version 7 interface.
class DirectDraw : public gfx::Counted {
 public:
  static constexpr uint32_t kInterface7 = 7;  // IID_IDirectDraw7
  Result queryInterface(uint32_t interfaceId, DirectDraw7** out);

 private:
  friend Result createDirectDraw(const void*, DirectDraw**, void*);
  DirectDraw() = default;
  ~DirectDraw() override;
  DirectDraw7* seven_ = nullptr;  // made by the first query, with one reference of ours
};

using CreateFunction = Result (*)(const void* guid, DirectDraw** out, void* outer);

// LoadLibraryA, GetProcAddress and FreeLibrary of the library: a module handle (0 for a name
// that is not the library), its function (null for another name).
uintptr_t loadLibrary(const char* name);
CreateFunction getProcAddress(uintptr_t module, const char* name);
bool freeLibrary(uintptr_t module);

// Test hooks.
struct TestHooks {
  int loadedModules = 0;  // loads not yet freed
  int liveObjects = 0;    // DirectDraw7 objects alive
  int liveSurfaces = 0;
  int primariesCreated = 0;
  int colorFills = 0;
  Result cooperativeLevel = kOk;  // what TestCooperativeLevel answers
  bool restoreFails = false;
  bool refuseCreate = false;
};
TestHooks& testHooks();
// Every surface made so far reports kSurfaceLost until RestoreAllSurfaces.
void loseSurfaces();

}  // namespace sentrava::platform::ddraw
