// The H.264 pixel kernels of levels 1 (MMX-ext), 2 (SSE2), 3 (SSSE3) and 4 (AVX2) against level 0
// (plain) and each other, through
// the decoder's tables: luma interpolation of a 16x16 block at every quarter-sample position
// (put and avg), the deblocking of one macroblock's edges (luma, and both chroma planes a
// call), an 8x8 inverse transform with its residual add, and chroma interpolation of an 8x8
// block (both planes). Each level first runs once on the same input and must give level 0's
// bytes; then the levels are timed in turn, the order rotating every round, and the medians are
// printed in ns per call with the ratios of level 2 to level 0 and of levels 3 and 4 to level 2
// (below 1: faster). The processor must have every level.
//   h264dsp_kernels [--rounds N] [--filter SUBSTRING]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Median.h"
#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264Deblock.h"
#include "h264dsp/H264DspTables.h"

namespace {

using sentrava::bench::median;

const H264DspTables& T = h264_dsp_tables;

// A deterministic sample generator (xorshift), so every run sees the same pictures.
struct Noise {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint8_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint8_t>(s >> 24);
  }
};

// A smooth picture with noise: deblocking and interpolation see realistic neighbourhoods.
void fillPicture(uint8_t* p, int rows, int stride, Noise& noise) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < stride; ++x)
      p[y * stride + x] = static_cast<uint8_t>(((x * 3 + y * 5) & 127) + 64 + (noise.next() & 15));
}

// One benchmarked operation: reset() restores its input, run(level, calls) performs `calls`
// calls at a level, and output() the bytes the check compares.
struct Case {
  std::string name;
  int callsPerRun;
  std::function<void()> reset;
  std::function<void(int level, int calls)> run;
  std::function<std::vector<uint8_t>()> output;
};

struct alignas(64) Buffers {
  uint8_t reference[128 * 64];  // a reference plane area, stride 128
  uint8_t refCr[128 * 64];
  uint8_t dst[64 * 16];
  uint8_t dstCr[64 * 16];
  uint8_t picture[96 * 48];  // a macroblock with neighbours, stride 96 (16-byte multiple)
  uint8_t savedPicture[96 * 48];
  uint8_t chromaPictures[2][48 * 24];
  uint8_t savedChroma[2][48 * 24];
  int16_t coeffs[64];
  int16_t savedCoeffs[64];
  uint8_t work[64 * 8];
  uint8_t savedWork[64 * 8];
};

Buffers* buffers() {
  static Buffers* b = new Buffers{};
  return b;
}

