// The MPEG-1/2 video wrapper over the real decoder and ffmpeg-made streams: pictures as
// ffmpeg's yuv420p decode has them, a size change seen as a destination that no longer fits, the
// units' side records back with their pictures, pictures lent in place, and damaged input that
// ends every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "common/TspAllocationProbe.h"
#include "host/TspFrameLending.h"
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
  size_t lent = 0;       // pictures that came as loans
  size_t mostHeld = 0;   // the most loans out at once
  long allocations = 0;  // the decoder host's blocks made while decoding
};

constexpr size_t kNoLoans = ~size_t(0);

// A lent picture's planes packed as I420 (the size the loan gives).
std::vector<uint8_t> packLoan(const TspLentPicture& loan) {
  std::vector<uint8_t> packed;
  for (int i = 0; i < 3; ++i) {
    const int32_t w = i == 0 ? loan.width : loan.width / 2;
    const int32_t rows = i == 0 ? loan.height : loan.height / 2;
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* row = loan.plane[i] + static_cast<ptrdiff_t>(r) * loan.stride[i];
      packed.insert(packed.end(), row, row + w);
    }
  }
  return packed;
}

// Feeds the stream in units of `unit` bytes, each with its number as the side record's video
// time, then empty units (the end marker) until nothing more comes out. The destination starts
// at `sizes[0]` and moves to the next size each time the picture does not fit.
// `multithreading` is the create parameters' word. With `hold` the pictures are asked for as
// loans and the last `hold` of them kept: each is packed when given back (`hold` pictures later,
// or after the decoder is destroyed), so a store written while lent shows in `pictures`.
Mpeg2Run runMpeg2(const std::vector<uint8_t>& stream, size_t unit, std::vector<Sizes> sizes,
                  uint32_t multithreading = 0, size_t hold = kNoLoans) {
  Mpeg2Run run;
  const DecoderOps& ops = mpegVideoDecoderOps();
  tspSharedBlocksEmptyShelf();  // every decode starts without blocks to take back
  TspAllocationProbe probe;
  DecoderInstance instance = nullptr;
  DecoderCreateParams params;
  params.multithreading = multithreading;
  EXPECT_EQ(ops.create(&instance, &params), 0);
  EXPECT_NE(ops.lendPicture, nullptr);
  const bool lend = hold != kNoLoans && ops.lendPicture;
  std::deque<std::pair<size_t, TspLentPicture>> held;
  auto giveBackOldest = [&] {
    auto& [index, loan] = held.front();
    run.pictures[index] = packLoan(loan);
    tspGiveBack(loan);
    held.pop_front();
  };
  size_t current = 0;
  auto readAll = [&] {
    for (int guard = 0; guard < 4; ++guard) {
      std::vector<uint8_t> picture(sizes[current].frameBytes());
      int32_t size = static_cast<int32_t>(picture.size());
      DecodeUnitInfo description;
      uint8_t userData[kCaptionBufferBytes];
      int32_t userDataLength = kCaptionBufferBytes;
      TspLentPicture loan;
      const int32_t r =
          lend ? ops.lendPicture(instance, picture.data(), &size, &description, 3, 2,
                                 sizes[current].width, userData, &userDataLength, &loan)
               : ops.readPicture(instance, picture.data(), &size, &description, 3, 2,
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
      if (loan.block) {
        ++run.lent;
        held.emplace_back(run.pictures.size() - 1, std::move(loan));
        run.mostHeld = std::max(run.mostHeld, held.size());
        if (held.size() > hold) giveBackOldest();
      }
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
  run.allocations = probe.allocations();
  ops.destroy(instance);  // the loans still out keep their stores
  while (!held.empty()) giveBackOldest();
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

// A reader that takes pictures in place gets them lent out of the decoder's picture stores,
// at most eight at once and copies beyond them. Held for `hold` pictures (references among
// them, as the stream has B pictures) and past the decoder's end, each lent picture is, when it
// is given back, the picture the copying read gives: no store was written while lent. Once the
// decoder and its loans are gone, the shelf of released blocks is empty.
TEST(Mpeg2VideoDecoderWrapper, HeldLoansAreNeverOverwrittenAndBeyondEightPicturesAreCopied) {
  TSP_REQUIRE_FIXTURE("m2v_bframes.m2v");
  TSP_REQUIRE_FIXTURE("m2v_bframes.yuv");
  const auto stream = tsp_test::readFile(tsp_test::fixturePath("m2v_bframes.m2v"));
  const auto expected = tsp_test::readFile(tsp_test::fixturePath("m2v_bframes.yuv"));
  const Sizes pal{720, 576};
  const Mpeg2Run copied = runMpeg2(stream, 4096, {pal});
  ASSERT_EQ(copied.pictures.size(), expected.size() / pal.frameBytes());
  ASSERT_GT(copied.pictures.size(), 20u);
  EXPECT_EQ(copied.lent, 0u);
  expectEqualToFfmpeg(copied, expected);
  struct Case {
    size_t hold;
    uint32_t multithreading;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{5, 0}, Case{5, 1}, Case{100, 0}, Case{100, 1}}) {
    SCOPED_TRACE("hold " + std::to_string(c.hold) + ", multithreading " +
                 std::to_string(c.multithreading));
    const Mpeg2Run lent = runMpeg2(stream, 4096, {pal}, c.multithreading, c.hold);
    EXPECT_TRUE(lent.pictures == copied.pictures);
    ASSERT_EQ(lent.descriptions.size(), copied.descriptions.size());
    for (size_t i = 0; i < lent.descriptions.size(); ++i)
      EXPECT_EQ(lent.descriptions[i].side.videoPts, copied.descriptions[i].side.videoPts) << i;
    EXPECT_LE(lent.mostHeld, 8u);
    if (c.hold < 8) EXPECT_EQ(lent.lent, lent.pictures.size());
    if (c.hold > 8) {
      EXPECT_EQ(lent.lent, 8u);  // the first eight, held to the end; the rest are copies
    }
    EXPECT_EQ(tspSharedBlocksShelved(), 0);
  }
}

// A reader that keeps the last picture it got (as a sink keeps its last buffer) costs the
// decoder no fresh picture store per picture: it takes a free store whose picture is not lent
// first, and a store it must lay out anew takes the reader's last block back from the shelf,
// so it makes at most one block more than when every picture is copied.
TEST(Mpeg2VideoDecoderWrapper, AReaderKeepingItsLastPictureCostsTheDecoderNoFreshStore) {
  TSP_REQUIRE_FIXTURE("m2v_bframes.m2v");
  const auto stream = tsp_test::readFile(tsp_test::fixturePath("m2v_bframes.m2v"));
  for (uint32_t multithreading : {0u, 1u}) {
    SCOPED_TRACE("multithreading " + std::to_string(multithreading));
    const Mpeg2Run copied = runMpeg2(stream, 4096, {{720, 576}}, multithreading);
    const Mpeg2Run lent = runMpeg2(stream, 4096, {{720, 576}}, multithreading, 1);
    EXPECT_EQ(lent.lent, lent.pictures.size());
    EXPECT_GT(copied.allocations, 0);
    EXPECT_LE(lent.allocations, copied.allocations + 1);
  }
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
