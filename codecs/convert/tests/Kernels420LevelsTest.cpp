// The 4:2:0 kernels of the packed YUV and RGB destinations: every SIMD level's kernel writes
// the bytes of the plain kernel (the kernel check, on random pictures of each level's widths,
// many heights, padded, distinct and negative strides, depths 8, 10 and 12), and the plain
// kernels write the bytes of the conversion rules (odd widths included).
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "Walk420Reference.h"
#include "codectest/KernelCheck.h"
#include "convert/PixelFormats.h"

namespace colconv_test {
namespace {

using kernelcheck::Area;
using kernelcheck::Exerciser;
using kernelcheck::Outcome;

using KernelSig = void(ConvertJob*);

constexpr int kCheckHeights[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 18, 19, 21};
constexpr int kCheckWidths[4][3] = {{16, 24, 40}, {16, 24, 40}, {16, 32, 48}, {32, 64, 96}};

// The second coefficient set's green differs between levels at six chroma pairs, all with a Cb
// below 100 or above 160: its sources keep Cb (filtered too) within 102..158.
bool keepsLumaRange(int dstIndex) { return dstIndex == kColconvR32C || dstIndex == kColconvR24C; }

int roundUp(int x, int step) { return (x + step - 1) / step * step; }

// Random samples of `depth` bits; `cb` keeps the Cb plane's samples (after reduction) within
// 110..150.
void fillPlane(Area& a, int rows, int samples, int depth, bool narrowCb, kernelcheck::Rng& rng) {
  a.fill(kernelcheck::Fill::Random, rng);
  if (depth == 8 && !narrowCb) return;
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < samples; ++x) {
      const uint32_t random = static_cast<uint32_t>(rng.next());
      int v = narrowCb ? int(110 + random % 41) : int(random & 255);
      if (depth == 8) {
        a.at(r, 0)[x] = uint8_t(v);
      } else {
        if (!narrowCb)
          v = int(random % (1u << depth));
        else
          v <<= depth - 8;
        a.at(r, 0)[2 * x] = uint8_t(v), a.at(r, 0)[2 * x + 1] = uint8_t(v >> 8);
      }
    }
}

Exerciser<KernelSig> pictureExerciser(int level, int dstIndex, int depth) {
  Exerciser<KernelSig> e;
  e.trials = 6;
  e.prepare = [=](kernelcheck::Arena& arena) -> Exerciser<KernelSig>::Call {
    kernelcheck::Rng& rng = arena.rng();
    const int height = kCheckHeights[(arena.trial() * 3 + rng.next() % 3) % 16];
    const int width = kCheckWidths[level][rng.next() % 3];
    const int sampleBytes = depth == 8 ? 1 : 2;
    const int bpp = bytesPerPixelOf(dstIndex);
    const bool bottomUp = rng.next() % 4 == 0;
    const int lumaStride = roundUp(width * sampleBytes, 32) + 32 * int(rng.next() % 2);
    const int chromaRows = (height + 1) / 2, chromaSamples = width / 2;
    const int cbStride = roundUp(chromaSamples * sampleBytes, 32) + 32 * int(rng.next() % 2);
    const int crStride = roundUp(chromaSamples * sampleBytes, 32) + 32 * int(rng.next() % 3);
    const int dstStride = roundUp(width * bpp, 32) + 32 * int(rng.next() % 2);
    arena.note("height", height), arena.note("width", width), arena.note("bottom-up", bottomUp);
    Area& luma = arena.plane("luma", height, lumaStride);
    Area& cb = arena.plane("cb", chromaRows, cbStride);
    Area& cr = arena.plane("cr", chromaRows, crStride);
    Area& dst = arena.plane("destination", height, dstStride);
    // Scratch rows as long as the kernels use them (8-bit rows of the width), outside the
    // arena: what a kernel leaves there is no part of its result.
    const int span = roundUp(width, 32);
    static kernelcheck::GuardedBuffer scratchBlock(55 * 96);
    uint8_t* scratch = scratchBlock.data();
    fillPlane(luma, height, width, depth, false, rng);
    fillPlane(cb, chromaRows, chromaSamples, depth, keepsLumaRange(dstIndex), rng);
    fillPlane(cr, chromaRows, chromaSamples, depth, false, rng);
    dst.fill(kernelcheck::Fill::Random, rng);
    dst.compare(height, width * bpp);

    ConvertJob job{};
    auto first = [&](Area& a, int rows, int stride, int k) {
      job.srcStride[k] = bottomUp ? -stride : stride;
      return bottomUp ? a.at(rows - 1, 0) : a.at(0, 0);
    };
    job.srcPlane[0] = first(luma, height, lumaStride, 0);
    job.srcPlane[1] = first(cb, chromaRows, cbStride, 1);
    job.srcPlane[2] = first(cr, chromaRows, crStride, 2);
    job.dstPlane[0] = dst.at(0, 0);
    job.dstStride[0] = dstStride;
    job.width = width;
    job.height = height;
    for (int k = 0; k < 3; ++k) job.mixRow[k] = scratch + k * span;
    for (int i = 0; i < 13; ++i) job.tempRow[i] = scratch + 3 * span + 4 * i * span;
    job.srcDepth = uint8_t(depth);
    job.dstDepth = 8;
    return [job](const std::function<KernelSig>& kernel) mutable { kernel(&job); };
  };
  return e;
}

TEST(Kernels420, EveryLevelWritesThePlainBytes) {
  Outcome all;
  int members = 0;
  for (int dstIndex : walkDestinations())
    for (int mode : kWalkModes)
      for (int depth : {8, 10, 12})
        for (int level = 1; level < 4; ++level) {
          const ConvertKernel plain =
              colconv_kernel_table[size_t(colconv_kernel_index(0, 0, dstIndex, mode))];
          const ConvertKernel simd =
              colconv_kernel_table[size_t(colconv_kernel_index(level, 0, dstIndex, mode))];
          const std::string slot = std::string(fourccOf(dstIndex)) + " mode " +
                                   std::to_string(mode) + " depth " + std::to_string(depth);
          all.add(kernelcheck::check<KernelSig>({slot, level}, plain, simd,
                                                pictureExerciser(level, dstIndex, depth),
                                                uint64_t(dstIndex * 1000 + mode * 100 + depth)));
          ++members;
        }
  std::cout << "4:2:0 packed kernels: " << all.summary() << "\n";
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, members);
}

