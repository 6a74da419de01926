// Mode 0 on ffmpeg's testsrc2 and smptehdbars (1920x1080 I420, made at test time) against the
// rules, libyuv and GStreamer: every destination equals the conversion rules exactly (the plain
// level, and the entry's own level for the first coefficient set); libyuv's BT.601 RGB lies
// within 3 per 8-bit channel (one step of a 5- or 6-bit field), its YUY2 and UYVY are equal; and
// GStreamer's videoconvert without chroma resampling or dithering writes our AYUV and VUYA.
#include <gtest/gtest.h>
#include <libyuv.h>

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

constexpr int kW = 1920, kH = 1080;
constexpr const char* kFixtures = "CONVERT_FIXTURES";

std::vector<uint8_t> readFixture(const std::string& name) {
  std::ifstream in(codectest::fixtureFolder(kFixtures) + "/" + name,
                   std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// The contiguous I420 file as a picture with planes of its own.
Picture sourceOf(const std::vector<uint8_t>& file) {
  Picture p = planar("I420", kW, kH, true, 1, kW, kW / 2);
  std::memcpy(p.desc.plane[0], file.data(), size_t(kW) * kH);
  std::memcpy(p.desc.plane[1], file.data() + size_t(kW) * kH, size_t(kW / 2) * (kH / 2));
  std::memcpy(p.desc.plane[2], file.data() + size_t(kW) * kH * 5 / 4, size_t(kW / 2) * (kH / 2));
  return p;
}

class Oracle : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    CODECTEST_REQUIRE_FIXTURE(kFixtures, std::string(GetParam()) + ".yuv");
    file_ = readFixture(std::string(GetParam()) + ".yuv");
    ASSERT_EQ(file_.size(), size_t(kW) * kH * 3 / 2);
    src_ = sourceOf(file_);
  }
  const uint8_t* y() const { return src_.desc.plane[0]; }
  const uint8_t* u() const { return src_.desc.plane[1]; }
  const uint8_t* v() const { return src_.desc.plane[2]; }

  // Our mode-0 picture through the entry (its best level here).
  std::vector<uint8_t> ours(int dstIndex) {
    ColourConverter* context = colconv_create(1);
    Picture dst = destinationFor(dstIndex, kW, kH);
    EXPECT_EQ(convert(context, dst, src_), 1);
    colconv_destroy(context);
    return rowsOf(dst, bytesPerPixelOf(dstIndex));
  }

  std::vector<uint8_t> file_;
  Picture src_;
};

// Every eighth pair of rows against the rules (the reference is slow under the sanitizers): the
// entry's picture for the first coefficient set and the packed YUV formats, whose bytes are the
// same at every level; the plain level's for the second set, whose SIMD green differs at six
// chroma pairs. A pair of mode-0 rows converts alone as it does in the picture, so the plain
// level converts just those pairs.
TEST_P(Oracle, EveryDestinationFollowsTheRules) {
  constexpr int kPairStep = 8;
  const Samples8 samples = samplesOf(src_, 8);
  for (int dstIndex : walkDestinations()) {
    SCOPED_TRACE(fourccOf(dstIndex));
    const int bpp = bytesPerPixelOf(dstIndex);
    const size_t rowBytes = size_t(kW) * bpp;
    std::vector<uint8_t> got = ours(dstIndex);
    if (dstIndex == kColconvR32C || dstIndex == kColconvR24C) {
      for (int r = 0; r < kH; r += 2 * kPairStep) {
        Picture pair, out;
        pair.desc = src_.desc;
        pair.desc.height = 2;
        pair.desc.plane[0] += r * kW;
        pair.desc.plane[1] += r / 2 * (kW / 2);
        pair.desc.plane[2] += r / 2 * (kW / 2);
        out.desc = VideoPictureDesc{
            kW, 2, fcc(fourccOf(dstIndex)), {got.data() + r * rowBytes}, {int32_t(rowBytes)}};
        runKernel(0, dstIndex, 0, out, pair);
      }
    }
    const std::vector<uint8_t> expected = referenceConversion(dstIndex, 0, samples, got, kPairStep);
    for (int r = 0; r < kH; r += 2 * kPairStep)
      ASSERT_EQ(
          std::memcmp(got.data() + r * rowBytes, expected.data() + r * rowBytes, 2 * rowBytes), 0)
          << "rows " << r << " and " << r + 1;
  }
}

using LibyuvI420 = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                           int, int, int);

std::vector<uint8_t> libyuvPicture(LibyuvI420 f, int bpp, const Picture& src) {
  std::vector<uint8_t> out(size_t(kW) * kH * bpp);
  f(src.desc.plane[0], kW, src.desc.plane[1], kW / 2, src.desc.plane[2], kW / 2, out.data(),
    kW * bpp, kW, kH);
  return out;
}

TEST_P(Oracle, RgbWithinLibyuvsRounding) {
  struct Case {
    int dstIndex;
    LibyuvI420 call;
    const char* name;
  };
  // libyuv's ARGB is our BGR4 in memory, its BGRA our ARGB, its RGB24 our BGR3.
  const Case cases[] = {{kColconvBGR4, libyuv::I420ToARGB, "I420ToARGB"},
                        {kColconvARGB, libyuv::I420ToBGRA, "I420ToBGRA"},
                        {kColconvBGR3, libyuv::I420ToRGB24, "I420ToRGB24"},
                        {kColconvR565, libyuv::I420ToRGB565, "I420ToRGB565"},
                        {kColconvR555, libyuv::I420ToARGB1555, "I420ToARGB1555"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bpp = bytesPerPixelOf(c.dstIndex);
    const std::vector<uint8_t> mine = ours(c.dstIndex);
    const std::vector<uint8_t> theirs = libyuvPicture(c.call, bpp, src_);
    int worst = 0;
    if (bpp >= 3) {
      for (size_t i = 0; i < mine.size(); ++i)
        worst = std::max(worst, std::abs(mine[i] - theirs[i]));
      EXPECT_LE(worst, 3);
    } else {
      // Fields of the 16-bit words (bit 15 of ARGB1555 is libyuv's alpha: masked).
      const bool r565 = c.dstIndex == kColconvR565;
      const int shifts[3] = {0, 5, r565 ? 11 : 10}, masks[3] = {31, r565 ? 63 : 31, 31};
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

TEST_P(Oracle, PackedYuvEqualsLibyuv) {
  EXPECT_TRUE(ours(kColconvYUY2) == libyuvPicture(libyuv::I420ToYUY2, 2, src_));
  EXPECT_TRUE(ours(kColconvUYVY) == libyuvPicture(libyuv::I420ToUYVY, 2, src_));
}

TEST_P(Oracle, FourFourFourEqualsGStreamer) {
  for (const char* format : {"AYUV", "VUYA"}) {
    const std::string name = std::string(GetParam()) + "." + format;
    CODECTEST_REQUIRE_FIXTURE(kFixtures, name);
    EXPECT_TRUE(ours(std::string(format) == "AYUV" ? kColconvAYUV : kColconvVUYA) ==
                readFixture(name))
        << format << " differs from GStreamer's";
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Oracle, ::testing::Values("testsrc2", "smptehdbars"));

}  // namespace
}  // namespace colconv_test
