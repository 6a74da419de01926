// Random bytes, truncated and bit-flipped streams decode without fault (the sanitizers watch)
// and every call consumes or delivers.
#include <gtest/gtest.h>

#include <random>

#include "MpaTestSupport.h"

namespace {

using namespace sentrava::mpa::test;

TEST(MpaRobustness, RandomBytesAndDamagedStreams) {
  std::mt19937 rng(46);
  for (int trial = 0; trial < 20; ++trial) {
    Bytes noise(4000 + trial * 100);
    for (auto& b : noise) b = uint8_t(rng());
    // Sync-like bytes make the decoder try many headers.
    for (std::size_t i = 0; i < noise.size(); i += 97) {
      noise[i] = 0xFF;
      if (i + 1 < noise.size()) noise[i + 1] |= 0xF0;
    }
    decodeAll(noise, 1 + trial * 37, trial % 2 ? 1000 : 32768, true);
  }
  const std::string dir = codectest::fixtureFolder("MPA_COMPLIANCE");
  for (const char* name : {"l1-fl8", "l2-fl16"}) {
    CODECTEST_REQUIRE_FIXTURE("MPA_COMPLIANCE", std::string(name) + ".bit");
    Bytes stream = readFile(dir + "/" + name + ".bit");
    stream.resize(std::min<std::size_t>(stream.size(), 6000));
    for (int trial = 0; trial < 10; ++trial) {
      Bytes damaged = stream;
      for (int k = 0; k < 30; ++k) damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
      damaged.resize(damaged.size() - rng() % 500);
      decodeAll(damaged, 1 + rng() % 700, 4096, true);
    }
  }
}

}  // namespace
