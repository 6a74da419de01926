#include "H264Exercisers.h"

#include <algorithm>
#include <cstring>

#include "H264Reference.h"
#include "h264dsp/H264Deblock.h"

namespace h264check {

using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Fill;
using kernelcheck::fillName;
using kernelcheck::Margins;
using kernelcheck::Placement;
using kernelcheck::randomFill;
using kernelcheck::Rng;
using kernelcheck::Role;

namespace {

// Readable bytes beyond a filter window, for SIMD loads wider than the window.
constexpr int kSlack = 16;
constexpr int kWork = 64;  // row stride of the work area and of prediction blocks

int pickOne(Rng& rng, const std::vector<int>& values) { return values[rng.next() % values.size()]; }

// A destination block `width` wide inside 64-byte rows, at a column its callers use.
Placement blockPlacement(int width, Rng& rng) {
  const int columns = std::max(1, 16 / width);
  return {16, width * rng.uniform(0, columns - 1) % 16};
}

std::vector<int> lumaHeights(int width) {
  return width == 16  ? std::vector<int>{8, 16}
         : width == 8 ? std::vector<int>{4, 8, 16}
                      : std::vector<int>{4, 8};
}

// A reference plane around a block of `width` × `rows`: 2 samples left and above, 3 right and
// below, plus slack, with a random stride (sometimes the 64 of the edge-emulation scratch).
Area& referencePlane(Arena& arena, const char* name, int width, int rows, int* stride) {
  Rng& rng = arena.rng();
  const Margins margins{2, 3, 2 + kSlack};
  const int least = margins.left + width + 3 + kSlack;
  *stride = (least <= kWork && rng.oneIn(4)) ? kWork : least + rng.uniform(0, 48);
  Area& plane = arena.plane(name, rows, *stride, margins, {16, rng.uniform(0, 15)});
  const Fill fill = randomFill(rng);
  plane.fill(fill, rng);
  arena.note("rows", rows);
  arena.note(std::string(name) + "Stride", *stride);
  arena.note(std::string(name) + " fill", fillName(fill));
  return plane;
}

Area& predictionBlock(Arena& arena, const char* name, int width, int rows, int scratchWidth = 0) {
  Rng& rng = arena.rng();
  Area& block =
      arena.plane(name, rows, kWork, {}, blockPlacement(std::max(width, scratchWidth), rng));
  block.fill(randomFill(rng), rng);
  block.compare(rows, width);
  if (scratchWidth > width) block.setRole(0, width, rows, scratchWidth - width, Role::Scratch);
  return block;
}

}  // namespace

// ---- inter prediction ----------------------------------------------------------------------

Exerciser<LumaMcSig> lumaMc(int sizeIndex, int trials) {
  const int width = 16 >> sizeIndex;
  return {trials, [=](Arena& arena) -> Exerciser<LumaMcSig>::Call {
            const int rows = pickOne(arena.rng(), lumaHeights(width));
            uint8_t* dst = predictionBlock(arena, "dst", width, rows).origin();
            int stride = 0;
            const uint8_t* src = referencePlane(arena, "src", width, rows, &stride).origin();
            return [=](const auto& k) { k(dst, src, stride, rows); };
          }};
}

Exerciser<LumaBlendSig> lumaBlend(int width, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<LumaBlendSig>::Call {
            Rng& rng = arena.rng();
            const int rows = pickOne(rng, lumaHeights(width));
            uint8_t* dst = predictionBlock(arena, "dst", width, rows).origin();
            int stride = 0;
            const uint8_t* src = referencePlane(arena, "src", width, rows, &stride).origin();
            const uint8_t* blend = src;
            int blendStride = stride;
            switch (rng.uniform(0, 3)) {
              case 0: break;                        // positions a, d: G
              case 1: blend = src + 1; break;       // c: H
              case 2: blend = src + stride; break;  // n: M
              default: {                            // a scratch block of the entries
                Area& scratch = arena.plane("blend", rows, kWork, {}, {64, 0});
                scratch.fill(randomFill(rng), rng);
                blend = scratch.origin();
                blendStride = kWork;
              }
            }
            return [=](const auto& k) { k(dst, src, blend, stride, blendStride, rows); };
          }};
}

