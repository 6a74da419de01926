#include "platform/GdiPlus.h"
#include "server/overlay/DrawingBackends.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace gdi = sentrava::platform::gdi;
namespace gdiplus = sentrava::platform::gdiplus;
namespace sp = sentrava::platform;

namespace renderer {
namespace {

std::recursive_mutex& gdiPlusLock() {
  static auto* lock = new std::recursive_mutex();
  return *lock;
}
int gdiPlusUses = 0;
uintptr_t gdiPlusToken = 0;

gdi::BitmapInfoHeader rgbHeader(int width, int height, int bitCount) {
  gdi::BitmapInfoHeader header;
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bitCount = static_cast<uint16_t>(bitCount);
  header.compression = gdi::kCompressionRgb;
  return header;
}

// Sets the two modes the back ends draw with and restores the window's on the way out.
class DrawingContext {
 public:
  explicit DrawingContext(sp::DrawTarget* window) : window_(window), dc_(gdi::getDC(window)) {
    mapMode_ = dc_.setMapMode(gdi::kMapModeText);
    stretchMode_ = dc_.setStretchBltMode(gdi::kStretchColorOnColor);
  }
  ~DrawingContext() {
    dc_.setMapMode(mapMode_);
    dc_.setStretchBltMode(stretchMode_);
    gdi::releaseDC(window_, dc_);
  }
  gdi::DeviceContext& dc() { return dc_; }

 private:
  sp::DrawTarget* window_;
  gdi::DeviceContext dc_;
  int mapMode_, stretchMode_;
};

}  // namespace

// --- GDI ------------------------------------------------------------------------------------

int GdiBackend::draw(sp::DrawTarget* window, const Rect&, const Rect& targetRect,
                     const DrawRect& sourceRect, const DrawRect& destRect,
                     const LayerFrame& picture) {
  timingValid_ = true;
  DrawingContext context(window);
  // The picture as a bottom-up DIB of its rows in place, a row being its row length: drawn
  // with a negative height from the destination's last row, it comes out upright. Rows that
  // are not whole words cannot be a DIB's: they are copied into one first.
  const uint32_t rowBytes = picture.rowBytes();
  const void* bits = picture.pixels;
  int dibWidth = static_cast<int>(rowBytes / 4);
  if (rowBytes % 4 != 0 || reinterpret_cast<uintptr_t>(bits) % 4 != 0) {
    aligned_.resize(size_t(picture.width) * size_t(picture.height));
    copyRows(picture, reinterpret_cast<uint8_t*>(aligned_.data()), int64_t{picture.width} * 4);
    bits = aligned_.data();
    dibWidth = picture.width;
  }
  const Rect to = placedIn(targetRect, destRect);
  gdi::stretchDIBits(context.dc(), to.left, saturate32(int64_t{to.bottom} - 1), destRect.width,
                     -destRect.height, sourceRect.x, sourceRect.y, sourceRect.width,
                     sourceRect.height, bits, rgbHeader(dibWidth, picture.height, 32));
  lastSource_ = sourceRect;
  lastDest_ = destRect;
  return 0;  // what StretchDIBits answers is not looked at
}

// --- GDI+ -----------------------------------------------------------------------------------

void acquireGdiPlus() {
  std::lock_guard lock(gdiPlusLock());
  if (gdiPlusUses <= 0) gdiplus::startup(&gdiPlusToken, gdiplus::StartupInput{});
  ++gdiPlusUses;
}

void releaseGdiPlus() {
  std::lock_guard lock(gdiPlusLock());
  if (gdiPlusUses-- <= 1) {
    gdiplus::shutdown(gdiPlusToken);
    gdiPlusToken = 0;
  }
}

gdi::DibSection* createDibFromPixels(gdi::DeviceContext& dc, int width, int height, int bitCount,
                                     const uint8_t* pixels, bool reverseRows, uint32_t rowBytes) {
  if (width <= 0 || height <= 0 || bitCount != 32 || !pixels) return nullptr;
  void* bits = nullptr;
  gdi::DibSection* bitmap = gdi::createDIBSection(dc, rgbHeader(width, height, bitCount), &bits);
  if (!bitmap) return nullptr;
  gdi::gdiFlush();
  const size_t sectionRow = size_t(width) * size_t(bitCount / 8);
  const size_t bytes = std::min<size_t>(rowBytes, sectionRow);
  for (int row = 0; row < height; ++row) {
    const int from = reverseRows ? height - 1 - row : row;
    std::memcpy(static_cast<uint8_t*>(bits) + size_t(row) * sectionRow,
                pixels + size_t(from) * rowBytes, bytes);
  }
  return bitmap;
}

int drawBitmapScaled(gdi::DeviceContext& dc, int destX, int destY, int destWidth, int destHeight,
                     const gdi::DibSection* bitmap, int srcX, int srcY, int srcWidth,
                     int srcHeight) {
  gdiplus::Graphics* graphics = nullptr;
  if (gdiplus::createFromHDC(dc, &graphics) != gdiplus::kOk) return 1;
  gdiplus::Image* image = nullptr;
  int result = 1;
  if (gdiplus::createBitmapFromHBITMAP(bitmap, nullptr, &image) == gdiplus::kOk) {
    gdiplus::InterpolationMode previous = gdiplus::kInterpolationDefault;
    gdiplus::getInterpolationMode(graphics, &previous);
    if (gdiplus::setInterpolationMode(graphics, gdiplus::kInterpolationHighQuality) ==
            gdiplus::kOk &&
        gdiplus::drawImageRectRect(graphics, image, float(destX), float(destY), float(destWidth),
                                   float(destHeight), float(srcX), float(srcY), float(srcWidth),
                                   float(srcHeight), gdiplus::kUnitPixel) == gdiplus::kOk) {
      gdiplus::setInterpolationMode(graphics, previous);
      result = 0;
    }
    gdiplus::disposeImage(image);
  }
  gdiplus::deleteGraphics(graphics);
  return result;
}

GdiPlusBackend::GdiPlusBackend(sp::MonotonicClock& clock) : DrawingBackend(clock) {
  acquireGdiPlus();
}

GdiPlusBackend::~GdiPlusBackend() { releaseGdiPlus(); }

int GdiPlusBackend::draw(sp::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
                         const DrawRect& sourceRect, const DrawRect& destRect,
                         const LayerFrame& picture) {
  if (widthOf(windowRect) > kWidestWindow) return 1;  // nothing drawn, the context untouched
  timingValid_ = true;
  DrawingContext context(window);
  gdi::DibSection* bitmap = createDibFromPixels(context.dc(), picture.width, picture.height, 32,
                                                picture.pixels, true, picture.rowBytes());
  const Rect to = placedIn(targetRect, destRect);
  const int result = bitmap ? drawBitmapScaled(context.dc(), to.left, to.top, destRect.width,
                                               destRect.height, bitmap, sourceRect.x, sourceRect.y,
                                               sourceRect.width, sourceRect.height)
                            : 1;
  gdi::deleteObject(bitmap);
  lastSource_ = sourceRect;
  lastDest_ = destRect;
  return result;
}

}  // namespace renderer
