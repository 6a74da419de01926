#pragma once
// The GDI+ stand-in: the library's start and stop, graphics on a device context, images made
// from DIB sections, and DrawImageRectRect with a filtered (bilinear) stretch at the
// high-quality interpolation modes and nearest-neighbour sampling at the others.
//
// Images made from a 32-bit BI_RGB DIB section carry no alpha: what they draw is opaque.

#include "platform/Gdi.h"

#include <cstdint>
#include <vector>

namespace sentrava::platform::gdiplus {

enum Status : int {
  kOk = 0,
  kGenericError = 1,
  kInvalidParameter = 2,
  kOutOfMemory = 3,
  kGdiplusNotInitialized = 18,
};

enum InterpolationMode : int {
  kInterpolationDefault = 0,
  kInterpolationLowQuality = 1,
  kInterpolationHighQuality = 2,
  kInterpolationBilinear = 3,
  kInterpolationBicubic = 4,
  kInterpolationNearestNeighbor = 5,
  kInterpolationHighQualityBilinear = 6,
  kInterpolationHighQualityBicubic = 7,
};

inline constexpr int kUnitPixel = 2;

struct StartupInput {
  uint32_t version = 1;
  void* debugCallback = nullptr;
  bool suppressBackgroundThread = false;
  bool suppressExternalCodecs = false;
};

// GdiplusStartup: a token for the matching shutdown. GdiplusShutdown ends the library.
Status startup(uintptr_t* token, const StartupInput& input);
void shutdown(uintptr_t token);

class Graphics;
class Image;

Status createFromHDC(gdi::DeviceContext& dc, Graphics** graphics);
Status deleteGraphics(Graphics* graphics);
// GdipCreateBitmapFromHBITMAP (no palette): an image holding a copy of the section's picture.
Status createBitmapFromHBITMAP(const gdi::DibSection* bitmap, const void* palette, Image** image);
Status disposeImage(Image* image);
Status getInterpolationMode(Graphics* graphics, InterpolationMode* mode);
Status setInterpolationMode(Graphics* graphics, InterpolationMode mode);
// GdipDrawImageRectRect (no attributes, no abort callback): the image's source rectangle
// into the destination rectangle, in pixels (kUnitPixel; edges rounded to whole pixels).
Status drawImageRectRect(Graphics* graphics, Image* image, float destX, float destY,
                         float destWidth, float destHeight, float srcX, float srcY, float srcWidth,
                         float srcHeight, int unit);

// Test hooks: the starts and stops so far, whether the library runs, and calls made to fail.
struct TestHooks {
  int startups = 0;
  int shutdowns = 0;
  int liveGraphics = 0;
  int liveImages = 0;
  bool failSetInterpolation = false;
  bool failDraw = false;
};
TestHooks& testHooks();
bool running();

}  // namespace sentrava::platform::gdiplus