Exerciser<LumaCentreSig> lumaCentre(int width, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<LumaCentreSig>::Call {
            Rng& rng = arena.rng();
            const int rows = pickOne(rng, lumaHeights(width));
            uint8_t* dst = predictionBlock(arena, "dst", width, rows).origin();
            Area& tmp = arena.plane("intermediates", rows, kWork, {}, {64, 0});
            tmp.fill(Fill::Random, rng);
            const int used = 2 * (width + 5);
            tmp.compare(rows, used);
            tmp.setRole(0, used, rows, kWork - used, Role::Scratch);
            int16_t* intermediates = tmp.as<int16_t>();
            int stride = 0;
            const uint8_t* src = referencePlane(arena, "src", width, rows, &stride).origin();
            return [=](const auto& k) { k(dst, intermediates, src, stride, rows); };
          }};
}

Exerciser<LumaCentreBlendSig> lumaCentreBlend(int width, int column, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<LumaCentreBlendSig>::Call {
            Rng& rng = arena.rng();
            const int rows = pickOne(rng, lumaHeights(width));
            uint8_t* dst = predictionBlock(arena, "dst", width, rows).origin();
            Area& j = arena.plane("j", rows, kWork, {}, {64, 0});
            j.fill(randomFill(rng), rng);
            Area& tmp = arena.plane("intermediates", rows, kWork, {}, {64, 0});
            // Vertical six-tap sums of 8-bit samples lie in -2550 .. 10710.
            const bool extreme = rng.oneIn(3);
            for (int y = 0; y < rows; ++y) {
              int16_t* row = tmp.as<int16_t>(y);
              for (int k = 0; k < kWork / 2; ++k)
                row[k] = static_cast<int16_t>(extreme ? rng.pick({-2550, 10710, 0, 8160})
                                                      : rng.uniform(-2550, 10710));
            }
            const uint8_t* jBlock = j.origin();
            const int16_t* entries = tmp.as<int16_t>() + column;
            return [=](const auto& k) { k(dst, jBlock, entries, rows); };
          }};
}

Exerciser<ChromaMcSig> chromaMc(int sizeIndex, int position, int trials) {
  const int width = 8 >> sizeIndex;
  const std::vector<int> heights = sizeIndex == 0   ? std::vector<int>{4, 8}
                                   : sizeIndex == 1 ? std::vector<int>{2, 4, 8}
                                                    : std::vector<int>{2, 4};
  // The SIMD forms may store 8 bytes per row of a 4-wide block and 4 of a 2-wide one.
  const int scratchWidth = width == 8 ? 8 : width * 2;
  return {trials, [=](Arena& arena) -> Exerciser<ChromaMcSig>::Call {
            Rng& rng = arena.rng();
            const int rows = pickOne(rng, heights);
            uint8_t* dstCb = predictionBlock(arena, "dstCb", width, rows, scratchWidth).origin();
            uint8_t* dstCr = predictionBlock(arena, "dstCr", width, rows, scratchWidth).origin();
            const Margins margins{0, 1, kSlack};
            const int least = margins.left + width + 1 + kSlack;
            const int stride = rng.oneIn(4) ? kWork : least + rng.uniform(0, 40);
            Area& cb = arena.plane("srcCb", rows, stride, margins, {16, rng.uniform(0, 15)});
            Area& cr = arena.plane("srcCr", rows, stride, margins, {16, rng.uniform(0, 15)});
            const Fill fill = randomFill(rng);
            cb.fill(fill, rng);
            cr.fill(rng.oneIn(2) ? fill : randomFill(rng), rng);
            const int at = position >= 0 ? position : rng.uniform(0, 63);
            arena.note("rows", rows);
            arena.note("srcStride", stride);
            arena.note("fill", fillName(fill));
            arena.note("xFrac", at % 8);
            arena.note("yFrac", at / 8);
            const ChromaWeights* weights = &h264_chroma_weights_420[at];
            const uint8_t* sCb = cb.origin();
            const uint8_t* sCr = cr.origin();
            return [=](const auto& k) { k(dstCb, dstCr, sCb, sCr, stride, rows, weights); };
          }};
}

