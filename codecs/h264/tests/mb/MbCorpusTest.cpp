// Intra CAVLC pictures of the macroblock corpus (make-mb-corpus.sh) against ffmpeg's decode of
// the same streams, byte for byte; the lossless streams against their source planes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codectest/FixtureFiles.h"
#include "h264test/H264TestDecoder.h"
#include "PictureCompare.h"

namespace {

constexpr const char* kMbCorpus = "H264_MB_CORPUS";

struct CorpusStream {
  std::string name;
  int width = 0;
  int height = 0;
  bool gray = false;
};

std::vector<CorpusStream> corpusStreams() {
  std::vector<CorpusStream> out;
  std::ifstream in(codectest::fixtureFolder(kMbCorpus) + "/mb.list");
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    CorpusStream c;
    std::string format;
    if (s >> c.name >> c.width >> c.height >> format) {
      c.gray = format == "gray";
      out.push_back(c);
    }
  }
  return out;
}

using h264test::firstDifference;
using h264test::readAll;

// Decodes `stream` and compares every output picture with `expected` (frames of raw planes).
void expectPictures(const CorpusStream& c, const std::vector<uint8_t>& expected,
                    const H264TestDecoder::Options& options) {
  std::vector<uint8_t> stream =
      readAll(codectest::fixtureFolder(kMbCorpus) + "/" + c.name + ".264");
  ASSERT_FALSE(stream.empty()) << c.name;
  H264TestDecoder decoder(options);
  ASSERT_TRUE(decoder.ok());
  decoder.decode(stream);
  int cw = (c.width + 1) / 2;
  int ch = (c.height + 1) / 2;
  std::size_t lumaBytes = std::size_t(c.width) * std::size_t(c.height);
  std::size_t frameBytes = lumaBytes + 2 * std::size_t(cw) * std::size_t(ch);
  ASSERT_EQ(expected.size() % frameBytes, 0u) << c.name;
  std::size_t frames = expected.size() / frameBytes;
  ASSERT_EQ(decoder.pictures().size(), frames) << c.name;
  for (std::size_t f = 0; f < frames; ++f) {
    const H264DecodedPicture& p = decoder.pictures()[f];
    EXPECT_FALSE(p.damaged) << c.name << " frame " << f;
    ASSERT_EQ(p.width, c.width) << c.name;
    ASSERT_EQ(p.height, c.height) << c.name;
    const uint8_t* e = expected.data() + f * frameBytes;
    std::string d = firstDifference(p.y, e, c.width, c.height, "Y", int(f));
    // Monochrome pictures come out with chroma 128 on both sides.
    if (d.empty()) d = firstDifference(p.u, e + lumaBytes, cw, ch, "Cb", int(f));
    if (d.empty())
      d = firstDifference(p.v, e + lumaBytes + std::size_t(cw) * std::size_t(ch), cw, ch, "Cr",
                          int(f));
    EXPECT_TRUE(d.empty()) << c.name << ": " << d;
    if (!d.empty()) return;
  }
}

H264TestDecoder::Options macroblockOptions() {
  H264TestDecoder::Options o;
  o.decodeMacroblocks = true;
  return o;
}

class MbCorpusTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { CODECTEST_REQUIRE_FIXTURE(kMbCorpus, "mb.list"); }
  CorpusStream stream() const {
    for (const CorpusStream& c : corpusStreams())
      if (c.name == GetParam()) return c;
    ADD_FAILURE() << GetParam() << " is not in mb.list";
    return {};
  }
};

TEST_P(MbCorpusTest, PicturesEqualFfmpegDecode) {
  CorpusStream c = stream();
  if (c.name.empty()) return;
  std::vector<uint8_t> expected =
      readAll(codectest::fixtureFolder(kMbCorpus) + "/" + c.name + ".yuv");
  expectPictures(c, expected, macroblockOptions());
}

INSTANTIATE_TEST_SUITE_P(Streams, MbCorpusTest,
                         ::testing::Values("baseline", "high8x8", "i4x4", "i8x8", "i16x16",
                                           "constrained", "slices4", "slicemaxmbs", "qpsweep",
                                           "cqmjvt", "cqmfile", "mono", "crop", "hd", "lossless",
                                           "lossless8x8", "mbaff_tff", "mbaff_bff", "mbaff_i4x4",
                                           "mbaff_constrained", "mbaff_lossless"));

class MbLosslessTest : public MbCorpusTest {};

TEST_P(MbLosslessTest, DecodesToTheSource) {
  CorpusStream c = stream();
  if (c.name.empty()) return;
  std::vector<uint8_t> source =
      readAll(codectest::fixtureFolder(kMbCorpus) + "/" + c.name + ".src");
  expectPictures(c, source, macroblockOptions());
}

INSTANTIATE_TEST_SUITE_P(Streams, MbLosslessTest,
                         ::testing::Values("lossless", "lossless8x8", "mbaff_lossless"));

class MbLevelsTest : public MbCorpusTest {};

// Every kernel level and every entry-point set decodes the same pictures as ffmpeg.
TEST_P(MbLevelsTest, EveryKernelLevelAndEntrySetAgrees) {
  CorpusStream c = stream();
  if (c.name.empty()) return;
  std::vector<uint8_t> expected =
      readAll(codectest::fixtureFolder(kMbCorpus) + "/" + c.name + ".yuv");
  ASSERT_TRUE(__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2"))
      << "levels 3 and 4 cannot be checked on this processor";
  const uint32_t flags[5] = {0, 0x200, 0x2200, 0x102200, 0x122200};
  for (int level = 0; level < 5; ++level) {
    SCOPED_TRACE(level);
    H264TestDecoder::Options o = macroblockOptions();
    o.cpuFlags = flags[level];
    expectPictures(c, expected, o);
  }
  for (int set = 1; set <= 6; ++set) {
    SCOPED_TRACE(set);
    H264TestDecoder::Options o = macroblockOptions();
    o.entrySet = set;
    expectPictures(c, expected, o);
  }
}

// P and B pictures of frames and MBAFF frames decode exactly, as do the intra pictures
// between them.
TEST(MbInterTest, FramesAndMbaffFramesExact) {
  CODECTEST_REQUIRE_FIXTURE(kMbCorpus, "mb.list");
  for (const char* name : {"ippp", "ibbp", "mbaff_ippp"}) {
    std::string base = codectest::fixtureFolder(kMbCorpus) + "/" + name;
    std::vector<uint8_t> stream = readAll(base + ".264");
    std::vector<uint8_t> expected = readAll(base + ".yuv");
    H264TestDecoder decoder(macroblockOptions());
    decoder.decode(stream);
    std::size_t frameBytes = 176 * 144 * 3 / 2;
    ASSERT_EQ(decoder.pictures().size(), expected.size() / frameBytes) << name;
    int intra = 0;
    for (std::size_t f = 0; f < decoder.pictures().size(); ++f) {
      const H264DecodedPicture& p = decoder.pictures()[f];
      intra += p.sliceType == 2;
      EXPECT_FALSE(p.damaged) << name << " frame " << f;
      EXPECT_EQ(h264test::frameDifference(p.y, p.u, p.v, expected.data() + f * frameBytes, 176, 144,
                                          int(f)),
                "")
          << name;
    }
    EXPECT_GE(intra, 2) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MbLevelsTest, ::testing::Values("high8x8", "i4x4", "mbaff_tff"));

}  // namespace