std::vector<Case> makeCases() {
  Buffers& b = *buffers();
  Noise noise;
  fillPicture(b.reference, 64, 128, noise);
  fillPicture(b.refCr, 64, 128, noise);
  fillPicture(b.savedPicture, 48, 96, noise);
  for (auto& plane : b.savedChroma) fillPicture(plane, 24, 48, noise);
  fillPicture(b.savedWork, 8, 64, noise);
  // An 8x8 coefficient block of moderate values (column order), as a real residual.
  for (int i = 0; i < 64; ++i)
    b.savedCoeffs[i] =
        static_cast<int16_t>(i < 16 ? (noise.next() % 200) - 100 : (noise.next() % 9) - 4);

  std::vector<Case> cases;
  const uint8_t* src = b.reference + 16 * 128 + 16;
  for (int avg = 0; avg < 2; ++avg) {
    for (int t = 0; t < 16; ++t) {
      const int x = t % 4, y = t / 4;
      cases.push_back({std::string("luma ") + (avg ? "avg" : "put") + " 16x16 mc" +
                           std::to_string(x) + std::to_string(y),
                       2000, [&b] { std::memset(b.dst, 128, sizeof b.dst); },
                       [&b, src, avg, x, y](int level, int calls) {
                         const H264LumaMcFn fn =
                             T.luma_mc[h264_luma_mc_index(level, avg != 0, 0, x, y)];
                         for (int i = 0; i < calls; ++i) fn(b.dst, src, 128, 16);
                       },
                       [&b] { return std::vector<uint8_t>(b.dst, b.dst + sizeof b.dst); }});
    }
  }

  // One macroblock: luma edges 0 (bS 4 at the macroblock edge) and 4, 8, 12 (bS 2) in both
  // directions, then the chroma edges 0 and 4 of both planes.
  cases.push_back({"deblock macroblock", 2000,
                   [&b] {
                     std::memcpy(b.picture, b.savedPicture, sizeof b.picture);
                     std::memcpy(b.chromaPictures, b.savedChroma, sizeof b.chromaPictures);
                   },
                   [&b](int level, int calls) {
                     const int indexA = 36, indexB = 36;
                     const int alpha = h264_deblock_alpha[indexA], beta = h264_deblock_beta[indexB];
                     alignas(16) int8_t strong[16], normal[16];
                     std::memset(strong, 0, 16);
                     std::memset(normal, h264_deblock_tc0[indexA][1], 16);
                     uint8_t* mb = b.picture + 16 * 96 + 32;
                     for (int i = 0; i < calls; ++i) {
                       for (int edge = 0; edge < 4; ++edge) {
                         const int bS = edge == 0 ? 4 : 2;
                         const int8_t* tc = edge == 0 ? strong : normal;
                         T.deblock_luma[h264_deblock_index(level, 0, bS)](mb + 4 * edge, 96, alpha,
                                                                          beta, tc);
                       }
                       for (int edge = 0; edge < 4; ++edge) {
                         const int bS = edge == 0 ? 4 : 2;
                         const int8_t* tc = edge == 0 ? strong : normal;
                         T.deblock_luma[h264_deblock_index(level, 1, bS)](mb + 4 * edge * 96, 96,
                                                                          alpha, beta, tc);
                       }
                       // Both chroma planes a call, as the decoder filters them where their
                       // QPs are equal.
                       uint8_t* cb = b.chromaPictures[0] + 8 * 48 + 16;
                       uint8_t* cr = b.chromaPictures[1] + 8 * 48 + 16;
                       for (int edge = 0; edge < 2; ++edge) {
                         const int bS = edge == 0 ? 4 : 2;
                         const int8_t* tc = edge == 0 ? strong : normal;
                         T.deblock_chroma_pair[h264_deblock_pair_index(level, 0, bS)](
                             cb + 4 * edge, cr + 4 * edge, 48, alpha, beta, tc);
                         T.deblock_chroma_pair[h264_deblock_pair_index(level, 1, bS)](
                             cb + 4 * edge * 48, cr + 4 * edge * 48, 48, alpha, beta, tc);
                       }
                     }
                   },
                   [&b] {
                     std::vector<uint8_t> out(b.picture, b.picture + sizeof b.picture);
                     const uint8_t* c = &b.chromaPictures[0][0];
                     out.insert(out.end(), c, c + sizeof b.chromaPictures);
                     return out;
                   }});

  // An 8x8 block: the coefficients restored, transformed, added into the work area.
  cases.push_back({"idct 8x8 + add", 20000,
                   [&b] { std::memcpy(b.work, b.savedWork, sizeof b.work); },
                   [&b](int level, int calls) {
                     const H264IdctFn idct = T.idct8[h264_idct_index(level, false)];
                     const H264AddFn add = T.add_luma[h264_add_index(level, 1)];
                     for (int i = 0; i < calls; ++i) {
                       std::memcpy(b.coeffs, b.savedCoeffs, sizeof b.coeffs);
                       idct(b.coeffs);
                       add(b.work, b.coeffs);
                     }
                   },
                   [&b] { return std::vector<uint8_t>(b.work, b.work + sizeof b.work); }});

  for (int avg = 0; avg < 2; ++avg) {
    cases.push_back(
        {std::string("chroma ") + (avg ? "avg" : "put") + " 8x8 (3/8, 5/8)", 20000,
         [&b] {
           std::memset(b.dst, 128, sizeof b.dst);
           std::memset(b.dstCr, 128, sizeof b.dstCr);
         },
         [&b, avg](int level, int calls) {
           const H264ChromaMcFn fn = T.chroma_mc[h264_chroma_mc_index(level, avg != 0, 0)];
           const ChromaWeights* w = &h264_chroma_weights_420[3 + 8 * 5];
           for (int i = 0; i < calls; ++i)
             fn(b.dst, b.dstCr, b.reference + 8 * 128 + 8, b.refCr + 8 * 128 + 8, 128, 8, w);
         },
         [&b] {
           std::vector<uint8_t> out(b.dst, b.dst + sizeof b.dst);
           out.insert(out.end(), b.dstCr, b.dstCr + sizeof b.dstCr);
           return out;
         }});
  }
  return cases;
}

double secondsOf(const Case& c, int level) {
  c.reset();
  const auto start = std::chrono::steady_clock::now();
  c.run(level, c.callsPerRun);
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
  return t.count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--filter") && i + 1 < argc) {
      filter = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--filter SUBSTRING]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%-28s %9s %9s %9s %9s %9s %7s %7s %7s\n", "kernel", "L0 ns", "L1 ns", "L2 ns",
              "L3 ns", "L4 ns", "L2/L0", "L3/L2", "L4/L2");
  int failures = 0;
  for (const Case& c : makeCases()) {
    if (!filter.empty() && c.name.find(filter) == std::string::npos) continue;
    // The same bytes at every level first.
    std::vector<uint8_t> expected;
    bool same = true;
    for (int level = 0; level < kH264KernelLevels; ++level) {
      c.reset();
      c.run(level, 1);
      const std::vector<uint8_t> out = c.output();
      if (level == 0)
        expected = out;
      else if (out != expected)
        same = false;
    }
    if (!same) {
      std::printf("%-28s OUTPUTS DIFFER between levels\n", c.name.c_str());
      ++failures;
      continue;
    }
    std::vector<double> times[kH264KernelLevels];
    for (int level = 0; level < kH264KernelLevels; ++level) secondsOf(c, level);  // warm-up
    for (int r = 0; r < rounds; ++r)
      for (int k = 0; k < kH264KernelLevels; ++k) {
        const int level = (r + k) % kH264KernelLevels;
        times[level].push_back(secondsOf(c, level));
      }
    double ns[kH264KernelLevels];
    for (int level = 0; level < kH264KernelLevels; ++level)
      ns[level] = median(times[level]) * 1e9 / c.callsPerRun;
    std::printf("%-28s %9.1f %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f %7.3f\n", c.name.c_str(), ns[0],
                ns[1], ns[2], ns[3], ns[4], ns[2] / ns[0], ns[3] / ns[2], ns[4] / ns[2]);
  }
  return failures ? 1 : 0;
}