Exerciser<WeightSig> weight(int width, std::vector<int> heights, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<WeightSig>::Call {
            Rng& rng = arena.rng();
            const int rows = pickOne(rng, heights);
            uint8_t* block = predictionBlock(arena, "block", width, rows).origin();
            const bool extreme = rng.oneIn(3);
            const int logWD = extreme ? rng.pick({0, 7}) : rng.uniform(0, 7);
            const int w = extreme ? rng.pick({-128, 127, 0, 1}) : rng.uniform(-128, 127);
            const int o = extreme ? rng.pick({-128, 127, 0}) : rng.uniform(-128, 127);
            arena.note("rows", rows);
            arena.note("logWD", logWD);
            arena.note("w", w);
            arena.note("o", o);
            return [=](const auto& k) { k(block, logWD, w, o, rows); };
          }};
}

Exerciser<BiweightSig> biweight(int width, std::vector<int> heights, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<BiweightSig>::Call {
            Rng& rng = arena.rng();
            const int rows = pickOne(rng, heights);
            uint8_t* block0 = predictionBlock(arena, "block0", width, rows).origin();
            Area& second = arena.plane("block1", rows, kWork, {}, blockPlacement(width, rng));
            second.fill(randomFill(rng), rng);
            const uint8_t* block1 = second.origin();
            int logWD, w0, w1, oSum;
            if (rng.oneIn(3)) {  // implicit: clause 8.4.2.3.1's weights
              logWD = 5;
              w0 = rng.oneIn(3) ? rng.pick({-64, 128, 32}) : rng.uniform(-64, 128);
              w1 = 64 - w0;
              oSum = 0;
            } else {
              const bool extreme = rng.oneIn(3);
              logWD = extreme ? rng.pick({0, 7}) : rng.uniform(0, 7);
              w0 = extreme ? rng.pick({-128, 127}) : rng.uniform(-128, 127);
              w1 = extreme ? rng.pick({-128, 127}) : rng.uniform(-128, 127);
              oSum = extreme ? rng.pick({-256, 254, -1, -2}) : rng.uniform(-256, 254);
            }
            arena.note("rows", rows);
            arena.note("logWD", logWD);
            arena.note("w0", w0);
            arena.note("w1", w1);
            arena.note("oSum", oSum);
            return [=](const auto& k) { k(block0, block1, logWD, w0, w1, oSum, rows); };
          }};
}

// ---- transforms ----------------------------------------------------------------------------

Exerciser<IdctSig> idct(int n, bool dcOnly, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<IdctSig>::Call {
            Rng& rng = arena.rng();
            Area& area = arena.buffer("coeffs", 2 * n * n, {16, 0});
            area.compare(1, 2 * n * n);
            int16_t* c = area.as<int16_t>();
            if (dcOnly) {
              std::memset(c, 0, 2 * n * n);
              if (rng.oneIn(2))  // the AC values are ignored
                for (int i = 1; i < n * n; ++i) c[i] = static_cast<int16_t>(rng.uniform(-512, 512));
              c[0] = static_cast<int16_t>(rng.oneIn(4) ? rng.pick({-32768, 32735, -33, -32, 31, 32})
                                                       : rng.uniform(-32768, 32735));
              arena.note("d00", c[0]);
            } else {
              // Sparse or dense blocks of small to extreme values, scaled down until every
              // intermediate value of the transform stays within 16 bits.
              const int amplitude = rng.pick({2, 64, 1024, 8192, 32767});
              const int density = rng.pick({1, 4, 16, 64});
              int d[64] = {};
              for (int i = 0; i < n * n; ++i)
                if (i == 0 || rng.uniform(0, 63) < density)
                  d[i] = rng.uniform(-amplitude, amplitude);
              for (;;) {
                int r[64], largest = 0;
                // d is in transposed layout; the reference takes row i, column j.
                int rowMajor[64];
                for (int i = 0; i < n; ++i)
                  for (int j = 0; j < n; ++j) rowMajor[n * i + j] = d[n * j + i];
                if (n == 4)
                  h264ref::inverseTransform4(rowMajor, r, &largest);
                else
                  h264ref::inverseTransform8(rowMajor, r, &largest);
                if (largest <= 32767 - 64) break;
                for (int i = 0; i < n * n; ++i) d[i] /= 2;
              }
              for (int i = 0; i < n * n; ++i) c[i] = static_cast<int16_t>(d[i]);
              arena.note("amplitude", amplitude);
              arena.note("density", density);
            }
            return [=](const auto& k) { k(c); };
          }};
}

