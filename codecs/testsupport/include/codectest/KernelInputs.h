// Inputs of kernel tests: a small random generator that is the same on every platform, and the
// fills of random and extreme bytes a kernel is driven with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kernelcheck {

// splitmix64: small, fast and the same on every platform, so a seed reproduces a trial.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A value in lo .. hi, both included.
  int uniform(int lo, int hi) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    return static_cast<int>(lo + static_cast<int64_t>(next() % span));
  }

  bool oneIn(int n) { return next() % static_cast<uint64_t>(n) == 0; }

  template <class T>
  T pick(std::initializer_list<T> choices) {
    return *(choices.begin() + next() % choices.size());
  }

 private:
  uint64_t state_;
};

inline uint64_t mixSeed(uint64_t seed, uint64_t salt) {
  Rng rng(seed ^ (salt * 0xD6E8FEB86659FD93ull));
  return rng.next();
}

enum class Fill {
  Random,            // uniform bytes
  Zero,              // every byte 0
  Max,               // every byte 255
  Alternating,       // 0, 255, 0, 255, ...
  AlternatingPairs,  // 0, 0, 255, 255, ...: 16-bit samples alternating between 0 and 0xFFFF
  Extremes,          // each byte 0 or 255 at random
  Smooth,            // a random walk with small steps: the inputs filters are tuned for
};

// Every fill, for tests that walk them all.
inline constexpr Fill kEveryFill[] = {Fill::Random,          Fill::Zero,     Fill::Max,
                                      Fill::Alternating,     Fill::Extremes, Fill::Smooth,
                                      Fill::AlternatingPairs};

inline const char* fillName(Fill fill) {
  switch (fill) {
    case Fill::Random: return "random";
    case Fill::Zero: return "zero";
    case Fill::Max: return "max";
    case Fill::Alternating: return "alternating";
    case Fill::AlternatingPairs: return "alternating pairs";
    case Fill::Extremes: return "extremes";
    case Fill::Smooth: return "smooth";
  }
  return "?";
}

// Mostly uniform random data, otherwise one of the extreme patterns.
inline Fill randomFill(Rng& rng) {
  if (rng.uniform(0, 1) == 0) return Fill::Random;
  return rng.pick({Fill::Zero, Fill::Max, Fill::Alternating, Fill::Extremes, Fill::Smooth});
}

inline void fillBytes(uint8_t* p, size_t n, Fill fill, Rng& rng) {
  int walk = rng.uniform(0, 255);
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::Random: p[i] = static_cast<uint8_t>(rng.next()); break;
      case Fill::Zero: p[i] = 0; break;
      case Fill::Max: p[i] = 255; break;
      case Fill::Alternating: p[i] = (i & 1) ? 255 : 0; break;
      case Fill::AlternatingPairs: p[i] = (i & 2) ? 255 : 0; break;
      case Fill::Extremes: p[i] = (rng.next() & 1) ? 255 : 0; break;
      case Fill::Smooth:
        walk += rng.uniform(-3, 3);
        walk = walk < 0 ? 0 : walk > 255 ? 255 : walk;
        p[i] = static_cast<uint8_t>(walk);
        break;
    }
  }
}

}  // namespace kernelcheck
