#include "platform/GdiPlus.h"

#include "RecycledWords.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace sentrava::platform::gdiplus {

class Graphics {
 public:
  explicit Graphics(const gdi::DeviceContext& dc) : dc(dc) {}
  gdi::DeviceContext dc;
  InterpolationMode mode = kInterpolationBilinear;
};

class Image {
 public:
  int width = 0, height = 0;
  std::vector<uint32_t> words;  // top row first
};

namespace {

std::mutex lock;
TestHooks hooks;
gfx::RecycledWords& imageMemory() {
  static auto* memory = new gfx::RecycledWords();
  return *memory;
}
bool started = false;
uintptr_t nextToken = 1;

int roundedEdge(float value) {
  if (!(value > static_cast<float>(INT_MIN)) || !(value < static_cast<float>(INT_MAX)))
    return value > 0 ? INT_MAX : INT_MIN;  // also a NaN
  return static_cast<int>(std::lround(value));
}

}  // namespace

TestHooks& testHooks() { return hooks; }

bool running() {
  std::lock_guard guard(lock);
  return started;
}

Status startup(uintptr_t* token, const StartupInput& input) {
  if (!token || input.version != 1) return kInvalidParameter;
  std::lock_guard guard(lock);
  ++hooks.startups;
  started = true;
  *token = nextToken++;
  return kOk;
}

void shutdown(uintptr_t token) {
  std::lock_guard guard(lock);
  if (token == 0) return;
  ++hooks.shutdowns;
  started = false;
}

Status createFromHDC(gdi::DeviceContext& dc, Graphics** graphics) {
  if (!graphics) return kInvalidParameter;
  *graphics = nullptr;
  std::lock_guard guard(lock);
  if (!started) return kGdiplusNotInitialized;
  if (!dc.window()) return kInvalidParameter;
  *graphics = new (std::nothrow) Graphics(dc);
  if (!*graphics) return kOutOfMemory;
  ++hooks.liveGraphics;
  return kOk;
}

Status deleteGraphics(Graphics* graphics) {
  if (!graphics) return kInvalidParameter;
  delete graphics;
  std::lock_guard guard(lock);
  --hooks.liveGraphics;
  return kOk;
}

Status createBitmapFromHBITMAP(const gdi::DibSection* bitmap, const void*, Image** image) {
  if (!image) return kInvalidParameter;
  *image = nullptr;
  {
    std::lock_guard guard(lock);
    if (!started) return kGdiplusNotInitialized;
  }
  if (!bitmap) return kInvalidParameter;
  auto made = std::make_unique<Image>();
  made->width = bitmap->width();
  made->height = bitmap->rows();
  const size_t count = static_cast<size_t>(made->width) * made->height;
  made->words = imageMemory().take(count, false);  // every row is copied over
  if (made->words.size() != count) return kOutOfMemory;
  const size_t rowBytes = static_cast<size_t>(made->width) * 4;
  for (int y = 0; y < made->height; ++y) {
    const int memoryRow = bitmap->bottomUp() ? made->height - 1 - y : y;
    std::memcpy(made->words.data() + static_cast<size_t>(y) * made->width,
                bitmap->bits() + static_cast<size_t>(memoryRow) * made->width, rowBytes);
  }
  *image = made.release();
  std::lock_guard guard(lock);
  ++hooks.liveImages;
  return kOk;
}

Status disposeImage(Image* image) {
  if (!image) return kInvalidParameter;
  imageMemory().give(std::move(image->words));
  delete image;
  std::lock_guard guard(lock);
  --hooks.liveImages;
  return kOk;
}

Status getInterpolationMode(Graphics* graphics, InterpolationMode* mode) {
  if (!graphics || !mode) return kInvalidParameter;
  *mode = graphics->mode;
  return kOk;
}

Status setInterpolationMode(Graphics* graphics, InterpolationMode mode) {
  if (!graphics || mode < kInterpolationDefault || mode > kInterpolationHighQualityBicubic)
    return kInvalidParameter;
  if (hooks.failSetInterpolation) return kGenericError;
  graphics->mode = mode;
  return kOk;
}

Status drawImageRectRect(Graphics* graphics, Image* image, float destX, float destY,
                         float destWidth, float destHeight, float srcX, float srcY, float srcWidth,
                         float srcHeight, int unit) {
  if (!graphics || !image || unit != kUnitPixel) return kInvalidParameter;
  if (hooks.failDraw) return kGenericError;
  const PixelView window = graphics->dc.pixels();
  if (window.empty()) return kGenericError;
  const PixelRect to(roundedEdge(destX), roundedEdge(destY), roundedEdge(destX + destWidth),
                     roundedEdge(destY + destHeight));
  const PixelRect from(roundedEdge(srcX), roundedEdge(srcY), roundedEdge(srcX + srcWidth),
                       roundedEdge(srcY + srcHeight));
  const ConstPixelView picture(image->words.data(), image->width, image->height, image->width);
  const StretchOptions opaque{0xFF000000u, false};
  if (graphics->mode == kInterpolationNearestNeighbor)
    stretchNearest(window, to, picture, from, opaque);
  else
    stretchBilinear(window, to, picture, from, opaque);
  return kOk;
}

}  // namespace sentrava::platform::gdiplus