Exerciser<AddSig> add(int size, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<AddSig>::Call {
            Rng& rng = arena.rng();
            uint8_t* dst = predictionBlock(arena, "dst", size, size).origin();
            Area& res = arena.buffer("residual", 2 * size * size, {16, 0});
            res.compare(1, 2 * size * size);
            int16_t* r = res.as<int16_t>();
            const int range = rng.pick({8, 600, 32512});
            for (int i = 0; i < size * size; ++i)
              r[i] =
                  static_cast<int16_t>(range == 32512 && rng.oneIn(2) ? rng.pick({-32512, 32512})
                                                                      : rng.uniform(-range, range));
            arena.note("range", range);
            return [=](const auto& k) { k(dst, r); };
          }};
}

Exerciser<CopyLumaSig> copyLuma(int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<CopyLumaSig>::Call {
            Rng& rng = arena.rng();
            // The macroblock inside a picture plane, with picture samples around it.
            const int stride = 16 * rng.uniform(2, 8);
            Area& dst = arena.plane("picture", 16, stride, {1, 1, 16}, {16, 0});
            dst.fill(Fill::Random, rng);
            dst.compare(16, 16);
            Area& src = arena.plane("work", 16, kWork, {}, {16, 0});
            src.fill(randomFill(rng), rng);
            arena.note("dstStride", stride);
            uint8_t* d = dst.origin();
            const uint8_t* s = src.origin();
            return [=](const auto& k) { k(d, s, stride); };
          }};
}

Exerciser<CopyChromaSig> copyChroma(int trials) {
  return {
      trials, [=](Arena& arena) -> Exerciser<CopyChromaSig>::Call {
        Rng& rng = arena.rng();
        const int stride = 8 * rng.uniform(2, 8);
        uint8_t* d[2];
        const uint8_t* s[2];
        for (int plane = 0; plane < 2; ++plane) {
          Area& dst = arena.plane(plane ? "pictureCr" : "pictureCb", 8, stride, {1, 1, 8}, {8, 0});
          dst.fill(Fill::Random, rng);
          dst.compare(8, 8);
          Area& src = arena.plane(plane ? "workCr" : "workCb", 8, kWork, {}, {16, 0});
          src.fill(randomFill(rng), rng);
          d[plane] = dst.origin();
          s[plane] = src.origin();
        }
        arena.note("dstStride", stride);
        return [=](const auto& k) { k(d[0], d[1], s[0], s[1], stride); };
      }};
}

// ---- intra prediction ----------------------------------------------------------------------

namespace {

// One block of `size` in the work area with its row above (twice as wide) and column left.
Area& intraBlock(Arena& arena, const char* name, int size, int offset, const Availability& a) {
  Rng& rng = arena.rng();
  Area& area = arena.plane(name, size, kWork, {1, 0, 16}, {16, offset});
  const Fill fill = randomFill(rng);
  area.fill(fill, rng);
  area.compare(size, size);
  arena.note(std::string(name) + " fill", fillName(fill));
  if (size == 4 && a.top && !a.topRight) std::memset(area.at(-1, 4), *area.at(-1, 3), 4);
  return area;
}

void noteAvailability(Arena& arena, const Availability& a) {
  arena.note("left", a.left);
  arena.note("top", a.top);
  arena.note("topRight", a.topRight);
  arena.note("topLeft", a.topLeft);
}

// An 8x8 flag for an available neighbour: any value but 0.
int32_t flagFor(bool available, Rng& rng) {
  return available ? rng.pick<int32_t>({1, 255, -1, 0x10000}) : 0;
}

}  // namespace

