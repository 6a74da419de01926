// The video-rectangle search on captured pictures of 1080p and 4K: a bordered key area drawn
// into noise that matches neither key colour. Each figure is checked first (the rectangle
// found is the one drawn; the key-colour region holds exactly the key pixels), then timed
// against one linear read pass over the same picture, alternating, medians of the runs.
//   full search   a search without a previous rectangle (the caller's picture, restored
//                 between runs outside the timing); aim: within 3 × the read pass
//   tracking      the next search with the rectangle found before (four line tests);
//                 aim: below 0.2 ms
//   key region    keyColorRegion over a 1920 × 1080 area whose every row is one run, and over
//                 a worst case whose every other pixel is off-colour
//
//   bench_capture_finder [runs]
#include "server/capture/BrowserWindowCapture.h"
#include "server/capture/VideoRectFinder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kFill = 0xFF10EB20, kBorder = 0xFFEB1080;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double timed(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One read of every pixel, as the floor of any search over the picture.
uint32_t readPass(const std::vector<uint32_t>& pixels) {
  uint32_t sum = 0;
  for (uint32_t p : pixels) sum += p;
  return sum;
}

bool farFrom(uint32_t pixel, uint32_t colour) {
  int db = int(pixel & 0xFF) - int(colour & 0xFF), dg = int((pixel >> 8) & 0xFF) - int((colour >> 8) & 0xFF),
      dr = int((pixel >> 16) & 0xFF) - int((colour >> 16) & 0xFF);
  return db * db + dg * dg + dr * dr > 3;
}

std::vector<uint32_t> noise(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  std::mt19937 random(76);
  for (uint32_t& p : pixels) {
    do p = 0xFF000000u | (random() & 0xFFFFFF);
    while (!farFrom(p, kFill) || !farFrom(p, kBorder));
  }
  return pixels;
}

KeyColor key(uint32_t argb) {
  KeyColor colour;
  colour.set((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 1);
  return colour;
}

bool searches(int width, int height, int runs) {
  std::vector<uint32_t> picture = noise(width, height);
  // The area: the middle two thirds, with a one-pixel border.
  const Rect drawn(width / 6, height / 6, width * 5 / 6, height * 5 / 6);
  for (int y = drawn.top; y <= drawn.bottom; ++y)
    for (int x = drawn.left; x <= drawn.right; ++x) {
      bool edge = x == drawn.left || x == drawn.right || y == drawn.top || y == drawn.bottom;
      picture[static_cast<size_t>(y) * width + x] = edge ? kBorder : kFill;
    }
  std::vector<uint32_t> work = picture;
  VideoRectFinder finder(key(kFill), key(kBorder));
  if (!finder.find(work.data(), width, height, width, nullptr, false) ||
      (*finder.candidates())[0].first != drawn) {
    std::fprintf(stderr, "%dx%d: the search did not find the rectangle drawn\n", width, height);
    return false;
  }
  auto previous = std::make_shared<RegionRecord>((*finder.candidates())[0]);
  if (!finder.find(picture.data(), width, height, width, previous, false) ||
      (*finder.candidates())[0].first != drawn) {
    std::fprintf(stderr, "%dx%d: tracking lost the rectangle\n", width, height);
    return false;
  }

  std::vector<double> full, pass, tracking;
  volatile uint32_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    std::memcpy(work.data(), picture.data(), picture.size() * 4);
    VideoRectFinder fresh(key(kFill), key(kBorder));
    full.push_back(timed([&] { fresh.find(work.data(), width, height, width, nullptr, false); }));
    pass.push_back(timed([&] { sink = sink + readPass(picture); }));
    tracking.push_back(timed([&] { finder.find(picture.data(), width, height, width, previous, false); }));
  }
  double a = median(full), b = median(pass);
  std::printf("%dx%d: full search %.3f ms, read pass %.3f ms, ratio %.2f; tracking %.4f ms\n",
              width, height, a, b, a / b, median(tracking));
  return true;
}

bool regions(int runs) {
  const int width = 1920, height = 1080;
  const Rect area(0, 0, width, height);
  const KeyColor a = key(kFill), b = key(kBorder);
  struct Case {
    const char* what;
    std::function<uint32_t(int, int)> pixel;
  } cases[] = {
      {"one run per row", [](int x, int) { return x == 1919 ? 0xFF000000u : kFill; }},
      {"every other pixel off", [](int x, int y) { return (x + y) % 2 ? 0xFF000000u : kBorder; }},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    long long keyPixels = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t p = c.pixel(x, y);
        pixels[static_cast<size_t>(y) * width + x] = p;
        keyPixels += p != 0xFF000000u;
      }
    std::unique_ptr<Region> region = BrowserWindowCapture::keyColorRegion(pixels.data(), width, area, a, b);
    long long covered = 0;
    if (region)
      for (const Rect& r : region->rects()) covered += static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    if (!region || covered != keyPixels) {
      std::fprintf(stderr, "key region (%s): %lld pixels covered, %lld are key colours\n", c.what,
                   covered, keyPixels);
      return false;
    }
    std::vector<double> ours, pass;
    volatile uint32_t sink = 0;
    for (int i = 0; i < runs; ++i) {
      ours.push_back(timed([&] { BrowserWindowCapture::keyColorRegion(pixels.data(), width, area, a, b); }));
      pass.push_back(timed([&] { sink = sink + readPass(pixels); }));
    }
    std::printf("key region 1920x1080, %s: %.3f ms (%zu rectangles), read pass %.3f ms, ratio %.2f\n",
                c.what, median(ours), region->rects().size(), median(pass), median(ours) / median(pass));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  bool ok = searches(1920, 1080, runs) && searches(3840, 2160, runs) && regions(std::max(3, runs / 4));
  return ok ? 0 : 1;
}
