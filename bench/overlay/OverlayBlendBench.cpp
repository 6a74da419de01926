// Times BitmapOverlay::blend on a 1920x1080 frame in each layout (BGRA, YUY2, I420): the
// per-frame cost once the bitmap is stretched and converted for that size and layout,
// against the aim of 2 ms a frame. No library blends this way; as a floor the same run
// times libc's memcpy of a frame of that layout, alternating with the blend, and prints the
// ratio (blend / memcpy): the blend reads the frame and the overlay and writes the frame,
// so a ratio near 1.5 is as fast as memory allows. The first blend of each layout (stretch
// and conversion) is timed apart.
//
//   overlay_blend [runs]
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tsp/BitmapOverlay.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 480x270 RGBA bitmap with varied alpha, written by libpng.
std::vector<uint8_t> bitmapPng() {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return {};
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  const int w = 480, h = 270;
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(4 * w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      row[4 * x] = uint8_t(x);
      row[4 * x + 1] = uint8_t(y);
      row[4 * x + 2] = uint8_t(x + y);
      row[4 * x + 3] = (x / 16 + y / 16) % 3 == 0 ? 0 : 200;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
  const int width = 1920, height = 1080;
  const std::vector<uint8_t> png = bitmapPng();
  struct Layout {
    const char* name;
    BitmapOverlay::Layout code;
    size_t bytes;
  };
  const Layout layouts[] = {
      {"BGRA", BitmapOverlay::Layout::Bgra, size_t(width) * height * 4},
      {"YUY2", BitmapOverlay::Layout::Yuy2, size_t(width) * height * 2},
      {"I420", BitmapOverlay::Layout::I420, size_t(width) * height * 3 / 2},
  };
  std::printf("overlay blend, %dx%d, medians of %d alternating runs (aim: under 2 ms)\n", width,
              height, runs);
  for (const Layout& layout : layouts) {
    BitmapOverlay overlay;
    if (!overlay.setPng(png.data(), png.size())) {
      std::fprintf(stderr, "the bitmap did not decode\n");
      return 1;
    }
    overlay.setLevel(180);
    std::vector<uint8_t> frame(layout.bytes, 90);
    const auto first0 = Clock::now();
    overlay.blend(frame.data(), width, height, layout.code);
    const double first = std::chrono::duration<double>(Clock::now() - first0).count();
    std::vector<uint8_t> copy(layout.bytes);
    std::vector<double> blendSeconds, copySeconds;
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      overlay.blend(frame.data(), width, height, layout.code);
      blendSeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      t0 = Clock::now();
      std::memcpy(copy.data(), frame.data(), frame.size());
      copySeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(blendSeconds.begin(), blendSeconds.end());
    std::sort(copySeconds.begin(), copySeconds.end());
    const double blend = blendSeconds[blendSeconds.size() / 2];
    const double memcpyTime = copySeconds[copySeconds.size() / 2];
    std::printf("%-5s blend %7.3f ms, memcpy %7.3f ms, ratio %.2f (first frame %.2f ms)%s\n",
                layout.name, 1e3 * blend, 1e3 * memcpyTime, blend / memcpyTime, 1e3 * first,
                copy[7] == 0xEE ? " " : "");
  }
  return 0;
}
