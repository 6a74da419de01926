// The kernels of planar 4:2:2 sources into P210, P216, P010, P016, Y210, Y216 and v210 against a
// model written from the layouts: every mode at every level (all seven give one picture), depths
// 8, 10 and 12, heights 0 to 9 and 16, widths 24 (plain and MMX), 64 and 96, both stride signs, no
// row to spare; rows the layout leaves keep their canaries; and the worked values.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "ConvertJob.h"
#include "Walk420Reference.h"
#include "Walk422Reference.h"
#include "convert/PixelFormats.h"

namespace colconv_test {
namespace {

// The raw samples of a 4:2:2 source: planes y, cb, cr of `height` rows.
struct RawPlanes {
  int width, height, depth;
  std::vector<int> y, cb, cr;
  int luma(int r, int x) const { return y[size_t(r) * width + x]; }
  int u(int r, int k) const { return cb[size_t(r) * (width / 2) + k]; }
  int v(int r, int k) const { return cr[size_t(r) * (width / 2) + k]; }
};

RawPlanes rawOf(const Picture& p, int depth) {
  RawPlanes s{int(p.desc.width), p.desc.height, depth, {}, {}, {}};
  const bool cbFirst = p.desc.fourcc == fcc("I422");
  auto at = [&](int k, int r, int x) {
    const uint8_t* row = p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k];
    return depth == 8 ? int(row[x]) : int(row[2 * x] | row[2 * x + 1] << 8);
  };
  for (int r = 0; r < s.height; ++r) {
    for (int x = 0; x < s.width; ++x) s.y.push_back(at(0, r, x));
    for (int k = 0; k < s.width / 2; ++k) {
      s.cb.push_back(at(cbFirst ? 1 : 2, r, k));
      s.cr.push_back(at(cbFirst ? 2 : 1, r, k));
    }
  }
  return s;
}

int alignedOf(int x, int srcDepth, int dstDepth) {
  const int shifted = (x << (16 - srcDepth)) & 0xFFFF;
  return dstDepth == 10 ? shifted & 0xFFC0 : shifted;
}
int reducedOf(int x, int depth) {
  return depth == 8 ? x : std::min(255, std::min(65535, x + (1 << (depth - 9))) >> (depth - 8));
}

void putWord(std::vector<uint8_t>& bytes, size_t at, int w) {
  bytes[at] = uint8_t(w), bytes[at + 1] = uint8_t(w >> 8);
}

struct DeepFormat {
  const char* fourcc;
  int index, depth;
  bool twoPlanes, halvedChroma;
};
constexpr DeepFormat kDeepFormats[] = {
    {"P210", kColconvP210, 10, true, false},  {"P216", kColconvP216, 16, true, false},
    {"P010", kColconvP010, 10, true, true},   {"P016", kColconvP016, 16, true, true},
    {"Y210", kColconvY210, 10, false, false}, {"Y216", kColconvY216, 16, false, false},
    {"v210", kColconvV210, 10, false, false}};

int rowBytesOf(const DeepFormat& f, int width) {
  if (f.index == kColconvV210) return (width + 5) / 6 * 16;
  return f.twoPlanes ? 2 * width : 4 * width;
}

Picture deepDestination(const DeepFormat& f, int width, int height, bool bottomUp) {
  const int bytes = rowBytesOf(f, width);
  const int stride = (bytes + 31) / 32 * 32;
  Picture p = packed(f.fourcc, uint32_t(width), height, 1, stride, 0, bottomUp);
  if (f.twoPlanes)
    p.addPlane(1, size_t(f.halvedChroma ? (height + 1) / 2 : height), stride, 0, bottomUp);
  return p;
}

std::vector<uint8_t> planeRows(const Picture& p, int k, int rows, int bytes) {
  std::vector<uint8_t> out;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k];
    out.insert(out.end(), row, row + bytes);
  }
  return out;
}

