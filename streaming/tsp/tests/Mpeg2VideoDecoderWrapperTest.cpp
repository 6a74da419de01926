// The MPEG-1/2 video wrapper over the real decoder and ffmpeg-made streams: pictures as
// ffmpeg's yuv420p decode has them, a size change seen as a destination that no longer fits, the
// units' side records back with their pictures, and damaged input that ends every call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Fixtures.h"
#include "tsp/DecoderWrappers.h"

namespace {

using namespace orbel::tsp;

struct Sizes {
  int32_t width;
  int32_t height;
  size_t frameBytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
};

struct Mpeg2Run {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<Sizes> sizes;
  std::vector<DecodeUnitInfo> descriptions;
  int32_t refusals = 0;  // -2 answers
};

// Feeds the stream in units of `unit` bytes, each with its number as the side record's video
// time, then empty units (the end marker) until nothing more comes out. The destination starts
// at `sizes[0]` and moves to the next size each time the picture does not fit.
// `multithreading` is the create parameters' word.
Mpeg2Run runMpeg2(const std::vector<uint8_t>& stream, size_t unit, std::vector<Sizes> sizes,
                  uint32_t multithreading = 0) {
  Mpeg2Run run;
  const DecoderOps& ops = mpegVideoDecoderOps();
  DecoderInstance instance = nullptr;
  DecoderCreateParams params;
  params.multithreading = multithreading;
  EXPECT_EQ(ops.create(&instance, &params), 0);
  size_t current = 0;
  auto readAll = [&] {
    for (int guard = 0; guard < 4; ++guard) {
      std::vector<uint8_t> picture(sizes[current].frameBytes());
      int32_t size = static_cast<int32_t>(picture.size());
      DecodeUnitInfo description;
      uint8_t userData[kCaptionBufferBytes];
      int32_t userDataLength = kCaptionBufferBytes;
      const int32_t r = ops.readPicture(instance, picture.data(), &size, &description, 3, 2,
                                        sizes[current].width, userData, &userDataLength);
      if (r == -2 && current + 1 < sizes.size()) {
        ++run.refusals;
        ++current;
        continue;
      }
      if (r != 0) return;
      run.pictures.push_back(std::move(picture));
      run.sizes.push_back(sizes[current]);
      run.descriptions.push_back(description);
      return;
    }
  };
  int64_t number = 0;
  for (size_t at = 0; at < stream.size(); at += unit) {
    DecodeUnitInfo info;
    info.side.videoPts = ++number;
    const int32_t n = static_cast<int32_t>(std::min(unit, stream.size() - at));
    EXPECT_EQ(ops.decode(instance, stream.data() + at, n, info, 0), 0);
    readAll();
  }
  const uint8_t none[1] = {0};
  for (int i = 0; i < 8; ++i) {
    ops.decode(instance, none, 0, DecodeUnitInfo{}, 0);
    readAll();
  }
  ops.destroy(instance);
  return run;
}

double planePsnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// ffmpeg's pictures in order. The inverse DCT of this decoder differs from ffmpeg's by design,
// so each plane is compared by PSNR (a plane in the wrong place scores far below).
void expectEqualToFfmpeg(const Mpeg2Run& run, const std::vector<uint8_t>& expected) {
  size_t at = 0;
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    ASSERT_LE(at + run.pictures[i].size(), expected.size()) << "picture " << i;
    const size_t luma = size_t(run.sizes[i].width) * run.sizes[i].height;
    const size_t offsets[] = {0, luma, luma + luma / 4, luma * 3 / 2};
    for (int plane = 0; plane < 3; ++plane) {
      EXPECT_GE(planePsnr(run.pictures[i].data() + offsets[plane],
                          expected.data() + at + offsets[plane], offsets[plane + 1] - offsets[plane]),
                40.0)
          << "picture " << i << " plane " << plane << " of " << run.sizes[i].width << "x"
          << run.sizes[i].height;
    }
    at += run.pictures[i].size();
  }
  EXPECT_EQ(at, expected.size()) << run.pictures.size() << " pictures";
}

