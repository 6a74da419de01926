// The 4:2:2 kernels on ffmpeg's testsrc2 and smptehdbars (1920x1080 I422, made at test time)
// against other converters: UYVY and YUY2 in mode 0 equal ffmpeg's packing exactly; AYUV and
// VUYA equal GStreamer's videoconvert without chroma resampling or dithering; mode 6 equals mode 0
// of the picture whose fields ffmpeg's il filter exchanged, for every destination (and to planar
// I422, whose mode 0 is the source itself); and mode-0 RGB
// lies within libyuv's rounding of BT.601 (3 per 8-bit channel, one step of a 5- or 6-bit
// field).
#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Walk420Reference.h"
#include "codectest/FixtureFiles.h"
#include "convert/PixelFormats.h"

namespace colconv_test {
namespace {

constexpr int kWidth422 = 1920, kHeight422 = 1080;
constexpr const char* kFixtures422 = "CONVERT_FIXTURES";

std::vector<uint8_t> fixtureBytes(const std::string& name) {
  std::ifstream in(codectest::fixtureFolder(kFixtures422) + "/" + name,
                   std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// A contiguous I422 file as a picture with planes of its own.
Picture picture422Of(const std::vector<uint8_t>& file) {
  Picture p = planar("I422", kWidth422, kHeight422, false, 1, kWidth422, kWidth422 / 2);
  const size_t luma = size_t(kWidth422) * kHeight422, chroma = luma / 2;
  std::memcpy(p.desc.plane[0], file.data(), luma);
  std::memcpy(p.desc.plane[1], file.data() + luma, chroma);
  std::memcpy(p.desc.plane[2], file.data() + luma + chroma, chroma);
  return p;
}

class Oracle422 : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    CODECTEST_REQUIRE_FIXTURE(kFixtures422, name(".yuv"));
    const std::vector<uint8_t> file = fixtureBytes(name(".yuv"));
    ASSERT_EQ(file.size(), size_t(kWidth422) * kHeight422 * 2);
    src_ = picture422Of(file);
  }
  std::string name(const char* suffix) const { return std::string(GetParam()) + ".422" + suffix; }

  // Our picture through the entry (its best level here).
  static std::vector<uint8_t> ours(int dstIndex, const Picture& src, uint32_t flags = 0) {
    ColourConverter* context = colconv_create(1);
    Picture dst = destinationFor(dstIndex, kWidth422, kHeight422);
    EXPECT_EQ(convert(context, dst, src, flags), 1);
    colconv_destroy(context);
    return rowsOf(dst, bytesPerPixelOf(dstIndex));
  }

  Picture src_;
};

TEST_P(Oracle422, PackedYuvEqualsFfmpeg) {
  for (const char* format : {"uyvy422", "yuyv422"}) {
    const std::string file = name(".") + format;
    CODECTEST_REQUIRE_FIXTURE(kFixtures422, file);
    const int dstIndex = std::string(format) == "uyvy422" ? kColconvUYVY : kColconvYUY2;
    EXPECT_TRUE(ours(dstIndex, src_) == fixtureBytes(file)) << format << " differs from ffmpeg's";
  }
}

TEST_P(Oracle422, FourFourFourEqualsGStreamer) {
  for (const char* format : {"AYUV", "VUYA"}) {
    const std::string file = name(".") + format;
    CODECTEST_REQUIRE_FIXTURE(kFixtures422, file);
    const int dstIndex = std::string(format) == "AYUV" ? kColconvAYUV : kColconvVUYA;
    EXPECT_TRUE(ours(dstIndex, src_) == fixtureBytes(file))
        << format << " differs from GStreamer's";
  }
}

TEST_P(Oracle422, FieldSwapIsModeZeroOfFfmpegsExchangedFields) {
  CODECTEST_REQUIRE_FIXTURE(kFixtures422, name(".il.yuv"));
  const std::vector<uint8_t> file = fixtureBytes(name(".il.yuv"));
  ASSERT_EQ(file.size(), size_t(kWidth422) * kHeight422 * 2);
  const Picture exchanged = picture422Of(file);
  for (int dstIndex : walkDestinations())
    EXPECT_TRUE(ours(dstIndex, src_, kColconvFlagSwapFields) == ours(dstIndex, exchanged))
        << fourccOf(dstIndex);
}

// The three planes of a planar I422 picture, contiguous.
std::vector<uint8_t> planesOf(const Picture& p) {
  std::vector<uint8_t> out;
  for (int k = 0; k < 3; ++k) {
    const int count = k ? kWidth422 / 2 : kWidth422;
    for (int r = 0; r < kHeight422; ++r) {
      const uint8_t* row = p.desc.plane[k] + std::ptrdiff_t(r) * p.desc.stride[k];
      out.insert(out.end(), row, row + count);
    }
  }
  return out;
}

TEST_P(Oracle422, PlanarI422IsTheSourceAndItsFieldSwapFfmpegs) {
  CODECTEST_REQUIRE_FIXTURE(kFixtures422, name(".il.yuv"));
  ColourConverter* context = colconv_create(1);
  Picture copy = planar("I422", kWidth422, kHeight422, false, 1);
  EXPECT_EQ(convert(context, copy, src_), 1);
  EXPECT_TRUE(planesOf(copy) == fixtureBytes(name(".yuv"))) << "I422 to I422 is not the source";
  Picture swapped = planar("I422", kWidth422, kHeight422, false, 1);
  EXPECT_EQ(convert(context, swapped, src_, kColconvFlagSwapFields), 1);
  EXPECT_TRUE(planesOf(swapped) == fixtureBytes(name(".il.yuv")))
      << "mode 6 differs from ffmpeg's il=ls=1:cs=1";
  colconv_destroy(context);
}

using LibyuvI422 = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                           int, int, int);

TEST_P(Oracle422, RgbWithinLibyuvsRounding) {
  struct Case {
    int dstIndex;
    LibyuvI422 call;
    const char* name;
  };
  // libyuv's ARGB is our BGR4 in memory, its BGRA our ARGB, its RGB24 our BGR3.
  const Case cases[] = {{kColconvBGR4, libyuv::I422ToARGB, "I422ToARGB"},
                        {kColconvARGB, libyuv::I422ToBGRA, "I422ToBGRA"},
                        {kColconvBGR3, libyuv::I422ToRGB24, "I422ToRGB24"},
                        {kColconvR565, libyuv::I422ToRGB565, "I422ToRGB565"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bpp = bytesPerPixelOf(c.dstIndex);
    const std::vector<uint8_t> mine = ours(c.dstIndex, src_);
    std::vector<uint8_t> theirs(size_t(kWidth422) * kHeight422 * bpp);
    c.call(src_.desc.plane[0], kWidth422, src_.desc.plane[1], kWidth422 / 2, src_.desc.plane[2],
           kWidth422 / 2, theirs.data(), kWidth422 * bpp, kWidth422, kHeight422);
    int worst = 0;
    if (bpp >= 3) {
      for (size_t i = 0; i < mine.size(); ++i)
        worst = std::max(worst, std::abs(mine[i] - theirs[i]));
      EXPECT_LE(worst, 3);
    } else {
      const int shifts[3] = {0, 5, 11}, masks[3] = {31, 63, 31};
      for (size_t i = 0; i < mine.size(); i += 2) {
        const int a = mine[i] | mine[i + 1] << 8, b = theirs[i] | theirs[i + 1] << 8;
        for (int f = 0; f < 3; ++f)
          worst =
              std::max(worst, std::abs((a >> shifts[f] & masks[f]) - (b >> shifts[f] & masks[f])));
      }
      EXPECT_LE(worst, 1);
    }
  }
}

// testsrc2 as 10-bit 4:2:2 (W210, Cr in plane 1): v210 equals ffmpeg's v210 encoder (but for
// its clamp of the codes outside 4..1019), Y210
// GStreamer's videoconvert, and the luma of P010 ffmpeg's p010le conversion.
TEST(Oracle422Deep, TenBitDestinationsEqualFfmpegAndGStreamer) {
  for (const char* f : {"testsrc2.422p10.yuv", "testsrc2.422p10.v210", "testsrc2.422p10.Y210",
                        "testsrc2.422p10.p010le"})
    CODECTEST_REQUIRE_FIXTURE(kFixtures422, f);
  const std::vector<uint8_t> file = fixtureBytes("testsrc2.422p10.yuv");
  ASSERT_EQ(file.size(), size_t(kWidth422) * kHeight422 * 4);
  Picture src = planar("W210", kWidth422, kHeight422, false, 2, 2 * kWidth422, kWidth422);
  const size_t luma = size_t(kWidth422) * kHeight422 * 2, chroma = luma / 2;
  std::memcpy(src.desc.plane[0], file.data(), luma);
  std::memcpy(src.desc.plane[2], file.data() + luma, chroma);           // Cb
  std::memcpy(src.desc.plane[1], file.data() + luma + chroma, chroma);  // Cr
  ColourConverter* context = colconv_create(1);
  auto ours = [&](const char* fourcc, int rowBytes, bool twoPlanes) {
    Picture dst = packed(fourcc, kWidth422, kHeight422, 1, rowBytes);
    if (twoPlanes) dst.addPlane(1, size_t(kHeight422) / 2, rowBytes, 0, false);
    EXPECT_EQ(convert(context, dst, src), 1) << fourcc;
    std::vector<uint8_t> out;
    for (int r = 0; r < kHeight422; ++r) {
      const uint8_t* row = dst.desc.plane[0] + std::ptrdiff_t(r) * dst.desc.stride[0];
      out.insert(out.end(), row, row + rowBytes);
    }
    return out;
  };
  // ffmpeg's encoder keeps the codes 0 to 3 and 1020 to 1023 out (it clamps to 4..1019); ours
  // writes the samples as they are: every 10-bit field equals ffmpeg's clamped to that range.
  const std::vector<uint8_t> mine = ours("v210", kWidth422 / 6 * 16, false);
  const std::vector<uint8_t> theirs = fixtureBytes("testsrc2.422p10.v210");
  ASSERT_EQ(mine.size(), theirs.size());
  size_t differing = 0, clamped = 0;
  for (size_t i = 0; i + 4 <= mine.size(); i += 4) {
    uint32_t a = 0, b = 0;
    for (int k = 0; k < 4; ++k)
      a |= uint32_t(mine[i + k]) << (8 * k), b |= uint32_t(theirs[i + k]) << (8 * k);
    if (a >> 30 != 0) ++differing;
    for (int field = 0; field < 3; ++field) {
      const int x = int(a >> (10 * field) & 1023), y = int(b >> (10 * field) & 1023);
      if (std::clamp(x, 4, 1019) != y) ++differing;
      if (x != y) ++clamped;
    }
  }
  EXPECT_EQ(differing, 0u) << "v210 differs from ffmpeg's encoder beyond its clamp";
  EXPECT_GT(clamped, 0u) << "the picture reaches no code outside 4..1019: the clamp is untested";
  EXPECT_TRUE(ours("Y210", kWidth422 * 4, false) == fixtureBytes("testsrc2.422p10.Y210"))
      << "Y210 differs from GStreamer's";
  std::vector<uint8_t> p010 = fixtureBytes("testsrc2.422p10.p010le");
  p010.resize(luma);
  EXPECT_TRUE(ours("P010", kWidth422 * 2, true) == p010) << "P010 luma differs from ffmpeg's";
  colconv_destroy(context);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Oracle422, ::testing::Values("testsrc2", "smptehdbars"));

}  // namespace
}  // namespace colconv_test
