// Times the shared bit reader's reads: u(n) of mixed widths, single bits, table-decoder style
// peeks and consumes, and exp-Golomb codes. Prints the median and the best of several runs.
//
//   bits_reader [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bits/BitReader.h"

namespace {

using sentrava::bits::BitReader;
using Clock = std::chrono::steady_clock;

volatile uint64_t gSink;

template <typename F>
void report(const char* what, int runs, double operations, F&& body) {
  std::vector<double> seconds;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    gSink = body();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%-28s %6.2f ns (best %.2f)\n", what, 1e9 * seconds[seconds.size() / 2] / operations,
              1e9 * seconds.front() / operations);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::mt19937 random(1);
  std::vector<uint8_t> noise(1 << 20);
  for (uint8_t& b : noise) b = uint8_t(random());
  const double bits = 8.0 * double(noise.size());

  std::vector<int> widths(4096);
  for (int& w : widths) w = 1 + int(random() % 32);
  double mean = 0;
  for (int w : widths) mean += w;
  mean /= double(widths.size());
  const int64_t reads = int64_t(bits / mean) - 64;
  report("u(n), n = 1..32, a read", runs, double(reads), [&] {
    BitReader r;
    r.init(noise.data(), noise.size());
    uint64_t sum = 0;
    for (int64_t i = 0; i < reads; ++i) sum += r.read(widths[i & 4095]);
    return sum;
  });
  report("u(1), a bit", runs, bits, [&] {
    BitReader r;
    r.init(noise.data(), noise.size());
    uint64_t sum = 0;
    for (int64_t i = 0; i < int64_t(bits); ++i) sum += r.readBit();
    return sum;
  });
  // A table decoder: peek 9 bits, take a code length of 1 to 9 from a table.
  uint8_t lengths[512];
  for (uint8_t& l : lengths) l = uint8_t(1 + random() % 9);
  const int64_t symbols = int64_t(bits / 5.5);
  report("peek(9) + consume, a symbol", runs, double(symbols), [&] {
    BitReader r;
    r.init(noise.data(), noise.size());
    uint64_t sum = 0;
    for (int64_t i = 0; i < symbols && r.bitsLeft() > 0; ++i) {
      uint32_t prefix = r.peek(9);
      r.consume(lengths[prefix]);
      sum += prefix;
    }
    return sum;
  });
  // Exp-Golomb codes over the noise: each 1 bit ends a short code word.
  report("ue(v), a code", runs, bits / 3, [&] {
    BitReader r;
    r.init(noise.data(), noise.size());
    uint64_t sum = 0;
    for (int64_t i = 0; i < int64_t(bits / 3); ++i) sum += uint32_t(r.readUe());
    return sum;
  });
  return 0;
}
