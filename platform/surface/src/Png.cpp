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
