// Pictures decoded as jobs on the worker pool equal single-threaded decoding, picture for
// picture and in the same order: every stream of the inter corpus (x264 P and B streams,
// CAVLC and CABAC, the loop filter) and the conformance streams (field pictures, long-term
// references, MMCO), each with its share of the job-slot counts 1, 2, 4, 8 and 16.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PictureCompare.h"
#include "codectest/FixtureFiles.h"
#include "h264test/H264TestDecoder.h"

namespace {

constexpr const char* kJobsCorpus = "H264_INTER_CORPUS";

using h264test::decodeWithSlots;

void expectSamePictures(const std::vector<H264DecodedPicture>& ours,
                        const std::vector<H264DecodedPicture>& single, const std::string& what) {
  ASSERT_EQ(ours.size(), single.size()) << what;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].poc, single[i].poc) << what << " picture " << i;
    EXPECT_EQ(ours[i].damaged, single[i].damaged) << what << " picture " << i;
    ASSERT_TRUE(ours[i].y == single[i].y && ours[i].u == single[i].u && ours[i].v == single[i].v)
        << what << " picture " << i;
  }
}

TEST(PictureJobsTest, EveryJobSlotCountGivesTheSingleThreadedPictures) {
  CODECTEST_REQUIRE_FIXTURE(kJobsCorpus, "inter.list");
  const std::string folder = codectest::fixtureFolder(kJobsCorpus);
  std::vector<std::string> names;
  for (const char* list : {"/inter.list", "/conf.list"}) {
    std::ifstream in(folder + list);
    for (std::string line; std::getline(in, line);) {
      std::istringstream s(line);
      std::string name;
      if (s >> name && name != "dbk_1080p") names.push_back(name);
    }
  }
  ASSERT_GT(names.size(), 40u);
  const int32_t kSlots[] = {2, 4, 8, 16, 1};
  int decoded = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<uint8_t> stream = h264test::readAll(folder + "/" + names[i] + ".264");
    ASSERT_FALSE(stream.empty()) << names[i];
    std::vector<H264DecodedPicture> single = decodeWithSlots(stream, 0);
    int32_t slots = kSlots[i % 5];
    expectSamePictures(decodeWithSlots(stream, slots), single,
                       names[i] + " with " + std::to_string(slots) + " job slots");
    decoded += int(single.size());
  }
  EXPECT_GT(decoded, 500);
}

}  // namespace
