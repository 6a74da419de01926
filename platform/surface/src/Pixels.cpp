#include "platform/Pixels.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace sentrava::platform {
namespace {

// The part of a source of (w, h) placed at (x, y) that lies inside a target of (tw, th).
struct Clip {
  int targetX, targetY, sourceX, sourceY, width, height;
  bool empty() const { return width <= 0 || height <= 0; }
};

Clip clip(int tw, int th, int x, int y, int w, int h) {
  Clip c{};
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + w, tw);
  int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + h, th);
  if (right <= left || bottom <= top) return c;
  c.targetX = static_cast<int>(left);
  c.targetY = static_cast<int>(top);
  c.sourceX = static_cast<int>(left - x);
  c.sourceY = static_cast<int>(top - y);
  c.width = static_cast<int>(right - left);
  c.height = static_cast<int>(bottom - top);
  return c;
}

inline uint32_t scaled(uint32_t channel, uint32_t factor) { return (channel * factor + 127) / 255; }

inline uint32_t over(uint32_t s, uint32_t d) {
  uint32_t keep = 255 - (s >> 24);
  if (keep == 0) return s;
  uint32_t a = std::min<uint32_t>(255, (s >> 24) + scaled(d >> 24, keep));
  uint32_t r = std::min<uint32_t>(255, ((s >> 16) & 0xFF) + scaled((d >> 16) & 0xFF, keep));
  uint32_t g = std::min<uint32_t>(255, ((s >> 8) & 0xFF) + scaled((d >> 8) & 0xFF, keep));
  uint32_t b = std::min<uint32_t>(255, (s & 0xFF) + scaled(d & 0xFF, keep));
  return a << 24 | r << 16 | g << 8 | b;
}

}  // namespace

void blendOver(const PixelView& target, int x, int y, const ConstPixelView& source) {
  if (target.empty() || source.empty()) return;
  Clip c = clip(target.width, target.height, x, y, source.width, source.height);
  if (c.empty()) return;
  for (int row = 0; row < c.height; ++row) {
    uint32_t* d = target.pixels + static_cast<size_t>(c.targetY + row) * target.stride + c.targetX;
    const uint32_t* s = source.pixels + static_cast<size_t>(c.sourceY + row) * source.stride + c.sourceX;
    for (int i = 0; i < c.width; ++i) d[i] = over(s[i], d[i]);
  }
}

void copyPixels(const PixelView& target, int x, int y, const ConstPixelView& source) {
  if (target.empty() || source.empty()) return;
  Clip c = clip(target.width, target.height, x, y, source.width, source.height);
  if (c.empty()) return;
  auto rowOf = [&](int row) {
    return std::pair{target.pixels + static_cast<size_t>(c.targetY + row) * target.stride + c.targetX,
                     source.pixels + static_cast<size_t>(c.sourceY + row) * source.stride + c.sourceX};
  };
  // Overlapping rows of one picture moved down are copied from the bottom up.
  bool bottomUp = source.pixels == target.pixels && c.targetY > c.sourceY;
  for (int i = 0; i < c.height; ++i) {
    auto [d, s] = rowOf(bottomUp ? c.height - 1 - i : i);
    std::memmove(d, s, static_cast<size_t>(c.width) * 4);
  }
}

bool PixelTarget::alphaBlend(int x, int y, const ConstPixelView& source) {
  if (view_.empty()) return false;
  blendOver(view_, x, y, source);
  return true;
}

Canvas::Canvas(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(static_cast<size_t>(width_) * height_) {}

PixelView Canvas::view() { return {pixels_.data(), width_, height_, width_}; }
ConstPixelView Canvas::view() const { return {pixels_.data(), width_, height_, width_}; }

bool Canvas::alphaBlend(int x, int y, const ConstPixelView& source) {
  blendOver(view(), x, y, source);
  return true;
}

bool PngWindowSink::present(const ConstPixelView& picture, const Point* position) {
  if (position) position_ = *position;
  ++presented_;
  return writePng(path_, picture) == 0;
}

int writePng(const std::string& path, const ConstPixelView& picture) {
  if (picture.empty()) return EINVAL;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return errno;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 4);
  int result = EIO;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
      const uint32_t* p = picture.pixels + static_cast<size_t>(y) * picture.stride;
      for (int x = 0; x < picture.width; ++x) {
        uint32_t a = p[x] >> 24;
        auto plain = [a](uint32_t c) { return a == 0 ? 0u : std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        row[x * 4 + 0] = static_cast<uint8_t>(plain((p[x] >> 16) & 0xFF));
        row[x * 4 + 1] = static_cast<uint8_t>(plain((p[x] >> 8) & 0xFF));
        row[x * 4 + 2] = static_cast<uint8_t>(plain(p[x] & 0xFF));
        row[x * 4 + 3] = static_cast<uint8_t>(a);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    result = 0;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (std::fclose(file) != 0 && result == 0) result = errno;
  return result;
}

bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    uint32_t b = bytes[i * 4], g = bytes[i * 4 + 1], r = bytes[i * 4 + 2], a = bytes[i * 4 + 3];
    pixels[i] = a << 24 | scaled(r, a) << 16 | scaled(g, a) << 8 | scaled(b, a);
  }
  return true;
}

}  // namespace sentrava::platform
