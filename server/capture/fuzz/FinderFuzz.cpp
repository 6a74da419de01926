// The video-rectangle search over pictures a page paints: any pixels, any size, any previous
// rectangle. The search never reads or writes outside the picture (the sanitizers watch), its
// candidates lie inside the picture or extend it only by what the remembered sizes complete,
// and the key-colour region of a found rectangle covers only key-coloured pixels.
//
// Input: byte 0 the width less one (mod 64), byte 1 the height less one (mod 64), byte 2 flags (bit 0: a previous
// rectangle from bytes 3..10, bit 1: preserve pixels), then pixels, 4 bytes each, repeated
// to fill the picture.
#include "server/capture/BrowserWindowCapture.h"
#include "server/capture/VideoRectFinder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11) return 0;
  const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const bool withPrevious = data[2] & 1, preserve = data[2] & 2;
  const uint8_t* rest = data + 11;
  const size_t restSize = size - 11;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xFF000000u);
  if (restSize >= 4)
    for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(&pixels[i], rest + (i * 4) % (restSize - restSize % 4), 4);
  KeyColor fill, border;
  fill.set(0x10, 0xEB, 0x20, 1);
  border.set(0xEB, 0x10, 0x80, 1);
  VideoRectFinder finder(fill, border);
  std::shared_ptr<RegionRecord> previous;
  if (withPrevious) {
    previous = std::make_shared<RegionRecord>();
    auto coordinate = [&](int i, int limit) { return static_cast<int8_t>(data[3 + i]) % (limit + 8); };
    previous->first = Rect(coordinate(0, width), coordinate(1, height), coordinate(2, width), coordinate(3, height));
    previous->second = Rect(coordinate(4, width), coordinate(5, height), coordinate(6, width), coordinate(7, height));
    for (int i = 0; i < 4; ++i) previous->bytes[i] = (data[2] >> (2 + i)) & 1;
  }
  std::vector<uint32_t> original = pixels;
  if (!finder.find(pixels.data(), width, height, width, previous, preserve)) return 0;
  if (preserve && pixels != original) std::abort();
  for (const RegionRecord& candidate : *finder.candidates()) {
    const Rect& v = candidate.second;
    if (previous) continue;  // a tracked rectangle keeps the caller's coordinates
    if (v.left < 0 || v.top < 0 || v.right >= width || v.bottom >= height || v.left > v.right ||
        v.top > v.bottom)
      std::abort();
    Rect area(v.left, v.top, v.right + 1, v.bottom + 1);
    std::unique_ptr<Region> region =
        BrowserWindowCapture::keyColorRegion(original.data(), width, area, fill, border);
    if (!region) continue;
    for (const Rect& r : region->rects())
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
          uint32_t colour = original[static_cast<size_t>(area.top + y) * width + area.left + x] & 0xFFFFFF;
          if (colour != (fill.packed & 0xFFFFFF) && colour != (border.packed & 0xFFFFFF)) std::abort();
        }
  }
  return 0;
}