Exerciser<Intra4x4Sig> intra4x4(Availability a, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<Intra4x4Sig>::Call {
            noteAvailability(arena, a);
            uint8_t* block =
                intraBlock(arena, "block", 4, 4 * arena.rng().uniform(0, 3), a).origin();
            return [=](const auto& k) { k(block); };
          }};
}

Exerciser<Intra8x8Sig> intra8x8(Availability a, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<Intra8x8Sig>::Call {
            Rng& rng = arena.rng();
            noteAvailability(arena, a);
            uint8_t* block = intraBlock(arena, "block", 8, 8 * rng.uniform(0, 1), a).origin();
            const int32_t topLeft = flagFor(a.topLeft, rng), topRight = flagFor(a.topRight, rng);
            return [=](const auto& k) { k(block, topLeft, topRight); };
          }};
}

Exerciser<Intra16x16Sig> intra16x16(Availability a, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<Intra16x16Sig>::Call {
            noteAvailability(arena, a);
            uint8_t* block = intraBlock(arena, "block", 16, 0, a).origin();
            return [=](const auto& k) { k(block); };
          }};
}

Exerciser<IntraChromaSig> intraChroma(Availability a, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<IntraChromaSig>::Call {
            noteAvailability(arena, a);
            uint8_t* cb = intraBlock(arena, "cb", 8, 0, a).origin();
            uint8_t* cr = intraBlock(arena, "cr", 8, 8 * arena.rng().uniform(0, 1), a).origin();
            return [=](const auto& k) { k(cb, cr); };
          }};
}

// ---- deblocking ----------------------------------------------------------------------------

int EdgeShape::lines() const {
  const int full = chroma ? 8 : 16;
  return kind == 2 ? full / 2 : full;
}
int EdgeShape::controlBytes() const { return kind == 2 ? 8 : 16; }
int EdgeShape::reach() const { return chroma ? 2 : 4; }

namespace {

// Random thresholds and control bytes: either as the driver derives them from Tables 8-16 and
// 8-17 for an edge's four segments, or extremes of the contract.
DeblockParams randomDeblockParams(const EdgeShape& shape, Rng& rng) {
  DeblockParams p{};
  const int perSegment = shape.controlBytes() / 4;
  if (rng.oneIn(3)) {
    p.alpha = rng.oneIn(2) ? rng.pick({1, 255}) : rng.uniform(1, 255);
    p.beta = rng.oneIn(2) ? rng.pick({1, 255}) : rng.uniform(1, 255);
    for (int i = 0; i < shape.controlBytes(); ++i)
      p.tc0[i] = static_cast<int8_t>(rng.pick({-1, 0, 25, rng.uniform(0, 25)}));
    return p;
  }
  const int indexA = rng.uniform(0, 51), indexB = rng.uniform(0, 51);
  p.alpha = h264_deblock_alpha[indexA];
  p.beta = h264_deblock_beta[indexB];
  for (int segment = 0; segment < 4; ++segment) {
    int bS = shape.strong ? (segment == 0 || rng.uniform(0, 3) ? 4 : 0) : rng.uniform(0, 3);
    int8_t byte = bS == 0   ? -1
                  : bS == 4 ? 0
                            : static_cast<int8_t>(h264_deblock_tc0[indexA][bS - 1]);
    if (p.alpha == 0 || p.beta == 0) byte = -1;
    for (int k = 0; k < perSegment; ++k) p.tc0[segment * perSegment + k] = byte;
  }
  return p;
}

// Rewrites the samples across the edge of each line as two smooth sides with a step, so that the
// thresholds pass often; some lines keep their random values.
void shapeEdgeSamples(Area& area, const EdgeShape& shape, int alpha, int beta, Rng& rng) {
  const bool vertical = shape.kind != 1;
  const int reach = shape.reach();
  for (int line = 0; line < shape.lines(); ++line) {
    if (rng.oneIn(6)) continue;
    const int low = rng.oneIn(4) ? rng.pick({0, 255}) : rng.uniform(0, 255);
    const int step = rng.uniform(-alpha - 1, alpha + 1);
    for (int k = -reach; k < reach; ++k) {
      const int base = k < 0 ? low : low + step;
      const int v = std::clamp(base + rng.uniform(-beta, beta), 0, 255);
      uint8_t* sample = vertical ? area.at(line, k) : area.at(k, line);
      *sample = static_cast<uint8_t>(v);
    }
  }
}

}  // namespace

