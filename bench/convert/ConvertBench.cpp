// Converts the 1080 rows of a 1920x1080 4:2:2 picture with each destination's row at each
// SIMD level and prints the time against libyuv's conversion of the same picture (single
// thread, best of several runs). A ratio below 1 means we are faster. Each run writes the next
// of several destination frames, as a player's buffers come one after another, so neither side
// converts into a frame that is still in the cache.
//
//   convert_bench [runs]
#include <emmintrin.h>
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "rows/RowPrimitives.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Buffer {
  explicit Buffer(size_t n)
      : data(static_cast<uint8_t*>(::operator new (n, std::align_val_t{64}))) {
    std::memset(data, 0, n);
  }
  ~Buffer() { ::operator delete (data, std::align_val_t{64}); }
  uint8_t* data;
};

using Row = void (*)(const ColconvRowArgs*);
using Libyuv = std::function<void(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int)>;

struct Destination {
  const char* name;
  int bytesPerPixel;
  Row levels[4];
  const char* reference;  // nullptr: libyuv has no such conversion
  Libyuv libyuv;
};

template <class F>
double bestSeconds(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  Buffer y(kWidth * kHeight), u(kWidth / 2 * kHeight), v(kWidth / 2 * kHeight);
  constexpr int kFrames = 6;
  std::vector<std::unique_ptr<Buffer>> frames;
  for (int i = 0; i < kFrames; ++i)
    frames.push_back(std::make_unique<Buffer>(size_t(kWidth) * 4 * kHeight));
  int next = 0;
  auto nextFrame = [&] { return frames[next++ % kFrames]->data; };
  std::mt19937 rng(1);
  for (uint8_t* p : {y.data, u.data, v.data}) {
    const size_t n = p == y.data ? size_t(kWidth) * kHeight : size_t(kWidth / 2) * kHeight;
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(16 + rng() % 225);
  }
  auto i422 = [](auto fn) {
    return [fn](const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* dst, int stride) {
      fn(py, kWidth, pu, kWidth / 2, pv, kWidth / 2, dst, stride, kWidth, kHeight);
    };
  };
  const Destination destinations[] = {
      {"BGR4",
       4,
       {colconv_row_to_bgr4_c, colconv_row_to_bgr4_mmx, colconv_row_to_bgr4_mmxext,
        colconv_row_to_bgr4_sse2},
       "I422ToARGB",
       i422(libyuv::I422ToARGB)},
      {"ARGB",
       4,
       {colconv_row_to_argb_c, colconv_row_to_argb_mmx, colconv_row_to_argb_mmxext,
        colconv_row_to_argb_sse2},
       "I422ToBGRA",
       i422(libyuv::I422ToBGRA)},
      {"R32C",
       4,
       {colconv_row_to_r32c_c, colconv_row_to_r32c_mmx, colconv_row_to_r32c_mmxext,
        colconv_row_to_r32c_sse2},
       "I422ToARGB",
       i422(libyuv::I422ToARGB)},
      {"BGR3",
       3,
       {colconv_row_to_bgr3_c, colconv_row_to_bgr3_mmx, colconv_row_to_bgr3_mmxext,
        colconv_row_to_bgr3_sse2},
       "I422ToRGB24",
       i422(libyuv::I422ToRGB24)},
      {"R24C",
       3,
       {colconv_row_to_r24c_c, colconv_row_to_r24c_mmx, colconv_row_to_r24c_mmxext,
        colconv_row_to_r24c_sse2},
       "I422ToRGB24",
       i422(libyuv::I422ToRGB24)},
      {"R565",
       2,
       {colconv_row_to_r565_c, colconv_row_to_r565_mmx, colconv_row_to_r565_mmxext,
        colconv_row_to_r565_sse2},
       "I422ToRGB565",
       i422(libyuv::I422ToRGB565)},
      {"R555",
       2,
       {colconv_row_to_r555_c, colconv_row_to_r555_mmx, colconv_row_to_r555_mmxext,
        colconv_row_to_r555_sse2},
       "I420ToARGB1555",
       i422(libyuv::I420ToARGB1555)},
      {"YUY2",
       2,
       {colconv_row_to_yuy2_c, colconv_row_to_yuy2_mmx, colconv_row_to_yuy2_mmxext,
        colconv_row_to_yuy2_sse2},
       "I422ToYUY2",
       i422(libyuv::I422ToYUY2)},
      {"YuYv",
       2,
       {colconv_row_to_YuYv_c, colconv_row_to_YuYv_mmx, colconv_row_to_YuYv_mmxext,
        colconv_row_to_YuYv_sse2},
       "I422ToYUY2",
       i422(libyuv::I422ToYUY2)},
      {"UYVY",
       2,
       {colconv_row_to_uyvy_c, colconv_row_to_uyvy_mmx, colconv_row_to_uyvy_mmxext,
        colconv_row_to_uyvy_sse2},
       "I422ToUYVY",
       i422(libyuv::I422ToUYVY)},
      {"UyVy",
       2,
       {colconv_row_to_UyVy_c, colconv_row_to_UyVy_mmx, colconv_row_to_UyVy_mmxext,
        colconv_row_to_UyVy_sse2},
       "I422ToUYVY",
       i422(libyuv::I422ToUYVY)},
      {"AYUV",
       4,
       {colconv_row_to_ayuv_c, colconv_row_to_ayuv_mmx, colconv_row_to_ayuv_mmxext,
        colconv_row_to_ayuv_sse2},
       nullptr,
       nullptr},
      {"VUYA",
       4,
       {colconv_row_to_vuya_c, colconv_row_to_vuya_mmx, colconv_row_to_vuya_mmxext,
        colconv_row_to_vuya_sse2},
       nullptr,
       nullptr},
  };
  const char* levelNames[4] = {"plain", "mmx", "mmxext", "sse2"};
  std::printf("1920x1080 4:2:2 rows, best of %d runs, one thread\n", runs);
  std::printf("%-5s %-7s %9s  %-15s %9s  %s\n", "dst", "level", "ours ms", "libyuv", "ms",
              "ours/libyuv");
  for (const Destination& d : destinations) {
    const int stride = kWidth * d.bytesPerPixel;
    double reference = 0;
    if (d.libyuv) {
      reference = bestSeconds(runs, [&] { d.libyuv(y.data, u.data, v.data, nextFrame(), stride); });
    }
    for (int level = 0; level < 4; ++level) {
      const double ours = bestSeconds(runs, [&] {
        uint8_t* out = nextFrame();
        for (int r = 0; r < kHeight; ++r) {
          const ColconvRowArgs args{y.data + r * kWidth, u.data + r * (kWidth / 2),
                                    v.data + r * (kWidth / 2), out + size_t(r) * stride, kWidth};
          d.levels[level](&args);
        }
        _mm_sfence();
      });
      if (d.libyuv)
        std::printf("%-5s %-7s %9.3f  %-15s %9.3f  %.2f\n", d.name, levelNames[level], ours * 1e3,
                    d.reference, reference * 1e3, ours / reference);
      else
        std::printf("%-5s %-7s %9.3f  %-15s %9s  %s\n", d.name, levelNames[level], ours * 1e3,
                    "(none)", "-", "-");
    }
  }
  // The 16-bit packers read top-aligned 16-bit rows; libyuv has no such conversion.
  Buffer y16(size_t(kWidth) * 2 * kHeight), u16(size_t(kWidth) * kHeight),
      v16(size_t(kWidth) * kHeight);
  for (uint8_t* p : {y16.data, u16.data, v16.data}) {
    const size_t words = p == y16.data ? size_t(kWidth) * kHeight : size_t(kWidth / 2) * kHeight;
    auto* w = reinterpret_cast<uint16_t*>(p);
    for (size_t i = 0; i < words; ++i) w[i] = uint16_t((64 + rng() % 876) << 6);
  }
  struct Packer {
    const char* name;
    Row levels[4];
    int count;  // the rows' count field: 16-bit values (Y210) or pixels (v210)
    int outStride;
  };
  const Packer packers[] = {
      {"Y210",
       {colconv_row_to_y210_c, colconv_row_to_y210_mmx, colconv_row_to_y210_mmxext,
        colconv_row_to_y210_sse2},
       2 * kWidth,
       4 * kWidth},
      {"v210",
       {colconv_row_to_v210_c, colconv_row_to_v210_simd, colconv_row_to_v210_simd,
        colconv_row_to_v210_simd},
       kWidth,
       16 * ((kWidth + 5) / 6)},
  };
  for (const Packer& pk : packers) {
    for (int level = 0; level < 4; ++level) {
      const double ours = bestSeconds(runs, [&] {
        uint8_t* out = nextFrame();
        for (int r = 0; r < kHeight; ++r) {
          const ColconvRowArgs args{y16.data + size_t(r) * 2 * kWidth,
                                    u16.data + size_t(r) * kWidth, v16.data + size_t(r) * kWidth,
                                    out + size_t(r) * pk.outStride, pk.count};
          pk.levels[level](&args);
        }
        _mm_sfence();
      });
      std::printf("%-5s %-7s %9.3f  %-15s %9s  %s\n", pk.name, levelNames[level], ours * 1e3,
                  "(none)", "-", "-");
    }
  }
  return 0;
}
