#pragma once
// Premultiplied ARGB32 pictures in memory and the composition the layered surfaces use:
// one 32-bit word per pixel, alpha in bits 24-31, red 16-23, green 8-15, blue 0-7, every
// colour already multiplied by its alpha. Rows run from the top; `stride` counts pixels.

#include <cstdint>
#include <string>
#include <vector>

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

// Where a surface can be drawn (what a device context is to the system's drawing).
class DrawTarget {
 public:
  virtual ~DrawTarget() = default;
  // Composes `source` over the target at (x, y); false when the target cannot draw.
  virtual bool alphaBlend(int x, int y, const ConstPixelView& source) = 0;
};

// A target over pixels somebody else owns.
class PixelTarget : public DrawTarget {
 public:
  PixelTarget() = default;
  explicit PixelTarget(const PixelView& view) : view_(view) {}
  void reset(const PixelView& view) { view_ = view; }
  const PixelView& view() const { return view_; }
  bool alphaBlend(int x, int y, const ConstPixelView& source) override;

 private:
  PixelView view_;
};

// A target that owns its pixels (transparent at first), for instance a screen stand-in.
class Canvas : public DrawTarget {
 public:
  Canvas(int width, int height);
  PixelView view();
  ConstPixelView view() const;
  uint32_t at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  bool alphaBlend(int x, int y, const ConstPixelView& source) override;

 private:
  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
};

// Where a layered window's content goes: the picture with per-pixel alpha and, when given,
// the window's new position.
class LayeredWindowSink {
 public:
  virtual ~LayeredWindowSink() = default;
  virtual bool present(const ConstPixelView& picture, const Point* position) = 0;
};

// Shows nothing; for processes without a display.
class NullWindowSink : public LayeredWindowSink {
 public:
  bool present(const ConstPixelView&, const Point*) override { return true; }
};

// Writes every picture it is given to one PNG file (replacing the previous one) and keeps
// the last position; for tests and for looking at what a window would show.
class PngWindowSink : public LayeredWindowSink {
 public:
  explicit PngWindowSink(std::string path) : path_(std::move(path)) {}
  bool present(const ConstPixelView& picture, const Point* position) override;
  int presented() const { return presented_; }
  const Point& lastPosition() const { return position_; }

 private:
  std::string path_;
  int presented_ = 0;
  Point position_;
};

// Writes the picture as an 8-bit RGBA PNG, colours divided back by their alpha. Returns 0,
// or an errno value when the file cannot be written.
int writePng(const std::string& path, const ConstPixelView& picture);
// Reads an RGBA (or RGB) PNG back into premultiplied pixels; false when it cannot.
bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height);

}  // namespace sentrava::platform
