// The overlay's bitmap is outside input (the overlay driver's PNG bytes): decode any bytes,
// then blend the result onto a small frame in each layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tsp/BitmapOverlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BitmapOverlay overlay;
  overlay.setLevel(size > 0 ? data[0] : 0);
  if (!overlay.setPng(data, size)) return 0;
  const BitmapOverlay::Image source = overlay.source();
  if (static_cast<size_t>(source.width) * source.height > 4096 * 4096) return 0;
  std::vector<uint8_t> frame(16 * 6 * 4, 0x80);
  overlay.blend(frame.data(), 16, 6, BitmapOverlay::Layout::Bgra);
  overlay.blend(frame.data(), 16, 6, BitmapOverlay::Layout::Yuy2);
  overlay.blend(frame.data(), 16, 6, BitmapOverlay::Layout::I420);
  overlay.blend(frame.data(), 6, 3, BitmapOverlay::Layout::I420);  // odd chroma rows
  return 0;
}
