#include "platform/Gdi.h"

#include "RecycledWords.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <utility>

namespace sentrava::platform::gdi {
namespace {

std::atomic<int> dibFailures{0};
gfx::RecycledWords& sectionMemory() {
  static auto* memory = new gfx::RecycledWords();
  return *memory;
}

// A 64-bit edge brought into the 32-bit range.
int edge(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

int DeviceContext::setMapMode(int mode) {
  if (!window_) return 0;
  return std::exchange(mapMode_, mode);
}

int DeviceContext::setStretchBltMode(int mode) {
  if (!window_) return 0;
  return std::exchange(stretchMode_, mode);
}

DeviceContext getDC(DrawTarget* window) { return DeviceContext(window); }

int releaseDC(DrawTarget* window, DeviceContext& dc) { return window && dc.window() == window; }

int fillRect(DeviceContext& dc, const PixelRect& rect, uint32_t brush) {
  const PixelView pixels = dc.pixels();
  if (pixels.empty()) return 0;
  fillPixels(pixels, rect, brush);
  return 1;
}

int combineRegionDifference(GdiRegion& out, const PixelRect& a, const PixelRect& b) {
  out.rects.clear();
  if (a.empty()) return kNullRegion;
  // The overlap of the two; without one, all of a.
  const PixelRect inner(std::max(a.left, b.left), std::max(a.top, b.top),
                        std::min(a.right, b.right), std::min(a.bottom, b.bottom));
  if (b.empty() || inner.empty()) {
    out.rects.push_back(a);
    return kSimpleRegion;
  }
  // Bands above and below the overlap, then what lies left and right of it.
  const PixelRect parts[] = {{a.left, a.top, a.right, inner.top},
                             {a.left, inner.bottom, a.right, a.bottom},
                             {a.left, inner.top, inner.left, inner.bottom},
                             {inner.right, inner.top, a.right, inner.bottom}};
  for (const PixelRect& part : parts)
    if (!part.empty()) out.rects.push_back(part);
  if (out.rects.empty()) return kNullRegion;
  return out.rects.size() == 1 ? kSimpleRegion : kComplexRegion;
}

int fillRegion(DeviceContext& dc, const GdiRegion& region, uint32_t brush) {
  if (dc.pixels().empty()) return 0;
  for (const PixelRect& rect : region.rects) fillRect(dc, rect, brush);
  return 1;
}

int stretchDIBits(DeviceContext& dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                  int ySrc, int srcWidth, int srcHeight, const void* bits,
                  const BitmapInfoHeader& header) {
  if (!bits || header.bitCount != 32 || header.compression != kCompressionRgb ||
      header.width <= 0 || header.height == 0 || header.height == INT_MIN)
    return 0;
  const PixelView window = dc.pixels();
  if (window.empty() || destWidth <= 0 || destHeight == 0 || srcWidth <= 0 || srcHeight <= 0)
    return 0;
  const int rows = header.height < 0 ? -header.height : header.height;
  const ConstPixelView memory(static_cast<const uint32_t*>(bits), header.width, rows, header.width);
  // The source rectangle in memory rows: a bottom-up picture counts its y from the bottom,
  // which is its first row in memory, and shows those rows in the reverse order.
  const PixelRect from(xSrc, ySrc, edge(int64_t{xSrc} + srcWidth), edge(int64_t{ySrc} + srcHeight));
  bool flip = header.height > 0;
  PixelRect to(xDest, yDest, edge(int64_t{xDest} + destWidth), edge(int64_t{yDest} + destHeight));
  if (destHeight < 0) {
    to.top = edge(int64_t{yDest} + destHeight + 1);
    to.bottom = edge(int64_t{yDest} + 1);
    flip = !flip;
  }
  const StretchOptions options{0xFF000000u, flip};
  if (dc.stretchBltMode() == kStretchHalftone)
    stretchBilinear(window, to, memory, from, options);
  else
    stretchNearest(window, to, memory, from, options);
  return srcHeight;
}

DibSection* createDIBSection(DeviceContext&, const BitmapInfoHeader& header, void** bits) {
  if (bits) *bits = nullptr;
  if (header.bitCount != 32 || header.compression != kCompressionRgb || header.width <= 0 ||
      header.height == 0 || header.height == INT_MIN)
    return nullptr;
  for (int left = dibFailures.load(); left > 0;)
    if (dibFailures.compare_exchange_weak(left, left - 1)) return nullptr;
  auto* section = new (std::nothrow) DibSection();
  if (!section) return nullptr;
  section->header_ = header;
  const size_t count = static_cast<size_t>(header.width) * section->rows();
  section->words_ = sectionMemory().take(count, true);
  if (section->words_.size() != count) {
    delete section;
    return nullptr;
  }
  if (bits) *bits = section->words_.data();
  return section;
}

bool deleteObject(DibSection* bitmap) {
  if (!bitmap) return false;
  sectionMemory().give(std::move(bitmap->words_));
  delete bitmap;
  return true;
}

void gdiFlush() {}

void failDibSections(int count) { dibFailures.store(count); }

}  // namespace sentrava::platform::gdi
