// The slices of a picture decoded in parallel (H264SliceJobs.h): x264 streams of four slices a
// picture and of slices that begin inside a row, the loop filter across their edges, equal
// ffmpeg's decode byte for byte on one thread and with 2 and 4 job slots; in a stream whose
// slices are damaged the same pictures come out damaged as when the jobs decode their slices
// in order, and the undamaged ones are equal. (The concealed content of damaged pictures can
// still differ: why is not found yet, so the parallel decoding is off by default.)
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "H264SliceJobs.h"
#include "PictureCompare.h"
#include "codectest/FixtureFiles.h"
#include "h264test/H264TestDecoder.h"

namespace {

constexpr const char* kSlicedCorpus = "H264_INTER_CORPUS";

struct SliceStream {
  const char* name;
  int width;
  int height;
};

// Made by make-inter-corpus.sh.
constexpr SliceStream kSlicedStreams[] = {
    {"slices4_cabac", 320, 240},
    {"slices4_cavlc", 320, 240},
    {"slices70_cabac", 320, 240},
    {"dbk_slices", 176, 144},
};

// Slices in parallel switched on (or off) for the decodes of a scope.
struct SliceTeams {
  explicit SliceTeams(bool on) { h264_slice_teams_enable(on); }
  ~SliceTeams() { h264_slice_teams_enable(false); }
};

std::vector<H264DecodedPicture> decodeSlicedWithSlots(const std::vector<uint8_t>& stream,
                                                      int32_t slots, bool inParallel) {
  SliceTeams teams(inParallel);
  return h264test::decodeWithSlots(stream, slots);
}

TEST(SliceJobsTest, SlicedStreamsEqualFfmpegWithOneTwoAndFourSlots) {
  CODECTEST_REQUIRE_FIXTURE(kSlicedCorpus, "inter.list");
  const std::string folder = codectest::fixtureFolder(kSlicedCorpus);
  int64_t helpedBefore = h264_slices_decoded_by_helpers();
  for (const SliceStream& s : kSlicedStreams) {
    std::vector<uint8_t> stream = h264test::readAll(folder + "/" + s.name + ".264");
    std::vector<uint8_t> expected = h264test::readAll(folder + "/" + s.name + ".yuv");
    ASSERT_FALSE(stream.empty()) << s.name;
    std::size_t frameBytes = std::size_t(s.width) * s.height * 3 / 2;
    ASSERT_GT(expected.size(), 0u) << s.name;
    ASSERT_EQ(expected.size() % frameBytes, 0u) << s.name;
    for (int32_t slots : {0, 2, 4}) {
      std::vector<H264DecodedPicture> pictures = decodeSlicedWithSlots(stream, slots, true);
      std::string what = std::string(s.name) + " with " + std::to_string(slots) + " job slots";
      ASSERT_EQ(pictures.size(), expected.size() / frameBytes) << what;
      for (std::size_t f = 0; f < pictures.size(); ++f) {
        EXPECT_FALSE(pictures[f].damaged) << what << " frame " << f;
        std::string d = h264test::frameDifference(pictures[f].y, pictures[f].u, pictures[f].v,
                                                  expected.data() + f * frameBytes, s.width,
                                                  s.height, int(f));
        ASSERT_TRUE(d.empty()) << what << ": " << d;
      }
    }
  }
  // Some of those slices were decoded beside others of their picture.
  EXPECT_GT(h264_slices_decoded_by_helpers(), helpedBefore);
}

// The byte offsets of the stream's NAL units that carry slices (types 1 and 5), after their
// start codes.
std::vector<std::size_t> sliceUnits(const std::vector<uint8_t>& s) {
  std::vector<std::size_t> units;
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      int type = s[i + 3] & 0x1F;
      if (type == 1 || type == 5) units.push_back(i + 3);
      i += 2;
    }
  }
  return units;
}

TEST(SliceJobsTest, DamagedSlicesAreFlaggedAsInOrderAndTheCleanPicturesAreEqual) {
  CODECTEST_REQUIRE_FIXTURE(kSlicedCorpus, "inter.list");
  const std::string folder = codectest::fixtureFolder(kSlicedCorpus);
  int64_t helpedBefore = h264_slices_decoded_by_helpers();
  for (const char* name : {"slices4_cabac", "slices4_cavlc", "slices70_cabac"}) {
    std::vector<uint8_t> stream = h264test::readAll(folder + "/" + name + ".264");
    ASSERT_FALSE(stream.empty()) << name;
    std::vector<std::size_t> units = sliceUnits(stream);
    ASSERT_GT(units.size(), 8u) << name;
    // Every third slice after the first picture's gets bytes garbled a little past its header
    // (it fails, or runs on into the next slice's macroblocks); every seventh loses its data.
    for (std::size_t u = 4; u < units.size(); ++u) {
      std::size_t at = units[u];
      std::size_t end = u + 1 < units.size() ? units[u + 1] - 3 : stream.size();
      if (u % 3 == 0 && at + 12 < end) {
        for (std::size_t k = at + 8; k < end && k < at + 12; ++k) stream[k] ^= 0x5A;
      } else if (u % 7 == 0) {
        for (std::size_t k = at + 6; k < end; ++k) stream[k] = 0xFF;
      }
    }
    for (int32_t slots : {2, 4}) {
      std::vector<H264DecodedPicture> inOrder = decodeSlicedWithSlots(stream, slots, false);
      int damaged = 0;
      for (const H264DecodedPicture& p : inOrder) damaged += p.damaged ? 1 : 0;
      ASSERT_GT(damaged, 0) << name;
      ASSERT_LT(damaged, int(inOrder.size())) << name;
      std::vector<H264DecodedPicture> ours = decodeSlicedWithSlots(stream, slots, true);
      std::string what = std::string(name) + " with " + std::to_string(slots) + " job slots";
      ASSERT_EQ(ours.size(), inOrder.size()) << what;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].poc, inOrder[i].poc) << what << " picture " << i;
        EXPECT_EQ(ours[i].damaged, inOrder[i].damaged) << what << " picture " << i;
        if (inOrder[i].damaged) continue;
        EXPECT_TRUE(ours[i].y == inOrder[i].y && ours[i].u == inOrder[i].u && ours[i].v == inOrder[i].v)
            << what << " picture " << i;
      }
    }
  }
  EXPECT_GT(h264_slices_decoded_by_helpers(), helpedBefore);
}

}  // namespace
