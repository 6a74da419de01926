// The kernels of planar 4:2:2 sources into planar I420, YV12, I422 and YV16 against a model
// written by row number from the conversion rules: every mode at every level, heights 0 to 13,
// 16 and 17, depths 8 and 10, both stride signs, the chroma planes' strides apart and no row to
// spare (AddressSanitizer sees any read outside); rows a schedule leaves keep their canaries.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "ConvertJob.h"
#include "Walk420Reference.h"
#include "Walk422Reference.h"
#include "convert/PixelFormats.h"

namespace colconv_test {
namespace {

int roundedAverage(int a, int b) { return (a + b + 1) >> 1; }

// One plane's rows as the model makes them: out[row] holds `count` samples, or is empty for a
// row the schedule leaves.
using PlaneRowsModel = std::vector<std::vector<uint8_t>>;

// Rows of a plane of `rows` rows of `count` samples, by row number.
struct SourcePlane {
  const std::vector<uint8_t>& samples;
  int count;
  std::vector<uint8_t> row(int r) const {
    return std::vector<uint8_t>(samples.begin() + r * count, samples.begin() + (r + 1) * count);
  }
};

std::vector<uint8_t> averaged(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = uint8_t(roundedAverage(a[i], b[i]));
  return out;
}

// The luma plane, and a chroma plane of a 4:2:2 destination: copies (mode 3 to 4:2:0 luma: the
// line blend), mode 6 exchanging the rows of each pair.
PlaneRowsModel wholePlane(const SourcePlane& s, int height, int mode, bool blend) {
  PlaneRowsModel out(size_t(std::max(height, 0)));
  for (int d = 0; d < height; ++d) {
    if (mode == 6) {
      if (d < height / 2 * 2) out[size_t(d)] = s.row(d ^ 1);
    } else if (blend && d > 0) {
      out[size_t(d)] = averaged(s.row(d - 1), s.row(d));
    } else {
      out[size_t(d)] = s.row(d);
    }
  }
  return out;
}

// A chroma plane of a 4:2:0 destination (its (H + 1) / 2 rows).
PlaneRowsModel halvedPlane(const SourcePlane& s, int height, int mode) {
  PlaneRowsModel out(size_t((height + 1) / 2));
  auto even = [&](int i) { return averaged(s.row(4 * i), s.row(4 * i + 2)); };
  auto odd = [&](int i) { return averaged(s.row(4 * i + 1), s.row(4 * i + 3)); };
  auto field = [&](int m) { return m % 2 ? odd(m / 2) : even(m / 2); };
  const int fieldRows = 2 * (height / 4);
  for (int j = 0; j < int(out.size()); ++j) {
    switch (mode) {
      case 0:
      case 4:
        if (j < height / 2) out[size_t(j)] = averaged(s.row(2 * j), s.row(2 * j + 1));
        break;
      case 6:
        if (j < fieldRows) out[size_t(j)] = field(j ^ 1);
        break;
      case 3:
        if (j < fieldRows) out[size_t(j)] = j == 0 ? field(0) : averaged(field(j - 1), field(j));
        break;
      default:  // 1, 2, 5
        if (j < fieldRows) out[size_t(j)] = field(j);
        break;
    }
  }
  return out;
}

std::vector<uint8_t> planeBytes(const Picture& p, int k, int rows, int count) {
  std::vector<uint8_t> out;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k];
    out.insert(out.end(), row, row + count);
  }
  return out;
}

// The model's plane over the canaries of `before`.
std::vector<uint8_t> overlay(const PlaneRowsModel& model, std::vector<uint8_t> before, int count) {
  for (size_t r = 0; r < model.size(); ++r)
    if (!model[r].empty()) std::copy(model[r].begin(), model[r].end(), before.begin() + r * count);
  return before;
}

Picture random422Source(int width, int height, int depth, bool bottomUp, uint32_t seed) {
  const int sb = depth == 8 ? 1 : 2;
  const int chromaStride = (width / 2 * sb + 31) / 32 * 32;
  Picture p = planar(depth == 8 ? "I422" : "W210", uint32_t(width), height, false, sb, width * sb,
                     chromaStride, {}, bottomUp);
  p.addPlane(2, size_t(height), chromaStride + 32, 0, bottomUp);
  randomise(p, seed);
  if (depth != 8)
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < height; ++r) {
        auto* w =
            reinterpret_cast<uint16_t*>(p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k]);
        for (int x = 0; x < (k ? width / 2 : width); ++x) w[x] &= (1 << depth) - 1;
      }
  return p;
}