TEST(Mpeg2VideoDecoderWrapper, Pal720x576PicturesEqualFfmpegsWithTheirPlanesInPlace) {
  TSP_REQUIRE_FIXTURE("m2v_pal_wide.m2v");
  TSP_REQUIRE_FIXTURE("m2v_pal_wide.yuv");
  const auto stream = tsp_test::readFile(tsp_test::fixturePath("m2v_pal_wide.m2v"));
  const auto expected = tsp_test::readFile(tsp_test::fixturePath("m2v_pal_wide.yuv"));
  const Mpeg2Run run = runMpeg2(stream, 4096, {{720, 576}});
  ASSERT_FALSE(run.pictures.empty());
  // The planes of I420 at 720x576: Cb from byte 414720, Cr from byte 518400.
  EXPECT_EQ(720 * 576, 414720);
  EXPECT_EQ(720 * 576 + 360 * 288, 518400);
  expectEqualToFfmpeg(run, expected);
  // Each picture carries a unit's side record and so its time.
  for (const DecodeUnitInfo& d : run.descriptions) {
    EXPECT_EQ(d.hasDescription, 1);
    EXPECT_GT(d.side.videoPts, 0);
    EXPECT_EQ(d.pictureMark, 0);
  }
}

// Created with the multithreading word (the element's "using_multithreaded_decoder"), the
// decoder decodes its slices on the host's threads: the same pictures with their records.
TEST(Mpeg2VideoDecoderWrapper, PicturesOnSeveralThreadsEqualTheOneThreadedOnes) {
  TSP_REQUIRE_FIXTURE("m2v_pal_wide.m2v");
  const auto stream = tsp_test::readFile(tsp_test::fixturePath("m2v_pal_wide.m2v"));
  const Mpeg2Run single = runMpeg2(stream, 4096, {{720, 576}});
  const Mpeg2Run threaded = runMpeg2(stream, 4096, {{720, 576}}, 1);
  ASSERT_FALSE(single.pictures.empty());
  EXPECT_EQ(threaded.pictures, single.pictures);
  ASSERT_EQ(threaded.descriptions.size(), single.descriptions.size());
  for (size_t i = 0; i < single.descriptions.size(); ++i)
    EXPECT_EQ(threaded.descriptions[i].side.videoPts, single.descriptions[i].side.videoPts) << i;
}

TEST(Mpeg2VideoDecoderWrapper, AStreamThatGrowsRefusesTheSmallBufferAndThenFillsTheLargeOne) {
  TSP_REQUIRE_FIXTURE("m2v_grow.m2v");
  TSP_REQUIRE_FIXTURE("m2v_grow.yuv");
  const auto stream = tsp_test::readFile(tsp_test::fixturePath("m2v_grow.m2v"));
  const auto expected = tsp_test::readFile(tsp_test::fixturePath("m2v_grow.yuv"));
  const Mpeg2Run run = runMpeg2(stream, 3000, {{640, 360}, {1280, 720}});
  EXPECT_EQ(run.refusals, 1);
  ASSERT_GE(run.pictures.size(), 2u);
  EXPECT_EQ(run.sizes.front().width, 640);
  EXPECT_EQ(run.sizes.back().width, 1280);
  expectEqualToFfmpeg(run, expected);
}

TEST(Mpeg2VideoDecoderWrapper, DamagedInputEndsEveryCall) {
  TSP_REQUIRE_FIXTURE("m2v_pal_wide.m2v");
  auto stream = tsp_test::readFile(tsp_test::fixturePath("m2v_pal_wide.m2v"));
  uint32_t x = 12345;
  for (size_t i = 200; i < stream.size(); i += 97) {
    x = x * 1103515245u + 12345u;
    stream[i] ^= static_cast<uint8_t>(1u << (x >> 29));
  }
  stream.resize(stream.size() * 2 / 3);  // and cut short
  const Mpeg2Run run = runMpeg2(stream, 1500, {{720, 576}});
  SUCCEED() << run.pictures.size() << " pictures";
}

TEST(Mpeg2VideoDecoderWrapper, ANullUnitChangesNothingAndNothingReadyIsMinusOne) {
  const DecoderOps& ops = mpegVideoDecoderOps();
  DecoderInstance instance = nullptr;
  ASSERT_EQ(ops.create(&instance, nullptr), 0);
  EXPECT_EQ(ops.decode(instance, nullptr, 100, DecodeUnitInfo{}, 1), 0);
  std::vector<uint8_t> picture(720 * 576 * 3 / 2);
  int32_t size = static_cast<int32_t>(picture.size());
  int32_t userData = 0;
  EXPECT_EQ(ops.readPicture(instance, picture.data(), &size, nullptr, 3, 2, 720, nullptr, &userData),
            -1);
  EXPECT_EQ(ops.destroy(instance), 0);
}

}  // namespace
