#include "platform/Png.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace sentrava::platform {

namespace {
// A channel times factor / 255, rounded to nearest.
inline uint32_t scaled(uint32_t channel, uint32_t factor) { return (channel * factor + 127) / 255; }
}  // namespace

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
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
      const uint32_t* p = picture.pixels + static_cast<size_t>(y) * picture.stride;
      for (int x = 0; x < picture.width; ++x) {
        uint32_t a = p[x] >> 24;
        auto plain = [a](uint32_t c) {
          return a == 0 ? 0u : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
        };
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

namespace {

// Decodes the begun image straight into the words (B, G, R, A bytes), then multiplies the
// colours by their alpha in place; opaque and clear pixels, most of a page, are left as read.
bool finishRead(png_image& image, std::vector<uint32_t>& pixels, int& width, int& height) {
  if (image.width == 0 || image.height == 0 || image.width > 32767 || image.height > 32767) {
    png_image_free(&image);  // no surface takes a side above 32767
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> words(static_cast<size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, words.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  for (uint32_t& word : words) {
    uint32_t a = word >> 24;
    if (a == 255) continue;
    if (a == 0) {
      word = 0;
      continue;
    }
    word = a << 24 | scaled((word >> 16) & 0xFF, a) << 16 | scaled((word >> 8) & 0xFF, a) << 8 |
           scaled(word & 0xFF, a);
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  pixels.swap(words);
  return true;
}

}  // namespace

bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  return finishRead(image, pixels, width, height);
}

bool readPng(const uint8_t* data, size_t size, std::vector<uint32_t>& pixels, int& width,
             int& height) {
  if (!data || size == 0) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  return finishRead(image, pixels, width, height);
}

}  // namespace sentrava::platform
