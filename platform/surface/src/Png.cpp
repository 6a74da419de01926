#include "platform/Png.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <png.h>

namespace sentrava::platform {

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

constexpr png_uint_32 kLargestSide = 32767;    // no surface takes a longer side
// Nor more pixels than this (8192 x 8192, 256 MiB of words): a damaged or hostile header
// claims up to 32767 x 32767, which would be 4 GiB before a single row is read.
constexpr uint64_t kLargestArea = uint64_t{1} << 26;

bool acceptableSize(png_uint_32 width, png_uint_32 height) {
  return width != 0 && height != 0 && width <= kLargestSide && height <= kLargestSide &&
         static_cast<uint64_t>(width) * height <= kLargestArea;
}
constexpr png_fixed_point kSrgbGamma = 45455;  // the gAMA value of sRGB, 1 / 2.2

// Multiplies the colours of `count` words (B, G, R, A bytes) by their alpha in place, each
// c x a / 255 rounded to nearest ((t + (t >> 8)) >> 8 of t = c x a + 128, exact for bytes):
// red and blue side by side in the halves of one word, then green, without a branch, so
// pages of mixed clear, translucent and opaque areas cost the same.
void premultiply(uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t word = words[i], a = word >> 24;
    uint32_t rb = (word & 0x00FF00FFu) * a + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t g = ((word >> 8) & 0xFFu) * a + 0x80u;
    g = (g + (g >> 8)) & 0xFF00u;
    words[i] = (word & 0xFF000000u) | rb | g;
  }
}

struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void readInput(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (n > in->size - in->at) png_error(png, "the picture ends early");
  std::memcpy(out, in->data + in->at, n);
  in->at += n;
}

[[noreturn]] void failRead(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

enum class Direct { kRead, kFailed, kOtherForm };

// The form browsers write, 8-bit RGB or RGBA, not interlaced, without a colour key and in
// sRGB's gamma (or none given): the rows are read straight into the words and each row is
// multiplied by its alpha while it is still in the cache. Any other form is left to the
// simplified reader, which converts it (kOtherForm). `words` and the sizes are the caller's, so
// that what a failed read (a jump out of libpng) leaves is in memory, not in lost registers.
Direct readDirect(const uint8_t* data, size_t size, std::vector<uint32_t>& words, int& width,
                  int& height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failRead, ignoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Direct::kFailed;
  }
  MemoryInput input{data, size, 0};
  volatile Direct result = Direct::kFailed;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &input, readInput);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    png_fixed_point gamma = 0;
    const bool srgb = png_get_valid(png, info, PNG_INFO_sRGB) ||
                      !png_get_gAMA_fixed(png, info, &gamma) || gamma == kSrgbGamma;
    if (!acceptableSize(w, h)) {
      result = Direct::kFailed;
    } else if (png_get_bit_depth(png, info) != 8 ||
               (type != PNG_COLOR_TYPE_RGBA && type != PNG_COLOR_TYPE_RGB) ||
               png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
               png_get_valid(png, info, PNG_INFO_tRNS) || !srgb) {
      result = Direct::kOtherForm;
    } else {
      if (type == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_set_bgr(png);
      png_read_update_info(png, info);
      try {
        words.resize(static_cast<size_t>(w) * h);
      } catch (const std::bad_alloc&) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Direct::kFailed;
      }
      for (png_uint_32 y = 0; y < h; ++y) {
        uint32_t* row = words.data() + static_cast<size_t>(y) * w;
        png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
        premultiply(row, w);
      }
      png_read_end(png, nullptr);
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      result = Direct::kRead;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

// Decodes the begun image straight into the words (B, G, R, A bytes), then multiplies the
// colours by their alpha in place.
bool finishRead(png_image& image, std::vector<uint32_t>& pixels, int& width, int& height) {
  if (!acceptableSize(image.width, image.height)) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> words;
  try {
    words.resize(static_cast<size_t>(image.width) * image.height);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return false;
  }
  if (!png_image_finish_read(&image, nullptr, words.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  premultiply(words.data(), words.size());
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  pixels.swap(words);
  return true;
}

}  // namespace

bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  return readPng(bytes.data(), bytes.size(), pixels, width, height);
}

bool readPng(const uint8_t* data, size_t size, std::vector<uint32_t>& pixels, int& width,
             int& height) {
  if (!data || size == 0) return false;
  std::vector<uint32_t> words;
  int w = 0, h = 0;
  switch (readDirect(data, size, words, w, h)) {
    case Direct::kRead:
      pixels.swap(words);
      width = w;
      height = h;
      return true;
    case Direct::kFailed: return false;
    case Direct::kOtherForm: break;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  return finishRead(image, pixels, width, height);
}

}  // namespace sentrava::platform
