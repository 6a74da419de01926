// Times one draw of each drawing back end (its draw call, the picture already staged and the
// back end's resources made) of a 1080p picture into a layer covering a 1080p and a 4K
// window, against a memcpy of the window's pixels in the same run: the floor of anything that
// writes every pixel of the target once. First each back end's picture is compared with
// libswscale's scale of the same picture (SWS_POINT for GDI, SWS_BILINEAR for the others);
// a back end whose picture differs is reported and fails the run. Runs alternate, one thread.
//
//   overlay_draw [runs]
#include "server/overlay/DrawingBackends.h"

#include "Median.h"
#include "platform/MonotonicClock.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace ro = renderer;
namespace sp = sentrava::platform;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;

struct Window : sp::DrawTarget {
  int width, height;
  std::vector<uint32_t> words;
  Window(int w, int h) : width(w), height(h), words(size_t(w) * h, 0) {}
  bool alphaBlend(int, int, const sp::ConstPixelView&) override { return false; }
  sp::PixelView pixels() override { return {words.data(), width, height, width}; }
};

// Smooth gradients with a few sharp edges, as video has.
std::vector<uint32_t> testPicture() {
  std::vector<uint32_t> p(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t r = uint32_t(x * 255 / kWidth), g = uint32_t(y * 255 / kHeight);
      const uint32_t b = ((x / 240 + y / 135) % 2) ? 200 : uint32_t((x + y) % 256);
      p[size_t(y) * kWidth + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return p;
}

std::vector<uint32_t> swscaled(const std::vector<uint32_t>& picture, int w, int h, bool nearest) {
  SwsContext* context =
      sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_BGRA,
                     nearest ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint32_t> out(size_t(w) * h);
  const uint8_t* from[4] = {reinterpret_cast<const uint8_t*>(picture.data())};
  const int fromStride[4] = {kWidth * 4};
  uint8_t* to[4] = {reinterpret_cast<uint8_t*>(out.data())};
  const int toStride[4] = {w * 4};
  sws_scale(context, from, fromStride, 0, kHeight, to, toStride);
  sws_freeContext(context);
  return out;
}

// The share of pixels within 6 levels of the reference in every colour channel.
double agreement(const std::vector<uint32_t>& drawn, const std::vector<uint32_t>& reference) {
  size_t close = 0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
      most = std::max(
          most, std::abs(int((drawn[i] >> shift) & 0xFF) - int((reference[i] >> shift) & 0xFF)));
    close += most <= 6;
  }
  return double(close) / double(drawn.size());
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const std::vector<uint32_t> pixels = testPicture();
  ro::LayerFrame picture;
  picture.pixels = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(pixels.data()));
  picture.width = picture.stride = kWidth;
  picture.height = kHeight;
  picture.totalLength = uint32_t(pixels.size() * 4);

  struct Maker {
    const char* name;
    bool nearest;
    std::function<std::unique_ptr<ro::DrawingBackend>(sp::MonotonicClock&)> make;
  };
  const Maker makers[] = {
      {"D2D", false,
       [](sp::MonotonicClock& c) { return std::make_unique<ro::Direct2DBackend>(c); }},
      {"D3D", false,
       [](sp::MonotonicClock& c) { return std::make_unique<ro::Direct3D9Backend>(c); }},
      {"GDI+", false,
       [](sp::MonotonicClock& c) { return std::make_unique<ro::GdiPlusBackend>(c); }},
      {"DDraw", false,
       [](sp::MonotonicClock& c) { return std::make_unique<ro::DirectDrawBackend>(c); }},
      {"GDI", true, [](sp::MonotonicClock& c) { return std::make_unique<ro::GdiBackend>(c); }},
  };
  std::printf("one draw of a %dx%d picture, median of %d runs, against memcpy of the window\n",
              kWidth, kHeight, runs);
  std::printf("%-6s %-10s %12s %12s %8s %10s\n", "back", "window", "draw ms", "memcpy ms", "ratio",
              "agreement");
  bool allSame = true;
  for (const auto& size : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    const int w = size.first, h = size.second;
    const std::vector<uint32_t> nearestReference = swscaled(pixels, w, h, true);
    const std::vector<uint32_t> bilinearReference = swscaled(pixels, w, h, false);
    for (const Maker& m : makers) {
      Window window(w, h), copy(w, h);
      if (w > ro::GdiPlusBackend::kWidestWindow && std::strcmp(m.name, "GDI+") == 0) {
        std::printf("%-6s %4dx%-5d %12s\n", m.name, w, h, "refuses windows wider than 1920");
        continue;
      }
      std::unique_ptr<ro::DrawingBackend> backend = m.make(sp::systemClock());
      const Rect client(0, 0, w, h);
      const ro::DrawRect source{0, 0, kWidth, kHeight}, dest{0, 0, w, h};
      if (backend->draw(&window, client, client, source, dest, picture) != 0) {
        std::printf("%-6s %4dx%-5d draw failed\n", m.name, w, h);
        allSame = false;
        continue;
      }
      const double share =
          agreement(window.words, m.nearest ? nearestReference : bilinearReference);
      if (share < 0.99) {
        std::printf("%-6s %4dx%-5d differs from swscale: %.4f of the pixels agree\n", m.name, w, h,
                    share);
        allSame = false;
        continue;
      }
      std::vector<double> ours, floor;
      for (int i = 0; i < runs; ++i) {
        auto drawOnce = [&] {
          const auto start = Clock::now();
          backend->draw(&window, client, client, source, dest, picture);
          ours.push_back(seconds(start));
        };
        auto copyOnce = [&] {
          const auto start = Clock::now();
          std::memcpy(copy.words.data(), window.words.data(), window.words.size() * 4);
          floor.push_back(seconds(start));
        };
        if (i % 2) {
          drawOnce();
          copyOnce();
        } else {
          copyOnce();
          drawOnce();
        }
      }
      const double a = sentrava::bench::median(ours) * 1e3,
                   b = sentrava::bench::median(floor) * 1e3;
      std::printf("%-6s %4dx%-5d %12.3f %12.3f %8.2f %10.4f\n", m.name, w, h, a, b, a / b, share);
    }
  }
  return allSame ? 0 : 1;
}
