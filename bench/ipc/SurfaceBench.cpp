// Full-HD layered surface: fill and drawSurface (a half-transparent surface composed over an
// opaque one). The reference is a plain copy of the same pixels.
//   bench_layered_surface [rounds]
#include "common/LayeredSurface.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Clock = std::chrono::steady_clock;

template <class Work>
double millisecondsPerRound(int rounds, Work work) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) work(i);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const int width = 1920, height = 1080;
  LayeredSurface target, overlay;
  if (!target.create(nullptr, width, height) || !overlay.create(nullptr, width, height)) return 1;
  overlay.fill(200, 40, 10, 128);

  std::vector<uint32_t> copy(static_cast<size_t>(width) * height);
  double reference = millisecondsPerRound(rounds, [&](int i) {
    target.pixels()[0] = static_cast<uint32_t>(i);
    std::memcpy(copy.data(), target.pixels(), copy.size() * 4);
  });
  double fill = millisecondsPerRound(rounds, [&](int i) { target.fill(i & 0xFF, 20, 30, 255); });
  double draw = millisecondsPerRound(rounds, [&](int) { target.drawSurface(0, 0, overlay); });
  std::printf("1920x1080 fill        %6.2f ms | memcpy %6.2f ms | ratio %.2f\n", fill, reference,
              fill / reference);
  std::printf("1920x1080 drawSurface %6.2f ms | memcpy %6.2f ms | ratio %.2f\n", draw, reference,
              draw / reference);
  return 0;
}