namespace {

// A stride for the picture rows around an edge: at least the reach on both sides and some
// slack; for horizontal edges a multiple of 16 (luma rows at 16-byte boundaries, as the SSE2
// horizontal luma filter needs).
int edgeStride(const EdgeShape& shape, Rng& rng) {
  const int reach = shape.reach(), lines = shape.lines();
  if (shape.kind != 1) return reach + kSlack + reach + kSlack + rng.uniform(0, 32);
  return 16 * rng.uniform((lines + 2 * kSlack + 15) / 16, 6);
}

// One plane named `name` around the edge, at `stride`, the samples across it compared.
Area& edgePlane(Arena& arena, const char* name, const EdgeShape& shape, int stride,
                const DeblockParams& p) {
  Rng& rng = arena.rng();
  const int reach = shape.reach(), lines = shape.lines();
  Area* picture;
  if (shape.kind != 1) {
    const Margins margins{0, 0, reach + kSlack};
    picture = &arena.plane(name, lines, stride, margins, {16, rng.uniform(0, 15)});
    picture->fill(randomFill(rng), rng);
    picture->setRole(0, -reach, lines, 2 * reach, Role::Compared);
  } else {
    const Margins margins{reach, 0, kSlack};
    picture = &arena.plane(name, reach, stride, margins, {16, 0});
    picture->fill(randomFill(rng), rng);
    picture->setRole(-reach, 0, 2 * reach, lines, Role::Compared);
  }
  shapeEdgeSamples(*picture, shape, std::max(p.alpha, 1), std::max(p.beta, 1), rng);
  return *picture;
}

const int8_t* edgeControl(Arena& arena, const DeblockParams& p) {
  Area& control = arena.buffer("tc0", 16, {16, 0});
  std::memcpy(control.origin(), p.tc0, 16);
  arena.note("alpha", p.alpha);
  arena.note("beta", p.beta);
  return control.as<int8_t>();
}

}  // namespace

Exerciser<DeblockSig> deblock(EdgeShape shape, const DeblockParams* fixed, int trials) {
  const bool hasFixed = fixed != nullptr;
  const DeblockParams given = hasFixed ? *fixed : DeblockParams{};
  return {trials, [=](Arena& arena) -> Exerciser<DeblockSig>::Call {
            Rng& rng = arena.rng();
            const DeblockParams p = hasFixed ? given : randomDeblockParams(shape, rng);
            const int stride = edgeStride(shape, rng);
            uint8_t* pix = edgePlane(arena, "picture", shape, stride, p).origin();
            const int8_t* tc0 = edgeControl(arena, p);
            arena.note("stride", stride);
            const int alpha = p.alpha, beta = p.beta;
            return [=](const auto& k) { k(pix, stride, alpha, beta, tc0); };
          }};
}

Exerciser<DeblockPairSig> deblockPair(EdgeShape shape, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<DeblockPairSig>::Call {
            Rng& rng = arena.rng();
            const DeblockParams p = randomDeblockParams(shape, rng);
            const int stride = edgeStride(shape, rng);
            uint8_t* cb = edgePlane(arena, "cb", shape, stride, p).origin();
            uint8_t* cr = edgePlane(arena, "cr", shape, stride, p).origin();
            const int8_t* tc0 = edgeControl(arena, p);
            arena.note("stride", stride);
            const int alpha = p.alpha, beta = p.beta;
            return [=](const auto& k) { k(cb, cr, stride, alpha, beta, tc0); };
          }};
}

