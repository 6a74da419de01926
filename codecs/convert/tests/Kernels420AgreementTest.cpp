// What the 4:2:0 kernels of one picture share across destinations, depths and threads: an RGB
// picture is the RGB row conversion of the YUY2 picture of the same mode, a 10- or 12-bit source
// converts like its reduced 8-bit picture, banded mode 0 equals the whole-picture conversion;
// and no kernel reads outside its planes, whatever the height (guard pages on both sides).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Walk420Reference.h"
#include "convert/PixelFormats.h"
#include "rows/RowPrimitives.h"

namespace colconv_test {
namespace {

using RgbRow = void (*)(const ColconvRowArgs*);

// The RGB rows of each level, by destination index.
RgbRow rgbRowOf(int level, int dstIndex) {
  static const RgbRow rows[7][4] = {
      {colconv_row_to_bgr4_c, colconv_row_to_bgr4_mmx, colconv_row_to_bgr4_mmxext,
       colconv_row_to_bgr4_sse2},
      {colconv_row_to_r32c_c, colconv_row_to_r32c_mmx, colconv_row_to_r32c_mmxext,
       colconv_row_to_r32c_sse2},
      {colconv_row_to_argb_c, colconv_row_to_argb_mmx, colconv_row_to_argb_mmxext,
       colconv_row_to_argb_sse2},
      {colconv_row_to_bgr3_c, colconv_row_to_bgr3_mmx, colconv_row_to_bgr3_mmxext,
       colconv_row_to_bgr3_sse2},
      {colconv_row_to_r565_c, colconv_row_to_r565_mmx, colconv_row_to_r565_mmxext,
       colconv_row_to_r565_sse2},
      {colconv_row_to_r555_c, colconv_row_to_r555_mmx, colconv_row_to_r555_mmxext,
       colconv_row_to_r555_sse2},
      {colconv_row_to_r24c_c, colconv_row_to_r24c_mmx, colconv_row_to_r24c_mmxext,
       colconv_row_to_r24c_sse2},
  };
  return rows[dstIndex == kColconvR24C ? 6 : dstIndex - kColconvBGR4][level];
}

constexpr int kRgbDestinations[] = {kColconvBGR4, kColconvR32C, kColconvARGB, kColconvBGR3,
                                    kColconvR565, kColconvR555, kColconvR24C};

TEST(Kernels420Agreement, RgbIsTheRgbRowOfTheYuy2Picture) {
  constexpr int kWidth = 64;
  for (int height : {1, 2, 3, 4, 5, 6, 7, 9, 18, 23}) {
    Picture src = planar("I420", kWidth, height, true, 1);
    randomise(src, uint32_t(height));
    for (int mode : kWalkModes)
      for (int level = 0; level < 4; ++level) {
        Picture yuy2 = destinationFor(kColconvYUY2, kWidth, height);
        runKernel(level, kColconvYUY2, mode, yuy2, src);
        const std::vector<RowSource> rows = referenceRows(mode, height);
        for (int dstIndex : kRgbDestinations) {
          SCOPED_TRACE(std::string(fourccOf(dstIndex)) + " height " + std::to_string(height) +
                       " mode " + std::to_string(mode) + " level " + std::to_string(level));
          Picture rgb = destinationFor(dstIndex, kWidth, height);
          runKernel(level, dstIndex, mode, rgb, src);
          const int bpp = bytesPerPixelOf(dstIndex);
          alignas(16) uint8_t y[kWidth], u[kWidth / 2], v[kWidth / 2], want[kWidth * 4];
          for (int r = 0; r < height; ++r) {
            if (!rows[size_t(r)].written) continue;
            const uint8_t* packed = yuy2.desc.plane[0] + r * yuy2.desc.stride[0];
            for (int k = 0; k < kWidth / 2; ++k) {
              y[2 * k] = packed[4 * k], u[k] = packed[4 * k + 1];
              y[2 * k + 1] = packed[4 * k + 2], v[k] = packed[4 * k + 3];
            }
            const ColconvRowArgs args{y, u, v, want, kWidth};
            rgbRowOf(level, dstIndex)(&args);
            ASSERT_EQ(
                std::memcmp(want, rgb.desc.plane[0] + r * rgb.desc.stride[0], size_t(kWidth * bpp)),
                0)
                << "row " << r;
          }
        }
      }
  }
}

// The second coefficient set's green at the SIMD levels is one higher than the plain level's at
// six chroma pairs, and only there: a source whose chroma is half those pairs, half random.
TEST(Kernels420Agreement, SecondSetGreenDiffersOnlyAtTheSixPairs) {
  constexpr int kWidth = 64;
  constexpr int kPairs[6][2] = {{7, 250}, {79, 42}, {92, 232}, {164, 24}, {177, 214}, {249, 6}};
  auto halfWay = [&](int cb, int cr) {
    for (const auto& p : kPairs)
      if (p[0] == cb && p[1] == cr) return true;
    return false;
  };
  for (int height : {4, 7, 18}) {
    Picture src = planar("I420", kWidth, height, true, 1);
    randomise(src, uint32_t(height) + 99);
    kernelcheck::Rng rng{uint64_t(height)};
    for (int c = 0; c < (height + 1) / 2; ++c)
      for (int k = 0; k < kWidth / 2; k += 2) {
        const auto& p = kPairs[rng.next() % 6];
        src.desc.plane[1][c * src.desc.stride[1] + k] = uint8_t(p[0]);
        src.desc.plane[2][c * src.desc.stride[2] + k] = uint8_t(p[1]);
      }
    for (int dstIndex : {int(kColconvR32C), int(kColconvR24C)})
      for (int mode : {0, 1, 6}) {
        const int bpp = bytesPerPixelOf(dstIndex);
        Picture plain = destinationFor(dstIndex, kWidth, height);
        runKernel(0, dstIndex, mode, plain, src);
        const std::vector<RowSource> rows = referenceRows(mode, height);
        for (int level = 1; level < 4; ++level) {
          SCOPED_TRACE(std::string(fourccOf(dstIndex)) + " mode " + std::to_string(mode) +
                       " level " + std::to_string(level) + " height " + std::to_string(height));
          Picture simd = destinationFor(dstIndex, kWidth, height);
          runKernel(level, dstIndex, mode, simd, src);
          int raised = 0;
          for (int r = 0; r < height; ++r) {
            if (!rows[size_t(r)].written) continue;
            const int c = rows[size_t(r)].chroma;
            const uint8_t* a = plain.desc.plane[0] + r * plain.desc.stride[0];
            const uint8_t* b = simd.desc.plane[0] + r * simd.desc.stride[0];
            for (int x = 0; x < kWidth; ++x) {
              const int cb = src.desc.plane[1][c * src.desc.stride[1] + x / 2];
              const int cr = src.desc.plane[2][c * src.desc.stride[2] + x / 2];
              ASSERT_EQ(a[x * bpp], b[x * bpp]) << "blue, row " << r << " pixel " << x;
              ASSERT_EQ(a[x * bpp + 2], b[x * bpp + 2]) << "red, row " << r << " pixel " << x;
              const int g = b[x * bpp + 1] - a[x * bpp + 1];
              // One higher before the clip to 0..255, so 0 or 1 after it.
              if (halfWay(cb, cr)) {
                ASSERT_TRUE(g == 0 || g == 1) << "green, row " << r << " pixel " << x;
                raised += g;
              } else {
                ASSERT_EQ(g, 0) << "green, row " << r << " pixel " << x;
              }
            }
          }
          EXPECT_GT(raised, 0);
        }
      }
  }
}

// A deep source and the 8-bit picture its samples reduce to.
struct DeepPair {
  Picture deep, reduced;
};

DeepPair deepPair(const char* fourcc, int depth, int width, int height, uint32_t seed) {
  DeepPair p{planar(fourcc, uint32_t(width), height, true, 2),
             planar("YV12", uint32_t(width), height, true, 1)};
  kernelcheck::Rng rng(seed);
  for (int k = 0; k < 3; ++k) {
    const int rows = k ? (height + 1) / 2 : height, samples = k ? width / 2 : width;
    for (int r = 0; r < rows; ++r) {
      auto* w = reinterpret_cast<uint16_t*>(p.deep.desc.plane[k] + r * p.deep.desc.stride[k]);
      uint8_t* b = p.reduced.desc.plane[k] + r * p.reduced.desc.stride[k];
      for (int x = 0; x < samples; ++x) {
        w[x] = uint16_t(rng.next() % (1u << depth));
        b[x] = uint8_t(std::min(255, (w[x] + (1 << (depth - 9))) >> (depth - 8)));
      }
    }
  }
  return p;
}

TEST(Kernels420Agreement, DeepSourcesConvertLikeTheirReducedPictures) {
  for (int depth : {10, 12}) {
    const char* fourcc = depth == 10 ? "W010" : "W012";
    for (int height : {3, 6, 9, 16}) {
      const DeepPair pair = deepPair(fourcc, depth, 64, height, uint32_t(depth * 100 + height));
      for (int dstIndex : walkDestinations())
        for (int mode : kWalkModes)
          for (int level = 0; level < 4; ++level) {
            SCOPED_TRACE(std::string(fourcc) + " to " + fourccOf(dstIndex) + " height " +
                         std::to_string(height) + " mode " + std::to_string(mode) + " level " +
                         std::to_string(level));
            const int bpp = bytesPerPixelOf(dstIndex);
            Picture a = destinationFor(dstIndex, 64, height),
                    b = destinationFor(dstIndex, 64, height);
            runKernel(level, dstIndex, mode, a, pair.deep);
            runKernel(level, dstIndex, mode, b, pair.reduced);
            ASSERT_EQ(rowsOf(a, bpp), rowsOf(b, bpp));
          }
    }
  }
}

// ---- no read outside the planes ----------------------------------------------------------

// A plane of `bytes` bytes with an inaccessible page right before its first byte (`before`) or
// right after its last one: a read across that edge faults.
class PageGuardedPlane {
 public:
  PageGuardedPlane(size_t bytes, bool before) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t body = (bytes + page - 1) / page * page;
    size_ = body + 2 * page;
    void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = static_cast<uint8_t*>(m);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + page + body, page, PROT_NONE);
    data_ = before ? base_ + page : base_ + page + body - bytes;
    std::memset(data_, 0x80, bytes);
  }
  ~PageGuardedPlane() { munmap(base_, size_); }
  PageGuardedPlane(const PageGuardedPlane&) = delete;
  PageGuardedPlane& operator=(const PageGuardedPlane&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Every mode at heights 1 to 9 reads only the rows of its planes: a chroma plane of
// (height + 1) / 2 rows and a luma plane of height rows, each against a guard page, on the side
// before the first row and on the side after the last. (Modes 1 and 6 took the chroma row before
// the plane at heights 1 and 3.)
TEST(Kernels420Agreement, ReadsOnlyInsideThePlanes) {
  constexpr int kWidth = 32, kLumaStride = 32, kChromaStride = 32;
  for (bool before : {true, false})
    for (int height = 1; height <= 9; ++height) {
      const int chromaRows = (height + 1) / 2;
      PageGuardedPlane luma(size_t(height) * kLumaStride, before);
      PageGuardedPlane cb(size_t(chromaRows) * kChromaStride, before);
      PageGuardedPlane cr(size_t(chromaRows) * kChromaStride, before);
      Picture src;
      src.desc.fourcc = fcc("I420");
      src.desc.width = kWidth;
      src.desc.height = height;
      src.desc.plane[0] = luma.data(), src.desc.plane[1] = cb.data(), src.desc.plane[2] = cr.data();
      src.desc.stride[0] = kLumaStride, src.desc.stride[1] = src.desc.stride[2] = kChromaStride;
      for (int mode : kWalkModes)
        for (int level : {0, 3})
          for (int dstIndex : {int(kColconvYUY2), int(kColconvBGR4)}) {
            SCOPED_TRACE("height " + std::to_string(height) + " mode " + std::to_string(mode));
            Picture dst = destinationFor(dstIndex, kWidth, height);
            runKernel(level, dstIndex, mode, dst, src);
          }
      // Heights 1 and 3 in modes 1 and 6: the first row takes chroma row 0.
      if (height == 1 || height == 3) {
        std::memset(cb.data(), 60, kChromaStride);
        for (int mode : {1, 6}) {
          Picture dst = destinationFor(kColconvYUY2, kWidth, height);
          runKernel(0, kColconvYUY2, mode, dst, src);
          EXPECT_EQ(dst.desc.plane[0][1], 60) << "height " << height << " mode " << mode;
        }
      }
    }
}

// ---- bands -----------------------------------------------------------------------------

// Mode 0 split over 2, 3 and 8 workers equals the conversion on the calling thread alone.
TEST(Kernels420Agreement, BandsEqualTheWholePicture) {
  for (int height : {1080, 1084}) {
    Picture src = planar("YV12", 1920, height, true, 1);
    randomise(src, uint32_t(height));
    for (int dstIndex : {int(kColconvBGR4), int(kColconvARGB), int(kColconvR24C)}) {
      const int bpp = bytesPerPixelOf(dstIndex);
      ColourConverter* alone = colconv_create(1);
      Picture whole = destinationFor(dstIndex, 1920, height);
      ASSERT_EQ(convert(alone, whole, src), 1);
      colconv_destroy(alone);
      for (int workers : {2, 3, 8}) {
        SCOPED_TRACE(std::string(fourccOf(dstIndex)) + " " + std::to_string(height) + " rows, " +
                     std::to_string(workers) + " workers");
        ColourConverter* context = colconv_create(workers);
        Picture banded = destinationFor(dstIndex, 1920, height);
        ASSERT_EQ(convert(context, banded, src), 1);
        EXPECT_EQ(rowsOf(banded, bpp), rowsOf(whole, bpp));
        colconv_destroy(context);
      }
    }
  }
}

}  // namespace
}  // namespace colconv_test
