#include "tsp/BitmapOverlay.h"

#include <sstream>
#include <string>

#include <png.h>

#include <cstdlib>
#include <cstring>

#include <boost/gil.hpp>
#include <boost/gil/extension/io/png.hpp>
#include <boost/gil/extension/numeric/resample.hpp>
#include <boost/gil/extension/numeric/sampler.hpp>

namespace gil = boost::gil;

namespace {

// floor(x / 255) for 0 <= x <= 65025, without a division.
inline uint32_t divideBy255(uint32_t x) {
  return static_cast<uint32_t>((static_cast<uint64_t>(x) * 0x80808081u) >> 39);
}

// Grey of 1, 2 or 4 bits: Boost.GIL reads those rows through 16-bit packed references that
// run one byte past its row buffer, so libpng's expansion to 8 bits is kept instead.
bool isLowDepthGrey(const uint8_t* bytes, size_t count) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return count >= 26 && std::memcmp(bytes, kSignature, 8) == 0 &&
         std::memcmp(bytes + 12, "IHDR", 4) == 0 && bytes[25] == PNG_COLOR_TYPE_GRAY &&
         bytes[24] < 8;
}

// The largest bitmap taken: 8192 pixels a side and 32 Mi pixels (128 MiB decoded). A header
// that claims more is refused before any pixel memory is asked for.
constexpr uint32_t kLargestSide = 8192;
constexpr uint64_t kLargestPixels = 32u << 20;

bool sizeAcceptable(const uint8_t* bytes, size_t count) {
  if (count < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return true;  // the reader decides
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  const uint32_t width = word(16), height = word(20);
  return width <= kLargestSide && height <= kLargestSide &&
         static_cast<uint64_t>(width) * height <= kLargestPixels;
}

// Reads the whole PNG once with libpng, to its last chunk, and tells whether it is sound.
// Boost.GIL's reader leaves libpng's error jump pointing into a function that has returned
// when it reads the chunks after the picture, so a PNG that fails there would take the
// process down: only PNGs that read cleanly here reach it. No C++ object lives across the
// jump in this function.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->size - reader->at < count) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->at, count);
  reader->at += count;
}

void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

bool readsCleanly(const uint8_t* bytes, size_t count) {
  if (count < 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  MemoryReader reader{bytes, count, 0};
  png_bytep volatile row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, readFromMemory);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
  if (row == nullptr) png_error(png, "no memory");
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  }
  png_read_end(png, nullptr);
  std::free(row);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// A grey PNG of 1, 2 or 4 bits decoded to BGRA by libpng's simplified reader; false for
// grey with a transparency chunk, which GIL refuses too.
bool decodeLowDepthGrey(const uint8_t* bytes, size_t count, BitmapOverlay::Image& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, count)) return false;
  if ((image.format & PNG_FORMAT_FLAG_ALPHA) != 0) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  out.width = static_cast<int32_t>(image.width);
  out.height = static_cast<int32_t>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

uint8_t BitmapOverlay::lumaOf(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
uint8_t BitmapOverlay::blueDifferenceOf(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
uint8_t BitmapOverlay::redDifferenceOf(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

int32_t BitmapOverlay::nearestSource(int32_t destination, int32_t destinationSize,
                                     int32_t sourceSize) {
  const double d = std::max<double>(destinationSize - 1, 1);
  const double s = std::max<double>(sourceSize - 1, 1);
  const double x = (destination - d / 2.0) * (s / d) + s / 2.0;
  return static_cast<int32_t>(x + (x < 0.0 ? -0.5 : 0.5));
}

void BitmapOverlay::setLevel(uint8_t level) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  level_ = level;
}

uint8_t BitmapOverlay::level() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return level_;
}

bool BitmapOverlay::hasSource() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return source_ != nullptr;
}

BitmapOverlay::Image BitmapOverlay::source() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return source_ ? *source_ : Image{};
}

