// The kernels of planar 4:2:0 sources into planar and high-bit-depth destinations against a model
// written from the rules by row number: I420 and YV12 in every mode (both kept fields of mode 2),
// index 2 (I420 with the chroma planes exchanged, the job left exchanged), I422, P010, P016,
// P210, P216, Y210, Y216 and v210 in all seven modes; every level, heights 0 to 17, depths 8, 10
// and 12, both stride signs, the chroma planes' strides apart and no row to spare; canaries on
// the rows left.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "ConvertJob.h"
#include "ConvertPlan.h"
#include "Walk420Reference.h"
#include "Walk422Reference.h"
#include "convert/PixelFormats.h"

namespace colconv_test {
namespace {

struct Source420 {
  int width, height, depth;
  std::vector<int> planes[3];  // raw samples: luma, Cb, Cr; chroma (height + 1) / 2 rows
  int at(int k, int r, int x) const { return planes[k][size_t(r) * (k ? width / 2 : width) + x]; }
};

Source420 rawOf420(const Picture& p, int depth) {
  Source420 s{int(p.desc.width), p.desc.height, depth, {}};
  const bool cbFirst = p.desc.fourcc == fcc("I420");
  const int order[3] = {0, cbFirst ? 1 : 2, cbFirst ? 2 : 1};
  for (int k = 0; k < 3; ++k) {
    const int rows = k ? (s.height + 1) / 2 : s.height, count = k ? s.width / 2 : s.width;
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = p.desc.plane[order[k]] + std::ptrdiff_t(r) * p.desc.stride[order[k]];
      for (int x = 0; x < count; ++x)
        s.planes[k].push_back(depth == 8 ? row[x] : row[2 * x] | row[2 * x + 1] << 8);
    }
  }
  return s;
}

int reduce8(int x, int depth) {
  return depth == 8 ? x : std::min(255, std::min(65535, x + (1 << (depth - 9))) >> (depth - 8));
}
int align16(int x, int srcDepth, int dstDepth) {
  const int shifted = (x << (16 - srcDepth)) & 0xFFFF;
  return dstDepth == 10 ? shifted & 0xFFC0 : shifted;
}

// A destination plane: rows of bytes, empty where the rules leave the row.
using ModelPlane = std::vector<std::vector<uint8_t>>;

// Plane k (0 luma, 1 Cb, 2 Cr) of an I420 destination in `mode`.
ModelPlane i420Plane(const Source420& s, int k, int mode, int p) {
  const int rows = k ? s.height / 2 : s.height, count = k ? s.width / 2 : s.width;
  auto row = [&](int r) {
    std::vector<uint8_t> out;
    for (int x = 0; x < count; ++x) out.push_back(uint8_t(reduce8(s.at(k, r, x), s.depth)));
    return out;
  };
  ModelPlane out(size_t(k ? (s.height + 1) / 2 : s.height));
  for (int r = 0; r < rows; ++r) {
    std::vector<uint8_t>& o = out[size_t(r)];
    switch (mode) {
      case 6: {
        const int pairs = k ? s.height / 4 : s.height / 2;
        if (r < 2 * pairs) o = row(r ^ 1);
        break;
      }
      case 3:
        if (r == 0) {
          o = row(0);
        } else {
          const std::vector<uint8_t> a = row(r - 1), b = row(r);
          for (int x = 0; x < count; ++x) o.push_back(uint8_t((a[x] + b[x] + 1) >> 1));
        }
        break;
      case 2: {
        const int written = rows / 2 * 2, last = written - 2 + p;
        if (r >= written) break;
        if (r % 2 == p || r == 0) {
          o = row(r);
          break;
        }
        std::array<int, 4> t = r == p + 1 ? std::array<int, 4>{p, p, p + 2, p + 2}
                                          : std::array<int, 4>{r - 3, r - 1, r + 1, r + 3};
        std::array<std::vector<uint8_t>, 4> taps;
        for (int i = 0; i < 4; ++i) taps[size_t(i)] = row(std::clamp(t[size_t(i)], p, last));
        for (int x = 0; x < count; ++x)
          o.push_back(uint8_t(std::clamp(
              (5 * (taps[1][x] + taps[2][x]) - taps[0][x] - taps[3][x] + 4) >> 3, 0, 255)));
        break;
      }
      default: o = row(r); break;
    }
  }
  return out;
}

void put16(std::vector<uint8_t>& row, int at, int w) {
  row[size_t(at)] = uint8_t(w), row[size_t(at) + 1] = uint8_t(w >> 8);
}

struct Format420 {
  const char* fourcc;
  int index;
  int depth;  // 0 for the 8-bit planar formats
};
constexpr Format420 kFormats420[] = {
    {"I420", kColconvI420, 0},  {"YV12", kColconvI420, 0},  {"I422", kColconvI422, 0},
    {"YV16", kColconvI422, 0},  {"P010", kColconvP010, 10}, {"P016", kColconvP016, 16},
    {"P210", kColconvP210, 10}, {"P216", kColconvP216, 16}, {"Y210", kColconvY210, 10},
    {"Y216", kColconvY216, 16}, {"v210", kColconvV210, 10}};

// The destination's planes: row bytes and rows of each.
struct Layout {
  int planes;
  int bytes[3];
  int rows[3];
};
Layout layoutOf(const Format420& f, int width, int height) {
  const int half = width / 2, halfRows = (height + 1) / 2;
  switch (f.index) {
    case kColconvI420: return {3, {width, half, half}, {height, halfRows, halfRows}};
    case kColconvI422: return {3, {width, half, half}, {height, height, height}};
    case kColconvP010:
    case kColconvP016: return {2, {2 * width, 2 * width, 0}, {height, halfRows, 0}};
    case kColconvP210:
    case kColconvP216: return {2, {2 * width, 2 * width, 0}, {height, height, 0}};
    case kColconvV210: return {1, {(width + 5) / 6 * 16, 0, 0}, {height, 0, 0}};
    default: return {1, {4 * width, 0, 0}, {height, 0, 0}};
  }
}

// Every plane of the destination by the rules, as rows (empty: left).
std::vector<ModelPlane> model420(const Format420& f, const Source420& s, int mode, int p) {
  const int w = s.width, half = w / 2, h = s.height;
  const Layout l = layoutOf(f, w, h);
  std::vector<ModelPlane> out(size_t(l.planes));
  for (int k = 0; k < l.planes; ++k) out[size_t(k)].resize(size_t(l.rows[k]));
  const bool crFirst = f.fourcc[0] == 'Y' && f.fourcc[1] == 'V';
  if (f.index == kColconvI420) {
    out[0] = i420Plane(s, 0, mode, p);
    out[1] = i420Plane(s, crFirst ? 2 : 1, mode, p);
    out[2] = i420Plane(s, crFirst ? 1 : 2, mode, p);
    return out;
  }
  const int sd = s.depth, dd = f.depth;
  if (f.index == kColconvI422) {
    out[0] = i420Plane(s, 0, 0, 0);
    for (int k = 1; k < 3; ++k) {
      const int plane = crFirst ? 3 - k : k;
      for (int r = 0; r < h / 2 * 2; ++r)
        for (int x = 0; x < half; ++x)
          out[size_t(k)][size_t(r)].push_back(uint8_t(reduce8(s.at(plane, r / 2, x), sd)));
    }
    return out;
  }
  if (l.planes == 2) {
    for (int r = 0; r < h; ++r) {
      std::vector<uint8_t>& o = out[0][size_t(r)];
      o.resize(size_t(2 * w));
      for (int x = 0; x < w; ++x) put16(o, 2 * x, align16(s.at(0, r, x), sd, dd));
    }
    const bool repeat = f.index == kColconvP210 || f.index == kColconvP216;
    for (int c = 0; c < h / 2; ++c)
      for (int copy = 0; copy < (repeat ? 2 : 1); ++copy) {
        std::vector<uint8_t>& o = out[1][size_t(repeat ? 2 * c + copy : c)];
        o.resize(size_t(2 * w));
        for (int n = 0; n < half; ++n) {
          put16(o, 4 * n, align16(s.at(1, c, n), sd, dd));
          put16(o, 4 * n + 2, align16(s.at(2, c, n), sd, dd));
        }
      }
    return out;
  }
  for (int r = 0; r < h / 2 * 2; ++r) {
    std::vector<uint8_t>& o = out[0][size_t(r)];
    o.resize(size_t(l.bytes[0]));
    auto Y = [&](int x) { return align16(s.at(0, r, std::min(x, w - 1)), sd, dd); };
    auto U = [&](int n) { return align16(s.at(1, r / 2, std::min(n, half - 1)), sd, dd); };
    auto V = [&](int n) { return align16(s.at(2, r / 2, std::min(n, half - 1)), sd, dd); };
    if (f.index != kColconvV210) {
      for (int n = 0; n < half; ++n) {
        put16(o, 8 * n, Y(2 * n));
        put16(o, 8 * n + 2, U(n));
        put16(o, 8 * n + 4, Y(2 * n + 1));
        put16(o, 8 * n + 6, V(n));
      }
      continue;
    }
    for (int g = 0; g < (w + 5) / 6; ++g) {
      const int x = 6 * g, c = 3 * g;
      auto t = [](int v) { return uint32_t(v >> 6); };
      const uint32_t words[4] = {t(U(c)) | t(Y(x)) << 10 | t(V(c)) << 20,
                                 t(Y(x + 1)) | t(U(c + 1)) << 10 | t(Y(x + 2)) << 20,
                                 t(V(c + 1)) | t(Y(x + 3)) << 10 | t(U(c + 2)) << 20,
                                 t(Y(x + 4)) | t(V(c + 2)) << 10 | t(Y(x + 5)) << 20};
      for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) o[size_t(16 * g + 4 * i + b)] = uint8_t(words[i] >> (8 * b));
    }
  }
  return out;
}