// The model: plane 0 and (two-plane formats) plane 1, over the canaries.
void modelOf(const DeepFormat& f, const RawPlanes& s, std::vector<uint8_t>& p0,
             std::vector<uint8_t>& p1) {
  const int w = s.width, half = w / 2, bytes = rowBytesOf(f, w);
  const int sd = s.depth, dd = f.depth;
  for (int r = 0; r < s.height; ++r) {
    const size_t row = size_t(r) * bytes;
    if (f.twoPlanes) {
      for (int x = 0; x < w; ++x) putWord(p0, row + 2 * x, alignedOf(s.luma(r, x), sd, dd));
      continue;
    }
    if (f.index != kColconvV210) {
      for (int k = 0; k < half; ++k) {
        putWord(p0, row + 8 * k, alignedOf(s.luma(r, 2 * k), sd, dd));
        putWord(p0, row + 8 * k + 2, alignedOf(s.u(r, k), sd, dd));
        putWord(p0, row + 8 * k + 4, alignedOf(s.luma(r, 2 * k + 1), sd, dd));
        putWord(p0, row + 8 * k + 6, alignedOf(s.v(r, k), sd, dd));
      }
      continue;
    }
    // v210: groups of six pixels in four words of three 10-bit values; positions beyond the row
    // take its last sample of that plane.
    auto Y = [&](int x) { return alignedOf(s.luma(r, std::min(x, w - 1)), sd, 10) >> 6; };
    auto U = [&](int k) { return alignedOf(s.u(r, std::min(k, half - 1)), sd, 10) >> 6; };
    auto V = [&](int k) { return alignedOf(s.v(r, std::min(k, half - 1)), sd, 10) >> 6; };
    for (int g = 0; g < (w + 5) / 6; ++g) {
      const int x = 6 * g, c = 3 * g;
      const uint32_t words[4] = {uint32_t(U(c) | Y(x) << 10 | V(c) << 20),
                                 uint32_t(Y(x + 1) | U(c + 1) << 10 | Y(x + 2) << 20),
                                 uint32_t(V(c + 1) | Y(x + 3) << 10 | U(c + 2) << 20),
                                 uint32_t(Y(x + 4) | V(c + 2) << 10 | Y(x + 5) << 20)};
      for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) p0[row + 16 * g + 4 * i + b] = uint8_t(words[i] >> (8 * b));
    }
  }
  if (!f.twoPlanes) return;
  const int chromaRows = f.halvedChroma ? s.height / 2 : s.height;
  for (int k = 0; k < chromaRows; ++k)
    for (int n = 0; n < half; ++n) {
      int cb, cr;
      if (f.halvedChroma) {
        cb = ((reducedOf(s.u(2 * k, n), sd) + reducedOf(s.u(2 * k + 1, n), sd) + 1) >> 1) << 8;
        cr = ((reducedOf(s.v(2 * k, n), sd) + reducedOf(s.v(2 * k + 1, n), sd) + 1) >> 1) << 8;
      } else {
        cb = alignedOf(s.u(k, n), sd, dd), cr = alignedOf(s.v(k, n), sd, dd);
      }
      putWord(p1, size_t(k) * bytes + 4 * n, cb);
      putWord(p1, size_t(k) * bytes + 4 * n + 2, cr);
    }
}

Picture randomDeepSource(int width, int height, int depth, bool bottomUp, uint32_t seed) {
  const int sb = depth == 8 ? 1 : 2;
  const int chromaStride = (width / 2 * sb + 31) / 32 * 32;
  const char* fourcc = depth == 8 ? "I422" : depth == 10 ? "W210" : "W212";
  Picture p =
      planar(fourcc, uint32_t(width), height, false, sb, width * sb, chromaStride, {}, bottomUp);
  p.addPlane(2, size_t(height), chromaStride + 32, 0, bottomUp);
  randomise(p, seed);
  if (depth != 8)
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < height; ++r) {
        auto* w =
            reinterpret_cast<uint16_t*>(p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k]);
        for (int x = 0; x < (k ? width / 2 : width); ++x)
          w[x] = uint16_t(w[x] % 53 == 0 ? w[x] : w[x] & ((1 << depth) - 1));
      }
  return p;
}

TEST(Kernels422Deep, EveryEntryEqualsTheModel) {
  int conversions = 0, failures = 0;
  for (int depth : {8, 10, 12})
    for (int height : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16})
      for (bool bottomUp : {false, true})
        for (int width : {24, 64, 96}) {
          const Picture src = randomDeepSource(width, height, depth, bottomUp,
                                               uint32_t(depth * 1000 + height * 5 + width));
          const RawPlanes raw = rawOf(src, depth);
          for (const DeepFormat& f : kDeepFormats) {
            const int bytes = rowBytesOf(f, width);
            const int chromaRows = f.halvedChroma ? (height + 1) / 2 : height;
            Picture dst = deepDestination(f, width, height, bottomUp);
            randomise(dst, uint32_t(conversions));
            const std::vector<uint8_t> canary0 = planeRows(dst, 0, height, bytes);
            const std::vector<uint8_t> canary1 =
                f.twoPlanes ? planeRows(dst, 1, chromaRows, bytes) : std::vector<uint8_t>{};
            std::vector<uint8_t> want0 = canary0, want1 = canary1;
            modelOf(f, raw, want0, want1);
            for (int mode = 0; mode < 7; ++mode)
              for (int level = 0; level < (width == 24 ? 2 : 4); ++level) {
                for (int r = 0; r < height; ++r)
                  std::copy_n(canary0.begin() + r * bytes, bytes,
                              dst.desc.plane[0] + std::ptrdiff_t(r) * dst.desc.stride[0]);
                for (int r = 0; r < (f.twoPlanes ? chromaRows : 0); ++r)
                  std::copy_n(canary1.begin() + r * bytes, bytes,
                              dst.desc.plane[1] + std::ptrdiff_t(r) * dst.desc.stride[1]);
                runKernel(level, f.index, mode, dst, src, flags422(mode, 0));
                ++conversions;
                const bool same = planeRows(dst, 0, height, bytes) == want0 &&
                                  (!f.twoPlanes || planeRows(dst, 1, chromaRows, bytes) == want1);
                if (!same) {
                  ADD_FAILURE() << f.fourcc << " mode " << mode << " level " << level << " depth "
                                << depth << " " << width << "x" << height
                                << (bottomUp ? " bottom-up" : "") << ": differs from the model";
                  if (++failures > 20) return;
                }
                for (const auto& plane : dst.storage)
                  if (!plane->guardsIntact()) ADD_FAILURE() << f.fourcc << ": wrote outside";
              }
          }
        }
  std::cout << "4:2:2 high-bit-depth kernels: " << conversions
            << " conversions against the model\n";
}