bool BitmapOverlay::setPng(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  scaled_.reset();
  converted_.reset();
  alpha_.reset();
  sampleMask_.reset();
  source_.reset();
  if (bytes == nullptr) return true;
  if (!sizeAcceptable(bytes, count)) return false;
  if (!readsCleanly(bytes, count)) return false;
  if (isLowDepthGrey(bytes, count)) {
    auto image = std::make_shared<Image>();
    if (!decodeLowDepthGrey(bytes, count, *image)) return false;
    source_ = std::move(image);
    return true;
  }
  try {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes), count),
                              std::ios::binary);
    gil::bgra8_image_t decoded;
    gil::read_and_convert_image(stream, decoded, gil::png_tag());
    auto image = std::make_shared<Image>();
    image->width = static_cast<int32_t>(decoded.width());
    image->height = static_cast<int32_t>(decoded.height());
    image->pixels.resize(static_cast<size_t>(image->width) * image->height * 4);
    auto view = gil::const_view(decoded);
    uint8_t* out = image->pixels.data();
    for (int32_t y = 0; y < image->height; ++y) {
      for (auto it = view.row_begin(y); it != view.row_end(y); ++it) {
        *out++ = gil::get_color(*it, gil::blue_t());
        *out++ = gil::get_color(*it, gil::green_t());
        *out++ = gil::get_color(*it, gil::red_t());
        *out++ = gil::get_color(*it, gil::alpha_t());
      }
    }
    source_ = std::move(image);
    return true;
  } catch (...) {
    // Undecodable or refused (grey with alpha or a transparency chunk): the overlay is off.
    return false;
  }
}

void BitmapOverlay::rebuildScaled(int32_t width, int32_t height) {
  converted_.reset();
  alpha_.reset();
  sampleMask_.reset();
  auto scaled = std::make_shared<Image>();
  scaled->width = width;
  scaled->height = height;
  scaled->pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  if (source_->width > 0 && source_->height > 0) {
    auto from =
        gil::interleaved_view(source_->width, source_->height,
                              reinterpret_cast<const gil::bgra8_pixel_t*>(source_->pixels.data()),
                              static_cast<std::ptrdiff_t>(source_->width) * 4);
    auto to = gil::interleaved_view(width, height,
                                    reinterpret_cast<gil::bgra8_pixel_t*>(scaled->pixels.data()),
                                    static_cast<std::ptrdiff_t>(width) * 4);
    gil::resize_view(from, to, gil::nearest_neighbor_sampler());
  }
  scaled_ = std::move(scaled);
}

void BitmapOverlay::rebuildConverted(Layout layout) {
  const int32_t w = scaled_->width;
  const int32_t h = scaled_->height;
  const size_t pixels = static_cast<size_t>(w) * h;
  auto converted =
      std::make_shared<std::vector<uint8_t>>(layout == Layout::Yuy2 ? 2 * pixels : 3 * pixels / 2);
  auto alpha = std::make_shared<std::vector<uint8_t>>(pixels);
  const uint8_t* p = scaled_->pixels.data();
  uint8_t* a = alpha->data();
  for (size_t i = 0; i < pixels; ++i) a[i] = p[4 * i + 3];
  uint8_t* out = converted->data();
  if (layout == Layout::Yuy2) {
    for (size_t i = 0; i + 1 < pixels; i += 2) {
      const uint8_t* p0 = p + 4 * i;
      const uint8_t* p1 = p0 + 4;
      *out++ = lumaOf(p0[2], p0[1], p0[0]);
      *out++ = blueDifferenceOf(p0[2], p0[1], p0[0]);
      *out++ = lumaOf(p1[2], p1[1], p1[0]);
      *out++ = redDifferenceOf(p0[2], p0[1], p0[0]);
    }
  } else {
    uint8_t* yPlane = out;
    uint8_t* uPlane = out + pixels;
    uint8_t* vPlane = uPlane + pixels / 4;
    const int32_t chromaRows = h / 2;  // whole 2x2 blocks: the planes hold W*H/4 samples
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x + 1 < w; x += 2) {
        const uint8_t* p0 = p + 4 * (static_cast<size_t>(y) * w + x);
        const uint8_t* p1 = p0 + 4;
        *yPlane++ = lumaOf(p0[2], p0[1], p0[0]);
        *yPlane++ = lumaOf(p1[2], p1[1], p1[0]);
        if ((y & 1) == 0 && y / 2 < chromaRows) {
          *uPlane++ = blueDifferenceOf(p0[2], p0[1], p0[0]);
          *vPlane++ = redDifferenceOf(p0[2], p0[1], p0[0]);
        }
      }
    }
  }
  auto mask = std::make_shared<std::vector<uint8_t>>(converted->size(), 0);
  uint8_t* m = mask->data();
  auto on = [](uint8_t alphaByte) { return static_cast<uint8_t>(alphaByte != 0 ? 0xFF : 0); };
  if (layout == Layout::Yuy2) {
    for (size_t pair = 0; pair < pixels / 2; ++pair) {
      const uint8_t m0 = on(a[2 * pair]), m1 = on(a[2 * pair + 1]);
      m[4 * pair] = m0;      // Y0
      m[4 * pair + 1] = m0;  // U
      m[4 * pair + 2] = m1;  // Y1
      m[4 * pair + 3] = m0;  // V
    }
  } else {
    for (size_t i = 0; i < pixels; ++i) m[i] = on(a[i]);
    const int32_t chromaWidth = w / 2;
    uint8_t* mu = m + pixels;
    uint8_t* mv = mu + pixels / 4;
    for (int32_t cy = 0; cy < h / 2; ++cy) {
      for (int32_t cx = 0; cx < chromaWidth; ++cx) {
        const size_t k = static_cast<size_t>(cy) * chromaWidth + cx;
        mu[k] = mv[k] = on(a[static_cast<size_t>(2 * cy) * w + 2 * cx]);
      }
    }
  }
  converted_ = std::move(converted);
  alpha_ = std::move(alpha);
  sampleMask_ = std::move(mask);
  convertedLayout_ = layout;
}