TEST(Kernels422Planar, EveryEntryEqualsTheModel) {
  int conversions = 0, failures = 0;
  const char* const destinations[] = {"I420", "YV12", "I422", "YV16"};
  for (int depth : {8, 10})
    for (int height : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17})
      for (bool bottomUp : {false, true})
        for (int width : {24, 64, 96}) {
          const Picture src = random422Source(width, height, depth, bottomUp,
                                              uint32_t(depth * 1000 + height * 7 + width));
          const Planes422 s = planes422Of(src, depth);
          const int half = width / 2;
          for (const char* fourcc : destinations) {
            const bool to420 = fourcc[1] == '4' ? fourcc[3] == '0' : fourcc[3] == '2';
            const bool crFirst = fourcc[0] == 'Y';
            const int chromaRows = to420 ? (height + 1) / 2 : height;
            for (int mode = 0; mode < 7; ++mode)
              for (int parity : {0, 1}) {
                if (parity && mode != 2) continue;
                const SourcePlane luma{s.y, width}, cb{s.u, half}, cr{s.v, half};
                const PlaneRowsModel model[3] = {
                    wholePlane(luma, height, mode, to420 && mode == 3),
                    to420 ? halvedPlane(crFirst ? cr : cb, height, mode)
                          : wholePlane(crFirst ? cr : cb, height, mode, false),
                    to420 ? halvedPlane(crFirst ? cb : cr, height, mode)
                          : wholePlane(crFirst ? cb : cr, height, mode, false)};
                Picture dst = planar(fourcc, uint32_t(width), height, to420, 1, 0, 0, {}, bottomUp);
                randomise(dst, uint32_t(conversions));
                std::vector<uint8_t> canaries[3], expected[3];
                for (int k = 0; k < 3; ++k) {
                  canaries[k] = planeBytes(dst, k, k ? chromaRows : height, k ? half : width);
                  expected[k] = overlay(model[k], canaries[k], k ? half : width);
                }
                for (int level = 0; level < (width == 24 ? 2 : 4); ++level) {
                  for (int k = 0; k < 3; ++k) {
                    const int count = k ? half : width;
                    for (int r = 0; r < (k ? chromaRows : height); ++r)
                      std::copy_n(canaries[k].begin() + r * count, count,
                                  dst.desc.plane[k] + std::ptrdiff_t(r) * dst.desc.stride[k]);
                  }
                  runKernel(level, colconv_fourcc_index(fcc(fourcc)), mode, dst, src,
                            flags422(mode, parity));
                  ++conversions;
                  for (int k = 0; k < 3; ++k)
                    if (planeBytes(dst, k, k ? chromaRows : height, k ? half : width) !=
                        expected[k]) {
                      ADD_FAILURE() << fourcc << " mode " << mode << " parity " << parity
                                    << " level " << level << " depth " << depth << " " << width
                                    << "x" << height << (bottomUp ? " bottom-up" : "") << ": plane "
                                    << k << " differs from the model";
                      if (++failures > 20) return;
                    }
                  for (const auto& plane : dst.storage)
                    if (!plane->guardsIntact()) ADD_FAILURE() << fourcc << ": wrote outside";
                }
              }
          }
        }
  std::cout << "4:2:2 planar kernels: " << conversions << " conversions against the model\n";
}

// Rounding and the worked rows: chroma 1 and 2 average to 2, 0 and 255 to 128, 254 and 255 to
// 255; mode 3 to I420 makes chroma row 1 from E0 and O0 each rounded on its own.
TEST(Kernels422Planar, WorkedValuesHold) {
  for (int level = 0; level < 4; ++level) {
    Picture src = random422Source(32, 8, 8, false, 1);
    const int values[8] = {1, 2, 0, 255, 254, 255, 7, 8};
    for (int r = 0; r < 8; ++r)
      for (int k = 1; k < 3; ++k)
        std::fill_n(src.desc.plane[k] + r * src.desc.stride[k], 16, uint8_t(values[r]));
    Picture dst = planar("I420", 32, 8, true, 1);
    runKernel(level, kColconvI420, 0, dst, src, 0);
    EXPECT_EQ(dst.desc.plane[1][0], 2);
    EXPECT_EQ(dst.desc.plane[1][dst.desc.stride[1]], 128);
    EXPECT_EQ(dst.desc.plane[1][2 * dst.desc.stride[1]], 255);
    EXPECT_EQ(dst.desc.plane[1][3 * dst.desc.stride[1]], 8);
    // Mode 3: E0 = avg(1, 0) = 1, O0 = avg(2, 255) = 129, row 1 = avg(1, 129) = 65.
    runKernel(level, kColconvI420, 3, dst, src, kColconvFlagBlendLines);
    EXPECT_EQ(dst.desc.plane[2][0], 1);
    EXPECT_EQ(dst.desc.plane[2][dst.desc.stride[2]], 65);
  }
}

}  // namespace
}  // namespace colconv_test