Picture destination420(const Format420& f, int width, int height, bool bottomUp) {
  const Layout l = layoutOf(f, width, height);
  Picture p;
  p.desc.fourcc = fcc(f.fourcc);
  p.desc.width = uint32_t(width);
  p.desc.height = height;
  for (int k = 0; k < l.planes; ++k)
    p.addPlane(k, size_t(l.rows[k]), (l.bytes[k] + 31) / 32 * 32, 0, bottomUp);
  return p;
}

std::vector<uint8_t> rowsOfPlane(const Picture& p, int k, int rows, int bytes) {
  std::vector<uint8_t> out;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k];
    out.insert(out.end(), row, row + bytes);
  }
  return out;
}

Picture randomSource420(int width, int height, int depth, bool bottomUp, uint32_t seed) {
  const int sb = depth == 8 ? 1 : 2;
  const int chromaStride = (width / 2 * sb + 31) / 32 * 32;
  const char* fourcc = depth == 8 ? "I420" : depth == 10 ? "W010" : "W012";
  Picture p =
      planar(fourcc, uint32_t(width), height, true, sb, width * sb, chromaStride, {}, bottomUp);
  p.addPlane(2, size_t(height + 1) / 2, chromaStride + 32, 0, bottomUp);
  randomise(p, seed);
  if (depth != 8)
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < (k ? (height + 1) / 2 : height); ++r) {
        auto* w =
            reinterpret_cast<uint16_t*>(p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k]);
        for (int x = 0; x < (k ? width / 2 : width); ++x)
          w[x] = uint16_t(w[x] % 59 == 0 ? w[x] : w[x] & ((1 << depth) - 1));
      }
  return p;
}