Exerciser<TransposeSig> transpose(int srcRows, int srcCols, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<TransposeSig>::Call {
            Rng& rng = arena.rng();
            const int srcStride = srcCols + rng.uniform(0, 40);
            const int dstStride = srcRows + rng.uniform(0, 40);
            Area& src = arena.plane("src", srcRows, srcStride, {}, {16, rng.uniform(0, 15)});
            src.fill(Fill::Random, rng);
            Area& dst = arena.plane("dst", srcCols, dstStride, {}, {16, rng.uniform(0, 15)});
            dst.fill(Fill::Random, rng);
            dst.compare(srcCols, srcRows);
            arena.note("srcStride", srcStride);
            arena.note("dstStride", dstStride);
            uint8_t* d = dst.origin();
            const uint8_t* s = src.origin();
            return [=](const auto& k) { k(d, s, dstStride, srcStride); };
          }};
}

// ---- table slots ---------------------------------------------------------------------------

Exerciser<IdctSig> idct4Slot(int slot) { return idct(4, slot == 1, 200); }
Exerciser<IdctSig> idct8Slot(int slot) { return idct(8, slot == 1, 200); }
Exerciser<LumaMcSig> lumaMcSlot(int slot) { return lumaMc((slot / 16) % 3, 16); }
Exerciser<ChromaMcSig> chromaMcSlot(int slot) { return chromaMc(slot % 3, -1, 64); }

namespace {

// The partition heights of each block-size index: luma 16 or 8 rows at width 16, 16, 8 or 4 at
// width 8, 8 or 4 at width 4; chroma half of them.
std::vector<int> weightHeights(int sizeIndex, bool chroma) {
  std::vector<int> heights = lumaHeights(16 >> std::min(sizeIndex, 2));
  if (chroma)
    for (int& h : heights) h /= 2;
  return heights;
}

int weightWidth(int sizeIndex, bool chroma) {
  if (chroma) return sizeIndex == 0 ? 8 : 4;
  return 16 >> std::min(sizeIndex, 2);
}

}  // namespace

Exerciser<WeightSig> weightLumaSlot(int slot) {
  return weight(weightWidth(slot, false), weightHeights(slot, false), 64);
}
Exerciser<BiweightSig> biweightLumaSlot(int slot) {
  return biweight(weightWidth(slot, false), weightHeights(slot, false), 64);
}
Exerciser<WeightSig> weightChromaSlot(int slot) {
  return weight(weightWidth(slot, true), weightHeights(slot, true), 64);
}
Exerciser<BiweightSig> biweightChromaSlot(int slot) {
  return biweight(weightWidth(slot, true), weightHeights(slot, true), 64);
}
Exerciser<AddSig> addLumaSlot(int slot) { return add(slot == 0 ? 4 : slot == 1 ? 8 : 16, 48); }
Exerciser<AddSig> addChromaSlot(int slot) { return add(slot == 0 ? 4 : slot == 1 ? 8 : 16, 48); }
Exerciser<CopyLumaSig> copyLumaSlot(int) { return copyLuma(); }
Exerciser<CopyChromaSig> copyChromaSlot(int) { return copyChroma(); }
Exerciser<DeblockSig> deblockLumaSlot(int slot) {
  return deblock({false, slot / 2, (slot & 1) != 0}, nullptr, 96);
}
Exerciser<DeblockSig> deblockChromaSlot(int slot) {
  return deblock({true, slot / 2, (slot & 1) != 0}, nullptr, 96);
}
Exerciser<DeblockPairSig> deblockChromaPairSlot(int slot) {
  return deblockPair({true, slot / 2, (slot & 1) != 0}, 96);
}

