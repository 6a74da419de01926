#pragma once
// The GDI stand-in: device contexts over a window's pixels, rectangle and region fills,
// StretchDIBits (nearest-neighbour at COLORONCOLOR, with the system's row orders and mirrored
// destinations) and DIB sections.
//
// A window is a platform::DrawTarget whose pixels() are its client area (premultiplied
// ARGB32). 32-bit BI_RGB pixels carry no alpha: what they draw is opaque.

#include "platform/DrawTarget.h"
#include "platform/Stretch.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sentrava::platform::gdi {

inline constexpr int kMapModeText = 1;                // MM_TEXT
inline constexpr int kStretchBlackOnWhite = 1;        // BLACKONWHITE
inline constexpr int kStretchColorOnColor = 3;        // COLORONCOLOR
inline constexpr int kStretchHalftone = 4;            // HALFTONE
inline constexpr uint32_t kCompressionRgb = 0;        // BI_RGB
inline constexpr uint32_t kBlackBrush = 0xFF000000u;  // the stock BLACK_BRUSH, as a pixel

// BITMAPINFOHEADER; a positive height is a bottom-up picture (its first row in memory is its
// bottom row), a negative one top-down. Rows are whole 32-bit words long.
struct BitmapInfoHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = kCompressionRgb;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
  uint32_t colorsUsed = 0, colorsImportant = 0;
};

// The drawing state between GetDC and ReleaseDC: the window it draws on and two modes.
class DeviceContext {
 public:
  explicit DeviceContext(DrawTarget* window) : window_(window) {}
  DrawTarget* window() const { return window_; }
  PixelView pixels() const { return window_ ? window_->pixels() : PixelView{}; }
  // Each returns the mode it replaces (0 for a context without a window).
  int setMapMode(int mode);
  int setStretchBltMode(int mode);
  int stretchBltMode() const { return stretchMode_; }

 private:
  DrawTarget* window_;
  int mapMode_ = kMapModeText;
  int stretchMode_ = kStretchBlackOnWhite;
};

DeviceContext getDC(DrawTarget* window);
int releaseDC(DrawTarget* window, DeviceContext& dc);

// Fills the rectangle (clipped to the window) with the brush's pixel; 0 without a window.
int fillRect(DeviceContext& dc, const PixelRect& rect, uint32_t brush);

// A region as disjoint rectangles.
struct GdiRegion {
  std::vector<PixelRect> rects;
};
inline constexpr int kRegionError = 0, kNullRegion = 1, kSimpleRegion = 2, kComplexRegion = 3;
// CombineRgn with RGN_DIFF of two rectangles: the parts of `a` outside `b`.
int combineRegionDifference(GdiRegion& out, const PixelRect& a, const PixelRect& b);
int fillRegion(DeviceContext& dc, const GdiRegion& region, uint32_t brush);

// StretchDIBits (DIB_RGB_COLORS, SRCCOPY) of a 32-bit BI_RGB picture: the source rectangle
// (its y counted from the picture's bottom row for a bottom-up picture, from its top row for
// a top-down one) drawn into the destination rectangle, which a negative height mirrors (a
// height of -h from y covers rows y - h + 1 .. y, the picture upside down; a negative width
// or source size is refused). The
// window's stretch mode picks the sampling: nearest at COLORONCOLOR and the others, bilinear
// at HALFTONE. Returns the picture rows drawn from, 0 for a picture it cannot read.
int stretchDIBits(DeviceContext& dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                  int ySrc, int srcWidth, int srcHeight, const void* bits,
                  const BitmapInfoHeader& header);

// A DIB section: a picture in memory that GDI and GDI+ draw from.
class DibSection {
 public:
  const BitmapInfoHeader& header() const { return header_; }
  uint32_t* bits() { return words_.data(); }
  const uint32_t* bits() const { return words_.data(); }
  int width() const { return header_.width; }
  int rows() const { return header_.height < 0 ? -header_.height : header_.height; }
  bool bottomUp() const { return header_.height > 0; }

 private:
  friend DibSection* createDIBSection(DeviceContext&, const BitmapInfoHeader&, void**);
  friend bool deleteObject(DibSection*);
  BitmapInfoHeader header_;
  std::vector<uint32_t> words_;
};
// CreateDIBSection (DIB_RGB_COLORS, no file mapping) of a 32-bit BI_RGB picture; null for
// another format or a size that is not positive; `bits` receives the picture's memory.
DibSection* createDIBSection(DeviceContext& dc, const BitmapInfoHeader& header, void** bits);
bool deleteObject(DibSection* bitmap);
void gdiFlush();

// Test hook: makes the next `count` DIB sections fail.
void failDibSections(int count);

}  // namespace sentrava::platform::gdi
