// The host's calling sequence over mpvdec_* on MPEG-2 video carried in a transport stream:
// every picture handed out once, in display order, with the time stamp of its block and
// ffmpeg's pixels; the status word for decoded, skipped, damaged pictures and for header-only
// operation; user data inserted after picture headers and the captioned fixture's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "Mpeg2HostDriver.h"
#include "codectest/FixtureFiles.h"

namespace {

using namespace mpeg2host;
using mpeg2test::ffmpegDecode;
using mpeg2test::ffprobeTypes;

// The display position of each block's picture: its group's first display index plus its
// temporal_reference.
std::vector<int64_t> stampsInDisplayOrder(const std::vector<Bytes>& blocks) {
  std::vector<std::pair<std::pair<int, int>, int64_t>> keyed;
  int group = -1;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Bytes& b = blocks[k];
    if (!startCodesOf(b, 0x1B8).empty()) ++group;
    const size_t at = startCodesOf(b, 0x100).at(0);
    const int temporalReference = (b[at + 4] << 2) | (b[at + 5] >> 6);
    keyed.push_back({{group, temporalReference}, int64_t(k)});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<int64_t> stamps;
  for (const auto& e : keyed) stamps.push_back(e.second);
  return stamps;
}

int codingTypeOf(const Bytes& block) {
  const size_t at = startCodesOf(block, 0x100).at(0);
  return (block[at + 5] >> 3) & 7;
}

// The stream without slice `code` of picture `picture` (counted in stream order).
Bytes withoutSlice(const Bytes& s, size_t picture, int code) {
  const size_t begin = startCodesOf(s, 0x100).at(picture);
  const std::vector<size_t> slices = startCodesOf(s, code);
  const size_t cut = *std::find_if(slices.begin(), slices.end(), [&](size_t x) { return x > begin; });
  size_t end = cut + 4;
  while (!(s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1)) ++end;
  Bytes out(s.begin(), s.begin() + long(cut));
  out.insert(out.end(), s.begin() + long(end), s.end());
  return out;
}

struct HostCase {
  const char* name;
  int threads;
};

class Mpeg2HostSequence : public testing::TestWithParam<HostCase> {};

TEST_P(Mpeg2HostSequence, HandsOutEveryPictureOnceInDisplayOrderWithItsBlockStamp) {
  std::string path;
  const Bytes stream = transportStreamVideo(std::string("host_") + GetParam().name, "352x288", 25,
                                            "-g 12 -bf 2 -b:v 2M", &path);
  ASSERT_FALSE(stream.empty());
  const std::vector<Bytes> blocks = pictureBlocks(stream);
  const std::string types = ffprobeTypes(path);
  const Bytes oracle = ffmpegDecode(path, "yuv420p");
  ASSERT_EQ(types.size(), 25u);
  ASSERT_EQ(blocks.size(), 25u);
  HostOptions o;
  o.threads = GetParam().threads;
  const HostRun run = runHost(blocks, o);
  ASSERT_EQ(run.pictures.size(), types.size());
  const std::vector<int64_t> stamps = stampsInDisplayOrder(blocks);
  const size_t frameBytes = 352 * 288 * 3 / 2;
  ASSERT_EQ(oracle.size(), frameBytes * types.size());
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    const HostPicture& p = run.pictures[i];
    EXPECT_EQ(p.stamp, stamps[i]) << "picture " << i;
    const uint32_t always = kMpvStatusEvent | kMpvStatusSequenceHeader | kMpvStatusPicture |
                            kMpvStatusSequenceExtension | kMpvStatusPictureOut | kMpvStatusDecoded;
    const uint32_t intra = types[i] == 'I' ? kMpvStatusGopOrIntra : 0;
    EXPECT_EQ(p.status, always | intra) << "picture " << i;
    EXPECT_EQ("?IPB"[p.info[1]], types[i]) << "picture " << i;
    ASSERT_EQ(p.planes.size(), frameBytes);
    const double db = mpeg2test::psnr(p.planes.data(), oracle.data() + i * frameBytes, frameBytes);
    EXPECT_GE(db, types[i] == 'I' ? 50.0 : 40.0) << "picture " << i;
  }
  // The last picture comes out of the flush.
  EXPECT_GE(run.flushPictures, 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, Mpeg2HostSequence,
                         testing::Values(HostCase{"caller_thread", 1}, HostCase{"two_workers", 2},
                                         HostCase{"four_workers", 4}),
                         [](const testing::TestParamInfo<HostCase>& info) {
                           return std::string(info.param.name);
                         });

Bytes smallTsStream(const std::string& name, const std::string& options, int frames = 13) {
  std::string path;
  return transportStreamVideo(name, "176x144", frames, options, &path);
}

TEST(Mpeg2HostStatus, SkipModesLeaveTheDecodedBitsOff) {
  const Bytes stream = smallTsStream("status_skip", "-g 6 -bf 2 -b:v 1M");
  const std::vector<Bytes> blocks = pictureBlocks(stream);
  std::vector<int> displayTypes;
  for (int64_t k : stampsInDisplayOrder(blocks)) displayTypes.push_back(codingTypeOf(blocks[size_t(k)]));
  for (int mode : {0, 1, 2, 3}) {
    HostOptions o;
    o.skipMode = mode;
    const HostRun run = runHost(blocks, o);
    ASSERT_EQ(run.pictures.size(), blocks.size()) << "mode " << mode;
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      const int type = displayTypes[i];
      const bool skipped = (mode == 1 && type == 3) || (mode >= 2 && type != 1);
      const uint32_t s = run.pictures[i].status;
      EXPECT_TRUE(s & kMpvStatusPictureOut);
      EXPECT_EQ((s & kMpvStatusDecoded) == kMpvStatusDecoded, !skipped)
          << "mode " << mode << " picture " << i;
      EXPECT_EQ(s & kMpvStatusDecoded & ~kMpvStatusDecoded, 0u);
      EXPECT_FALSE(s & kMpvStatusDamaged) << "mode " << mode << " picture " << i;
      // A skipped picture cannot be described or converted.
      EXPECT_EQ(run.pictures[i].planes.empty(), skipped) << "mode " << mode << " picture " << i;
    }
  }
}

