// readBE32 at random positions over a chain of 64 KiB segments (the cursor moved there with
// advance, as a parser seeking to a box or a packet does), against a flat big-endian load
// (memcpy and a byte swap) at the same positions of the same bytes. Both sides first produce
// the same sum; runs alternate; one thread. Prints the medians and the ratio (ours / flat).
//
//   engine_cursor [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/BufferCursor.h"

#include "Median.h"

namespace {

using sentrava::bench::median;

using Clock = std::chrono::steady_clock;
constexpr size_t kSegment = 64 * 1024;
constexpr size_t kSegments = 16;
constexpr size_t kReads = 1 << 20;

uint64_t flatReads(const std::vector<uint8_t>& flat, const std::vector<uint32_t>& positions) {
  uint64_t sum = 0;
  for (uint32_t p : positions) {
    uint32_t v;
    std::memcpy(&v, flat.data() + p, 4);
    sum += __builtin_bswap32(v);
  }
  return sum;
}

uint64_t cursorReads(orbel::abr::BufferCursor cursor, const std::vector<uint32_t>& positions) {
  uint64_t sum = 0;
  for (uint32_t p : positions) {
    cursor.advance(static_cast<int64_t>(p) - static_cast<int64_t>(cursor.position()));
    uint32_t v = 0;
    cursor.readBE32(v, 0);
    sum += v;
  }
  return sum;
}

// The parsers' common case besides: consecutive 32-bit fields, the cursor advancing by 4.
uint64_t flatSequential(const std::vector<uint8_t>& flat) {
  uint64_t sum = 0;
  for (size_t p = 0; p + 4 <= flat.size(); p += 4) {
    uint32_t v;
    std::memcpy(&v, flat.data() + p, 4);
    sum += __builtin_bswap32(v);
  }
  return sum;
}

uint64_t cursorSequential(orbel::abr::BufferCursor cursor) {
  uint64_t sum = 0;
  while (cursor.remaining() >= 4) {
    uint32_t v = 0;
    cursor.readBE32(v, 4);
    sum += v;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::mt19937 random(5);
  std::vector<uint8_t> flat(kSegment * kSegments);
  for (uint8_t& b : flat) b = uint8_t(random());
  // The same bytes as separate 64 KiB allocations, as downloads arrive.
  std::vector<std::vector<uint8_t>> pieces;
  orbel::abr::BufferCursor chain;
  for (size_t s = 0; s < kSegments; ++s) {
    pieces.emplace_back(flat.begin() + s * kSegment, flat.begin() + (s + 1) * kSegment);
  }
  for (const auto& p : pieces) chain.appendData(p.data(), p.size());
  std::vector<uint32_t> positions(kReads);
  for (uint32_t& p : positions) p = uint32_t(random() % (flat.size() - 3));

  const uint64_t a = flatReads(flat, positions);
  const uint64_t b = cursorReads(chain, positions);
  if (a != b) {
    std::printf("mismatch: flat %llu cursor %llu\n", (unsigned long long)a, (unsigned long long)b);
    return 1;
  }
  if (flatSequential(flat) != cursorSequential(chain)) {
    std::printf("mismatch in the sequential reads\n");
    return 1;
  }
  const double words = double(flat.size() / 4);
  std::vector<double> flatNs, cursorNs, flatSeqNs, cursorSeqNs;
  volatile uint64_t sink = 0;
  auto ns = [](Clock::time_point a, Clock::time_point b, double n) {
    return std::chrono::duration<double, std::nano>(b - a).count() / n;
  };
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    sink = sink + flatReads(flat, positions);
    auto t1 = Clock::now();
    sink = sink + cursorReads(chain, positions);
    auto t2 = Clock::now();
    sink = sink + flatSequential(flat);
    auto t3 = Clock::now();
    sink = sink + cursorSequential(chain);
    auto t4 = Clock::now();
    flatNs.push_back(ns(t0, t1, kReads));
    cursorNs.push_back(ns(t1, t2, kReads));
    flatSeqNs.push_back(ns(t2, t3, words));
    cursorSeqNs.push_back(ns(t3, t4, words));
  }
  const double f = median(flatNs), c = median(cursorNs);
  const double fs = median(flatSeqNs), cs = median(cursorSeqNs);
  std::printf("readBE32, %zu x 64 KiB segments (medians of %d runs)\n", kSegments, runs);
  std::printf("random places: flat %.2f ns, cursor %.2f ns, ratio (cursor / flat) %.2f\n", f, c,
              c / f);
  std::printf("consecutive:   flat %.2f ns, cursor %.2f ns, ratio (cursor / flat) %.2f\n", fs, cs,
              cs / fs);
  return 0;
}