void BitmapOverlay::blend(uint8_t* frame, int32_t width, int32_t height, Layout layout) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!source_ || frame == nullptr || width <= 0 || height <= 0) return;
  if (layout != Layout::Bgra && (width & 1) != 0) return;  // pairs of pixels only
  if (!scaled_ || scaled_->width != width || scaled_->height != height) {
    rebuildScaled(width, height);
  }
  if (layout != Layout::Bgra && (!converted_ || convertedLayout_ != layout)) {
    rebuildConverted(layout);
  }
  const uint32_t w = divideBy255(static_cast<uint32_t>(scaled_->pixels[3]) * level_);
  const uint32_t v = 255 - w;
  const size_t pixels = static_cast<size_t>(width) * height;
  if (layout == Layout::Bgra) {
    // Four bytes a pixel, two 16-bit lanes per half word: (o * w + f * v) never passes
    // 65025, so the lanes do not carry into each other.
    const uint8_t* over = scaled_->pixels.data();
    for (size_t i = 0; i < pixels; ++i) {
      uint32_t f, o;
      std::memcpy(&f, frame + 4 * i, 4);
      std::memcpy(&o, over + 4 * i, 4);
      const uint32_t low = (((o & 0x00FF00FFu) * w + (f & 0x00FF00FFu) * v) >> 8) & 0x00FF00FFu;
      const uint32_t high =
          (((o >> 8) & 0x00FF00FFu) * w + ((f >> 8) & 0x00FF00FFu) * v) & 0xFF00FF00u;
      const uint32_t select = 0u - static_cast<uint32_t>((o >> 24) != 0);
      const uint32_t out = (f ^ ((f ^ (low | high)) & select)) | 0xFF000000u;
      std::memcpy(frame + 4 * i, &out, 4);
    }
    return;
  }
  // Every sample of the layout once, blended where its mask says so.
  const uint8_t* c = converted_->data();
  const uint8_t* m = sampleMask_->data();
  const size_t samples = converted_->size();
  const uint16_t w16 = static_cast<uint16_t>(w), v16 = static_cast<uint16_t>(v);
  for (size_t i = 0; i < samples; ++i) {
    const uint8_t f = frame[i];
    const uint8_t b = static_cast<uint8_t>(
        (static_cast<uint16_t>(c[i] * w16) + static_cast<uint16_t>(f * v16)) >> 8);
    frame[i] = static_cast<uint8_t>((f & ~m[i]) | (b & m[i]));
  }
}