TEST(Kernels420Planar, EveryEntryEqualsTheModel) {
  int conversions = 0, failures = 0;
  for (int depth : {8, 10, 12})
    for (int height = 0; height <= 17; ++height)
      for (bool bottomUp : {false, true})
        for (int width : {24, 64, 96}) {
          if (width == 24 && height % 3) continue;
          const Picture src = randomSource420(width, height, depth, bottomUp,
                                              uint32_t(depth * 1000 + height * 3 + width));
          const Source420 raw = rawOf420(src, depth);
          for (const Format420& f : kFormats420) {
            const Layout l = layoutOf(f, width, height);
            Picture dst = destination420(f, width, height, bottomUp);
            randomise(dst, uint32_t(conversions));
            std::vector<uint8_t> canaries[3];
            for (int k = 0; k < l.planes; ++k)
              canaries[k] = rowsOfPlane(dst, k, l.rows[k], l.bytes[k]);
            for (int mode = 0; mode < 7; ++mode)
              for (int parity : {0, 1}) {
                if (parity && mode != 2) continue;
                const std::vector<ModelPlane> model = model420(f, raw, mode, parity);
                std::vector<uint8_t> want[3];
                for (int k = 0; k < l.planes; ++k) {
                  want[k] = canaries[k];
                  for (size_t r = 0; r < model[size_t(k)].size(); ++r)
                    if (!model[size_t(k)][r].empty())
                      std::copy(model[size_t(k)][r].begin(), model[size_t(k)][r].end(),
                                want[k].begin() + std::ptrdiff_t(r) * l.bytes[k]);
                }
                for (int level = 0; level < (width == 24 ? 2 : 4); ++level) {
                  for (int k = 0; k < l.planes; ++k)
                    for (int r = 0; r < l.rows[k]; ++r)
                      std::copy_n(canaries[k].begin() + r * l.bytes[k], l.bytes[k],
                                  dst.desc.plane[k] + std::ptrdiff_t(r) * dst.desc.stride[k]);
                  runKernel(level, f.index, mode, dst, src, flags422(mode, parity));
                  ++conversions;
                  for (int k = 0; k < l.planes; ++k)
                    if (rowsOfPlane(dst, k, l.rows[k], l.bytes[k]) != want[k]) {
                      ADD_FAILURE() << f.fourcc << " mode " << mode << " parity " << parity
                                    << " level " << level << " depth " << depth << " " << width
                                    << "x" << height << (bottomUp ? " bottom-up" : "") << ": plane "
                                    << k << " differs from the model";
                      if (++failures > 20) return;
                    }
                  for (const auto& plane : dst.storage)
                    if (!plane->guardsIntact()) ADD_FAILURE() << f.fourcc << ": wrote outside";
                }
              }
          }
        }
  std::cout << "4:2:0 planar and high-bit-depth kernels: " << conversions
            << " conversions against the model\n";
}