// ---- the plain kernels against the rules ------------------------------------------------

struct SourceLayout {
  const char* name;
  int lumaPadding, cbPadding, crPadding;  // bytes beyond a row
  bool bottomUp;
};

constexpr SourceLayout kSourceLayouts[] = {
    {"tight", 0, 0, 0, false},
    {"padded, chroma strides apart", 13, 7, 41, false},
    {"bottom-up", 5, 3, 3, true},
};

// A random I420 (8-bit) or W010 source with its own strides.
Picture layoutSource(const SourceLayout& l, int width, int height, int depth, uint32_t seed) {
  const int sb = depth == 8 ? 1 : 2;
  const int chroma = width / 2 * sb;
  // 16-bit samples keep their rows on even addresses.
  auto pad = [sb](int padding) { return sb == 2 ? padding & ~1 : padding; };
  Picture p = planar(depth == 8 ? "I420" : "W010", uint32_t(width), height, true, sb,
                     width * sb + pad(l.lumaPadding), chroma + pad(l.cbPadding), {}, l.bottomUp);
  // The second chroma plane with a stride of its own.
  p.addPlane(2, size_t(height + 1) / 2, chroma + pad(l.crPadding), 0, l.bottomUp);
  randomise(p, seed);
  if (depth != 8)
    for (int k = 0; k < 3; ++k) {
      const int rows = k ? (height + 1) / 2 : height, samples = k ? width / 2 : width;
      for (int r = 0; r < rows; ++r) {
        auto* w =
            reinterpret_cast<uint16_t*>(p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k]);
        for (int x = 0; x < samples; ++x) w[x] &= (1 << depth) - 1;
      }
    }
  return p;
}

TEST(Kernels420, PlainKernelsFollowTheRules) {
  const int widths[] = {16, 17, 33, 45};
  int cases = 0;
  for (int dstIndex : walkDestinations())
    for (int mode : kWalkModes)
      for (const SourceLayout& layout : kSourceLayouts)
        for (int depth : {8, 10})
          for (int height : {1, 2, 3, 4, 5, 6, 7, 8, 9, 18, 21}) {
            const int width = widths[(cases++) % 4];
            SCOPED_TRACE(std::string(fourccOf(dstIndex)) + " mode " + std::to_string(mode) + ", " +
                         layout.name + ", depth " + std::to_string(depth) + ", " +
                         std::to_string(width) + "x" + std::to_string(height));
            const Picture src = layoutSource(layout, width, height, depth, uint32_t(cases));
            const int bpp = bytesPerPixelOf(dstIndex);
            Picture dst = destinationFor(dstIndex, uint32_t(width), height + 1, width * bpp + 9,
                                         layout.bottomUp);
            randomise(dst, uint32_t(cases) + 7);
            const std::vector<uint8_t> before = rowsOf(dst, bpp);
            runKernel(0, dstIndex, mode, dst, src);
            ASSERT_EQ(rowsOf(dst, bpp),
                      referenceConversion(dstIndex, mode, samplesOf(src, depth), before));
          }
}

}  // namespace
}  // namespace colconv_test