TEST(Mpeg2HostStatus, ACutSliceMarksThePictureAndItsDependantsDamaged) {
  const Bytes stream = smallTsStream("status_damage", "-g 12 -bf 0 -b:v 1M", 6);
  const Bytes cut = withoutSlice(stream, 2, 0x104);  // the third picture, a P picture
  const HostRun run = runHost(pictureBlocks(cut));
  ASSERT_EQ(run.pictures.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(bool(run.pictures[i].status & kMpvStatusDamaged), i >= 2) << "picture " << i;
}

TEST(Mpeg2HostStatus, HeaderOnlyOperationReportsHeadersAndHandsOutNothing) {
  const Bytes stream = smallTsStream("status_headers", "-g 6 -bf 2 -b:v 1M");
  HostOptions o;
  o.headersOnly = true;
  const HostRun run = runHost(pictureBlocks(stream), o);
  EXPECT_TRUE(run.pictures.empty());
  uint32_t all = 0;
  int pictures = 0, groups = 0;
  for (uint32_t s : run.statusWords) {
    EXPECT_TRUE(s & kMpvStatusEvent);
    EXPECT_FALSE(s & (kMpvStatusPictureOut | kMpvStatusDecoded | kMpvStatusDamaged));
    all |= s;
    pictures += (s & kMpvStatusPicture) ? 1 : 0;
    groups += (s & kMpvStatusGopOrIntra) ? 1 : 0;
  }
  EXPECT_TRUE(all & kMpvStatusSequenceHeader);
  EXPECT_TRUE(all & kMpvStatusSequenceExtension);
  EXPECT_EQ(pictures, 13);
  EXPECT_EQ(groups, 3);
}

// A user-data unit "SNTV" + the picture's number in stream order after each picture header's
// extensions (right before its first slice).
Bytes withUserDataAfterPictureHeaders(const Bytes& s) {
  Bytes out;
  const std::vector<size_t> pictures = startCodesOf(s, 0x100);
  size_t from = 0;
  for (size_t k = 0; k < pictures.size(); ++k) {
    const std::vector<size_t> slices = startCodesOf(s, 0x101);
    const size_t slice =
        *std::find_if(slices.begin(), slices.end(), [&](size_t x) { return x > pictures[k]; });
    out.insert(out.end(), s.begin() + long(from), s.begin() + long(slice));
    const uint8_t unit[] = {0, 0, 1, 0xB2, 'S', 'N', 'T', 'V', uint8_t(k)};
    out.insert(out.end(), unit, unit + sizeof unit);
    from = slice;
  }
  out.insert(out.end(), s.begin() + long(from), s.end());
  return out;
}

TEST(Mpeg2HostUserData, UnitsAfterPictureHeadersComeBackWithTheirPicture) {
  const Bytes stream = withUserDataAfterPictureHeaders(smallTsStream("userdata", "-g 6 -bf 2 -b:v 1M"));
  const std::vector<Bytes> blocks = pictureBlocks(stream);
  const HostRun run = runHost(blocks);
  ASSERT_EQ(run.pictures.size(), 13u);
  for (const HostPicture& p : run.pictures) {
    EXPECT_TRUE(p.status & kMpvStatusUserData);
    EXPECT_EQ(p.userDataStartCode, 0x100);
    ASSERT_EQ(p.userData.size(), 1u);
    const Bytes expected = {'S', 'N', 'T', 'V', uint8_t(p.stamp)};
    EXPECT_EQ(p.userData[0], expected);
  }
  // The user data of a picture header is reported at once; the picture that became ready in the
  // same unit waits for the next call, which consumes nothing.
  EXPECT_GT(run.userDataEvents, 0);
  EXPECT_GT(run.zeroConsumedPictures, 0);
}

TEST(Mpeg2HostUserData, CaptionedFixtureReportsItsItemsWithThePictureHeader) {
  CODECTEST_REQUIRE_FIXTURE("MPEG2_TEST_DATA", "mpeg2_1080i_cea608_cea708_userdata_truncated.m2v");
  const Bytes stream = mpeg2test::readFile(codectest::fixtureFolder("MPEG2_TEST_DATA") +
                                           "/mpeg2_1080i_cea608_cea708_userdata_truncated.m2v");
  const std::vector<Bytes> blocks = pictureBlocks(stream);
  const HostRun run = runHost(blocks);
  ASSERT_EQ(run.pictures.size(), startCodesOf(stream, 0x100).size());
  for (const HostPicture& p : run.pictures) {
    EXPECT_EQ(p.userDataStartCode, 0x100);
    ASSERT_EQ(p.userData.size(), 1u);
    // ATSC A/53 caption data: "GA94", user_data_type_code 3.
    ASSERT_GT(p.userData[0].size(), 5u);
    EXPECT_EQ(std::string(p.userData[0].begin(), p.userData[0].begin() + 4), "GA94");
    EXPECT_EQ(p.userData[0][4], 3);
  }
  EXPECT_TRUE(run.pictures.back().status & kMpvStatusDamaged);  // cut inside its slices
}

TEST(Mpeg2HostBlocks, APictureStartingWithNoBlobPendingCarriesNone) {
  const Bytes stream = smallTsStream("blobless", "-g 6 -bf 0 -b:v 1M", 8);
  HostOptions o;
  o.stampedBlocks = 4;  // the pool's pictures are reused for the later, unstamped ones
  const HostRun run = runHost(pictureBlocks(stream), o);
  ASSERT_EQ(run.pictures.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(run.pictures[i].stamp, i < 4 ? int64_t(i) : -1);
}

TEST(Mpeg2HostOrder, OutputFlag0x10SwitchesFromDecodingToDisplayOrder) {
  const std::vector<Bytes> blocks = pictureBlocks(smallTsStream("order", "-g 6 -bf 2 -b:v 1M"));
  std::vector<int64_t> decoding;
  for (size_t k = 0; k < blocks.size(); ++k) decoding.push_back(int64_t(k));
  const std::vector<int64_t> display = stampsInDisplayOrder(blocks);
  ASSERT_NE(decoding, display);
  for (uint32_t flags : {0u, uint32_t(kMpvOutputDisplayOrder)}) {
    HostOptions o;
    o.outputFlags = flags;
    const HostRun run = runHost(blocks, o);
    std::vector<int64_t> stamps;
    for (const HostPicture& p : run.pictures) stamps.push_back(p.stamp);
    EXPECT_EQ(stamps, flags ? display : decoding) << flags;
  }
}

// Threading switched on after the first pictures were decoded on the caller's thread (the
// picture pool and its geometry already made), and off again while jobs run.
TEST(Mpeg2HostThreading, SwitchingThreadingMidStreamKeepsEveryPicture) {
  const std::vector<Bytes> blocks = pictureBlocks(smallTsStream("switch", "-g 6 -bf 2 -b:v 1M", 18));
  const HostRun reference = runHost(blocks);
  ASSERT_EQ(reference.pictures.size(), 18u);
  Host host;
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (k == 5) {
      host.ctl(1, kMpvSetThreadingMode);
      host.ctl(4, kMpvSetThreadCount);
    }
    if (k == 12) host.ctl(0, kMpvSetThreadingMode);
    host.feed(blocks[k], int64_t(k));
  }
  host.flush();
  ASSERT_EQ(host.run.pictures.size(), 18u);
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(host.run.pictures[i].stamp, reference.pictures[i].stamp) << i;
    EXPECT_TRUE(host.run.pictures[i].planes == reference.pictures[i].planes) << i;
    EXPECT_FALSE(host.run.pictures[i].status & kMpvStatusDamaged) << i;
  }
}

}  // namespace