namespace {

// Trial t's neighbours: bit 0 left, 1 top, 2 upper right (only with the top), 3 upper left.
Availability availabilityOfTrial(int trial) {
  const int bits = trial % 16;
  const bool top = (bits & 2) != 0;
  return {(bits & 1) != 0, top, top && (bits & 4) != 0, (bits & 8) != 0};
}

template <class Sig>
Exerciser<Sig> everyAvailability(Exerciser<Sig> (*exerciser)(Availability, int), int trials) {
  return {trials, [=](Arena& arena) {
            return exerciser(availabilityOfTrial(arena.trial()), 1).prepare(arena);
          }};
}

}  // namespace

Exerciser<Intra8x8Sig> intra8x8Slot(int) { return everyAvailability(intra8x8, 96); }
Exerciser<Intra16x16Sig> intra16x16Slot(int) { return everyAvailability(intra16x16, 64); }
Exerciser<IntraChromaSig> intraChromaSlot(int) { return everyAvailability(intraChroma, 64); }

namespace {

// Calls `visit(name, array, exerciserFor)` for every table with levels.
template <class Visit>
void forEachLevelledTable(const H264DspTables& t, Visit&& visit) {
  visit("idct4", t.idct4, idct4Slot);
  visit("idct8", t.idct8, idct8Slot);
  visit("luma_mc", t.luma_mc, lumaMcSlot);
  visit("chroma_mc", t.chroma_mc, chromaMcSlot);
  visit("weight_luma", t.weight_luma, weightLumaSlot);
  visit("biweight_luma", t.biweight_luma, biweightLumaSlot);
  visit("weight_chroma", t.weight_chroma, weightChromaSlot);
  visit("biweight_chroma", t.biweight_chroma, biweightChromaSlot);
  visit("add_luma", t.add_luma, addLumaSlot);
  visit("add_chroma", t.add_chroma, addChromaSlot);
  visit("copy_luma", t.copy_luma, copyLumaSlot);
  visit("copy_chroma", t.copy_chroma, copyChromaSlot);
  visit("deblock_luma", t.deblock_luma, deblockLumaSlot);
  visit("deblock_chroma", t.deblock_chroma, deblockChromaSlot);
  visit("deblock_chroma_pair", t.deblock_chroma_pair, deblockChromaPairSlot);
  visit("intra8x8", t.intra8x8, intra8x8Slot);
  visit("intra16x16", t.intra16x16, intra16x16Slot);
  visit("intra_chroma", t.intra_chroma, intraChromaSlot);
}

}  // namespace

int levelsHere() {
  uint32_t flags = kCpuFlagMmxExt | kCpuFlagSse2;  // every x86-64 processor
  if (__builtin_cpu_supports("ssse3")) flags |= kCpuFlagSsse3;
  if (__builtin_cpu_supports("avx2")) flags |= kCpuFlagAvx2;
  return h264_kernel_level(flags) + 1;
}

kernelcheck::Outcome checkAllTables(const H264DspTables& tables) {
  kernelcheck::Outcome all;
  const int levels = levelsHere();
  forEachLevelledTable(tables, [&](const char* name, const auto& table, auto exerciserFor) {
    using Sig = std::remove_pointer_t<typename std::decay_t<decltype(table)>::value_type>;
    const int slotsPerLevel = static_cast<int>(table.size()) / kH264KernelLevels;
    all.add(kernelcheck::checkLevels<Sig>(name, table.data(), size_t(slotsPerLevel * levels),
                                          slotsPerLevel,
                                          std::function<Exerciser<Sig>(int)>(exerciserFor)));
  });
  return all;
}

TableCensus censusOfLevelledTables(const H264DspTables& tables) {
  TableCensus census;
  census.levels = levelsHere();
  forEachLevelledTable(tables, [&census](const char*, const auto& table, auto) {
    const size_t slotsPerLevel = table.size() / kH264KernelLevels;
    const size_t entries = slotsPerLevel * size_t(census.levels);
    census.entries += static_cast<int>(entries);
    for (size_t i = slotsPerLevel; i < entries; ++i)
      if (table[i] != table[i % slotsPerLevel]) ++census.simdMembers;
  });
  return census;
}

}  // namespace h264check