// Index 2 is I420 with the destination's chroma planes exchanged, and leaves its job with the
// source chroma planes and strides exchanged.
TEST(Kernels420Planar, IndexTwoIsI420WithItsChromaExchanged) {
  const Picture src = randomSource420(64, 12, 10, false, 9);
  for (int level = 0; level < 4; ++level)
    for (int mode = 0; mode < 7; ++mode)
      for (int parity : {0, 1}) {
        Picture a = planar("I420", 64, 12, true, 1), b = planar("I420", 64, 12, true, 1);
        runKernel(level, kColconvI420, mode, a, src, flags422(mode, parity));
        static constexpr uint32_t kCpu[4] = {0, kColconvCpuMmx, kColconvCpuMmx | kColconvCpuMmxExt,
                                             kColconvCpuMmx | kColconvCpuMmxExt | kColconvCpuSse2};
        ConvertPlan plan;
        ASSERT_TRUE(colconv_plan_conversion(b.desc, src.desc, flags422(mode, parity), kCpu[level],
                                            0, &plan));
        ConvertJob job = plan.job;
        kernelcheck::GuardedBuffer scratch(55 * 128);
        for (int k = 0; k < 3; ++k) job.mixRow[k] = scratch.data() + k * 128;
        for (int i = 0; i < 13; ++i) job.tempRow[i] = scratch.data() + 3 * 128 + 4 * i * 128;
        const ConvertJob before = job;
        colconv_kernel_table[size_t(colconv_kernel_index(level, 0, 2, mode))](&job);
        EXPECT_EQ(job.srcPlane[1], before.srcPlane[2]);
        EXPECT_EQ(job.srcPlane[2], before.srcPlane[1]);
        EXPECT_EQ(job.srcStride[1], before.srcStride[2]);
        EXPECT_EQ(job.srcStride[2], before.srcStride[1]);
        EXPECT_EQ(rowsOfPlane(a, 0, 12, 64), rowsOfPlane(b, 0, 12, 64));
        EXPECT_EQ(rowsOfPlane(a, 1, 6, 32), rowsOfPlane(b, 2, 6, 32));
        EXPECT_EQ(rowsOfPlane(a, 2, 6, 32), rowsOfPlane(b, 1, 6, 32));
      }
}

// The worked values: 8-bit 171 gives 43776 in P010, P016, P210, Y210 and v210's field (171 << 2);
// 12-bit 4095 gives 65472 in 10-bit destinations, 65520 in 16-bit ones and 255 in I420.
TEST(Kernels420Planar, WorkedValuesHold) {
  for (int level = 0; level < 4; ++level) {
    Picture s8 = randomSource420(32, 2, 8, false, 1);
    std::fill_n(s8.desc.plane[0], 32, uint8_t(171));
    Picture p010 = destination420(kFormats420[4], 32, 2, false);
    runKernel(level, kColconvP010, 0, p010, s8, 0);
    EXPECT_EQ(p010.desc.plane[0][0] | p010.desc.plane[0][1] << 8, 43776);
    Picture s12 = randomSource420(32, 2, 12, false, 2);
    for (int x = 0; x < 32; ++x)
      s12.desc.plane[0][2 * x] = 0xFF, s12.desc.plane[0][2 * x + 1] = 0x0F;
    runKernel(level, kColconvP010, 0, p010, s12, 0);
    EXPECT_EQ(p010.desc.plane[0][0] | p010.desc.plane[0][1] << 8, 65472);
    Picture p016 = destination420(kFormats420[5], 32, 2, false);
    runKernel(level, kColconvP016, 0, p016, s12, 0);
    EXPECT_EQ(p016.desc.plane[0][0] | p016.desc.plane[0][1] << 8, 65520);
    Picture i420 = planar("I420", 32, 2, true, 1);
    runKernel(level, kColconvI420, 0, i420, s12, 0);
    EXPECT_EQ(i420.desc.plane[0][0], 255);
  }
}

}  // namespace
}  // namespace colconv_test
