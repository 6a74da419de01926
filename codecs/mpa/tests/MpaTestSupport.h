// Helpers shared by the MPEG audio decoder tests: files, decoding through the flat interface
// and PCM comparison.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MpaKernels.h"
#include "codectest/FixtureFiles.h"
#include "cpu/CpuFeatures.h"
#include "mpa/mpadec.h"

namespace sentrava::mpa::test {

// The synthesis kernel levels the output tests run at: every level this machine has.
inline std::vector<MpaKernelLevel> kernelLevels() {
  std::vector<MpaKernelLevel> levels;
  for (int l = 0; l < kMpaKernelLevels; ++l)
    if (mpaKernelLevelAvailable(MpaKernelLevel(l))) levels.push_back(MpaKernelLevel(l));
  return levels;
}

// While it lives, the decoders created choose `level` (the processor word capped for it).
class KernelLevelScope {
 public:
  explicit KernelLevelScope(MpaKernelLevel level) {
    colconv_set_cpu_feature_mask(mpaKernelLevelCap(level));
  }
  ~KernelLevelScope() { colconv_set_cpu_feature_mask(~0u); }
  KernelLevelScope(const KernelLevelScope&) = delete;
  KernelLevelScope& operator=(const KernelLevelScope&) = delete;
};

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::vector<std::int16_t> samples16(const Bytes& b) {
  std::vector<std::int16_t> s(b.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

struct Decoded {
  Bytes pcm;
  int frames = 0;  // calls that delivered PCM
};

// Feeds `input` in runs of `chunk` bytes (the unconsumed rest of a run first), collecting PCM
// through a buffer of `capacity` bytes, then flushes when `flush` is set.
inline Decoded decodeAll(const Bytes& input, std::size_t chunk = 1 << 20,
                         std::size_t capacity = 32768, bool flush = false) {
  Decoded r;
  MpaDecoderContext* ctx = mpadec_create();
  EXPECT_NE(ctx, nullptr);
  mpadec_reset(ctx, 0);
  Bytes out(capacity);
  std::size_t pos = 0;
  std::size_t runEnd = 0;
  for (;;) {
    if (pos >= runEnd && pos < input.size()) runEnd = std::min(input.size(), pos + chunk);
    PcmBuffer pcm{out.data(), static_cast<std::int32_t>(out.size())};
    const std::int32_t n = static_cast<std::int32_t>(runEnd - pos);
    const std::int32_t used = mpadec_decode(ctx, input.data() + pos, n, &pcm);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, n);
    pos += static_cast<std::size_t>(used);
    if (pcm.size > 0) {
      EXPECT_EQ(mpadec_get_status(ctx) & MPADEC_STATUS_PCM, MPADEC_STATUS_PCM);
      ++r.frames;
      r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + pcm.size);
    }
    if (used == 0 && pcm.size == 0) {
      EXPECT_EQ(n, 0) << "a call with input neither consumed nor delivered";
      break;
    }
  }
  if (flush) {
    for (;;) {
      PcmBuffer pcm{out.data(), static_cast<std::int32_t>(out.size())};
      mpadec_decode(ctx, nullptr, 0, &pcm);
      if (pcm.size == 0) break;
      r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + pcm.size);
    }
  }
  mpadec_destroy(ctx);
  return r;
}

struct Comparison {
  std::size_t compared = 0;
  int maxDiff = 0;
  long offset = 0;  // samples of `ours` skipped (negative: of `reference`)
};

// The largest difference over the common span of two interleaved streams, after the best
// alignment of at most `maxShift` sample values either way (in steps of `step`), chosen on a
// stretch of 4096 values.
inline Comparison compareAligned(const std::vector<std::int16_t>& ours,
                                 const std::vector<std::int16_t>& reference, long maxShift,
                                 long step) {
  auto worstAt = [&](long shift, std::size_t limit) {
    const std::size_t a0 = shift > 0 ? std::size_t(shift) : 0;
    const std::size_t b0 = shift < 0 ? std::size_t(-shift) : 0;
    Comparison c{0, 1 << 30, shift};
    if (a0 >= ours.size() || b0 >= reference.size()) return c;
    c.compared = std::min({ours.size() - a0, reference.size() - b0, limit});
    c.maxDiff = 0;
    for (std::size_t i = 0; i < c.compared; ++i)
      c.maxDiff = std::max(c.maxDiff, std::abs(int(ours[a0 + i]) - int(reference[b0 + i])));
    return c;
  };
  long bestShift = 0;
  int bestWorst = 1 << 30;
  for (long shift = -maxShift; shift <= maxShift; shift += step) {
    const int w = worstAt(shift, 4096).maxDiff;
    if (w < bestWorst) {
      bestWorst = w;
      bestShift = shift;
    }
  }
  return worstAt(bestShift, ~std::size_t(0));
}

}  // namespace sentrava::mpa::test
