#pragma once
// Premultiplied ARGB32 pictures in memory and the composition the layered surfaces use:
// one 32-bit word per pixel, alpha in bits 24-31, red 16-23, green 8-15, blue 0-7, every
// colour already multiplied by its alpha. Rows run from the top; `stride` counts pixels.

#include <cstdint>

namespace sentrava::platform {

struct PixelView {
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

struct ConstPixelView {
  const uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  ConstPixelView() = default;
  ConstPixelView(const uint32_t* p, int w, int h, int s)
      : pixels(p), width(w), height(h), stride(s) {}
  ConstPixelView(const PixelView& v)
      : pixels(v.pixels), width(v.width), height(v.height), stride(v.stride) {}
  bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

struct Point {
  int x = 0;
  int y = 0;
};

// Source-over composition of `source` placed at (x, y) of `target`, with a constant alpha
// of 255 and the source's own alpha: every channel becomes s + d × (255 − source alpha) / 255,
// rounded to nearest. Parts outside the target are left out.
void blendOver(const PixelView& target, int x, int y, const ConstPixelView& source);
// Copies `source` unchanged to (x, y) of `target`, clipped the same way. The two may overlap.
void copyPixels(const PixelView& target, int x, int y, const ConstPixelView& source);

}  // namespace sentrava::platform