// The worked values: 8-bit luma 16 and 235 give 0x1000 and 0xEB00 in P210; a 10-bit 1023 gives
// 0xFFC0 in P210 and P216; a 12-bit 4095 gives 0xFFC0 and 0xFFF0, 3 gives 0 and 0x0030; P010 from
// 10-bit Cb 512 and 516 gives 0x8100; Y210 of Y0 16, Y1 235, chroma 128 gives 0x1000, 0x8000,
// 0xEB00, 0x8000; v210 of width 48 writes 8 groups, of width 64 eleven.
TEST(Kernels422Deep, WorkedValuesHold) {
  auto word = [](const Picture& p, int k, int r, int i) {
    const uint8_t* row = p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k];
    return row[2 * i] | row[2 * i + 1] << 8;
  };
  auto fill = [](Picture& p, int k, int r, int count, int depth, std::initializer_list<int> v) {
    uint8_t* row = p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k];
    int i = 0;
    for (int x = 0; x < count; ++x) {
      const int value = *(v.begin() + (i++ % int(v.size())));
      if (depth == 8)
        row[x] = uint8_t(value);
      else
        row[2 * x] = uint8_t(value), row[2 * x + 1] = uint8_t(value >> 8);
    }
  };
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    Picture s8 = randomDeepSource(32, 2, 8, false, 1);
    fill(s8, 0, 0, 32, 8, {16, 235});
    fill(s8, 1, 0, 16, 8, {128});
    fill(s8, 2, 0, 16, 8, {128});
    Picture p210 = deepDestination(kDeepFormats[0], 32, 2, false);
    runKernel(level, kColconvP210, 0, p210, s8, 0);
    EXPECT_EQ(word(p210, 0, 0, 0), 0x1000);
    EXPECT_EQ(word(p210, 0, 0, 1), 0xEB00);
    Picture y210 = deepDestination(kDeepFormats[4], 32, 2, false);
    runKernel(level, kColconvY210, 0, y210, s8, 0);
    EXPECT_EQ((std::vector<int>{word(y210, 0, 0, 0), word(y210, 0, 0, 1), word(y210, 0, 0, 2),
                                word(y210, 0, 0, 3)}),
              (std::vector<int>{0x1000, 0x8000, 0xEB00, 0x8000}));
    Picture s10 = randomDeepSource(32, 2, 10, false, 2);
    fill(s10, 0, 0, 32, 10, {1023});
    fill(s10, 2, 0, 16, 10, {512});  // W210 carries Cb in plane 2
    fill(s10, 2, 1, 16, 10, {516});
    runKernel(level, kColconvP210, 0, p210, s10, 0);
    EXPECT_EQ(word(p210, 0, 0, 0), 0xFFC0);
    Picture p216 = deepDestination(kDeepFormats[1], 32, 2, false);
    runKernel(level, kColconvP216, 0, p216, s10, 0);
    EXPECT_EQ(word(p216, 0, 0, 0), 0xFFC0);
    Picture p010 = deepDestination(kDeepFormats[2], 32, 2, false);
    runKernel(level, kColconvP010, 0, p010, s10, 0);
    EXPECT_EQ(word(p010, 1, 0, 0), 0x8100);
    Picture s12 = randomDeepSource(32, 2, 12, false, 3);
    fill(s12, 0, 0, 32, 12, {4095, 3});
    runKernel(level, kColconvP210, 0, p210, s12, 0);
    runKernel(level, kColconvP216, 0, p216, s12, 0);
    EXPECT_EQ(word(p210, 0, 0, 0), 0xFFC0);
    EXPECT_EQ(word(p216, 0, 0, 0), 0xFFF0);
    EXPECT_EQ(word(p210, 0, 0, 1), 0);
    EXPECT_EQ(word(p216, 0, 0, 1), 0x0030);
  }
  // v210 writes 16 bytes for every started group of six pixels and nothing after them.
  for (int width : {48, 64}) {
    Picture src = randomDeepSource(width, 1, 10, false, 4);
    Picture dst = packed("v210", uint32_t(width), 1, 1, 256);
    std::fill_n(dst.desc.plane[0], 256, uint8_t(0xAA));
    runKernel(0, kColconvV210, 0, dst, src, 0);
    const int groups = width == 48 ? 8 : 11;
    int lastWritten = -1;
    for (int i = 0; i < 256; ++i)
      if (dst.desc.plane[0][i] != 0xAA) lastWritten = i;
    EXPECT_LT(lastWritten, 16 * groups);
    EXPECT_GE(lastWritten, 16 * groups - 4);
  }
}

}  // namespace
}  // namespace colconv_test
