// P and B pictures of the inter corpus (make-inter-corpus.sh) against ffmpeg's decode of the
// same streams, byte for byte: CAVLC and CABAC, every partition, skipped and direct macroblocks
// in both direct modes, explicit and implicit weights, many references, slices, vectors far
// outside the picture, the loop filter over its offsets; the lossless streams against their
// source; the public conformance streams against ffmpeg's decode.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PictureCompare.h"
#include "codectest/FixtureFiles.h"
#include "h264test/H264TestDecoder.h"

namespace {

constexpr const char* kInterCorpus = "H264_INTER_CORPUS";

struct InterStream {
  std::string name;
  int width = 0;
  int height = 0;
};

// The line of `name` in inter.list; nothing when the list lacks it (or gives no picture size),
// which the caller reports as a failure: a stream missing from the corpus fails its test.
std::optional<InterStream> interStream(const std::string& name) {
  std::ifstream in(codectest::fixtureFolder(kInterCorpus) + "/inter.list");
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    InterStream c;
    if (s >> c.name >> c.width >> c.height && c.name == name && c.width > 0 && c.height > 0)
      return c;
  }
  return std::nullopt;
}

// Decodes `streamPath` with `options` and compares every output picture with the frames of
// `expected`; the first difference, or empty.
void expectInterPictures(const std::string& streamPath, const std::vector<uint8_t>& expected,
                         int width, int height, const H264TestDecoder::Options& options,
                         bool intraOnly = false) {
  ASSERT_GT(width, 0) << streamPath;
  ASSERT_GT(height, 0) << streamPath;
  H264TestDecoder decoder(options);
  ASSERT_TRUE(decoder.ok());
  decoder.decode(h264test::readAll(streamPath));
  std::size_t frameBytes = std::size_t(width) * std::size_t(height) +
                           2 * std::size_t((width + 1) / 2) * std::size_t((height + 1) / 2);
  ASSERT_EQ(expected.size() % frameBytes, 0u) << streamPath;
  ASSERT_EQ(decoder.pictures().size(), expected.size() / frameBytes) << streamPath;
  int inter = 0;
  for (std::size_t f = 0; f < decoder.pictures().size(); ++f) {
    const H264DecodedPicture& p = decoder.pictures()[f];
    if (p.sliceType != 2) ++inter;
    EXPECT_FALSE(p.damaged) << streamPath << " frame " << f;
    std::string d = h264test::frameDifference(p.y, p.u, p.v, expected.data() + f * frameBytes,
                                              width, height, int(f));
    ASSERT_TRUE(d.empty()) << streamPath << ": " << d;
  }
  if (!intraOnly) EXPECT_GT(inter, 0) << streamPath;
}

H264TestDecoder::Options interOptions(uint32_t cpuFlags = 0) {
  H264TestDecoder::Options o;
  o.decodeMacroblocks = true;
  o.cpuFlags = cpuFlags;
  return o;
}

class InterCorpusTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { CODECTEST_REQUIRE_FIXTURE(kInterCorpus, "inter.list"); }
  std::string path(const std::string& name, const char* ext) const {
    return codectest::fixtureFolder(kInterCorpus) + "/" + name + ext;
  }
};

TEST_P(InterCorpusTest, PicturesEqualFfmpegDecode) {
  const std::optional<InterStream> c = interStream(GetParam());
  ASSERT_TRUE(c) << GetParam() << " is not in inter.list";
  // The CABAC intra streams have no inter pictures.
  bool intraOnly = c->name == "cabac_intra" || c->name == "cabac_i4x4" || c->name == "cabac_i16x16";
  expectInterPictures(path(c->name, ".264"), h264test::readAll(path(c->name, ".yuv")), c->width,
                      c->height, interOptions(), intraOnly);
}

INSTANTIATE_TEST_SUITE_P(Streams, InterCorpusTest,
                         ::testing::Values("p_baseline", "p_partitions", "p_ref16", "p_weightp",
                                           "b_spatial", "b_temporal", "b_weightb", "b_nodirect8x8",
                                           "slices4", "constrained", "pan", "fake_interlaced",
                                           "mono", "lossless"));

INSTANTIATE_TEST_SUITE_P(Cabac, InterCorpusTest,
                         ::testing::Values("cabac_intra", "cabac_i4x4", "cabac_i16x16", "cabac_p",
                                           "cabac_p_4096x2304", "cabac_b_2304x4096", "cabac_idc0",
                                           "cabac_idc1", "cabac_idc2", "cabac_b_spatial",
                                           "cabac_b_temporal", "cabac_weightp", "cabac_weightb",
                                           "cabac_ref16", "cabac_slices4", "cabac_constrained",
                                           "cabac_pan", "cabac_mono", "cabac_lossless",
                                           "cabac_qp"));

INSTANTIATE_TEST_SUITE_P(Deblocking, InterCorpusTest,
                         ::testing::Values("dbk_cavlc", "dbk_m6", "dbk_p6", "dbk_slices",
                                           "dbk_partitions", "dbk_weightp", "dbk_constrained",
                                           "dbk_mono", "dbk_fake_interlaced", "dbk_pan",
                                           "dbk_reuse", "dbk_1080p"));

// MBAFF frames: CAVLC and CABAC x loop filter off and on x P and B pictures, then weights,
// slices with constrained intra, monochrome, 1080 lines, libx264's interlaced flags, and
// constrained intra prediction beside pairs of which one macroblock is intra.
INSTANTIATE_TEST_SUITE_P(Mbaff, InterCorpusTest,
                         ::testing::Values("mbaff_cavlc_p", "mbaff_cavlc_b", "mbaff_cabac_p",
                                           "mbaff_cabac_b", "mbaff_dbk_cavlc_p",
                                           "mbaff_dbk_cavlc_b", "mbaff_dbk_cabac_p",
                                           "mbaff_dbk_cabac_b", "mbaff_weightp", "mbaff_weightb",
                                           "mbaff_slices", "mbaff_mono", "mbaff_1080", "mbaff_lavc",
                                           "mbaff_constrained", "mbaff_constrained_b",
                                           "mbaff_constrained_cabac"));

// A stream the list lacks is a failure of the test that wants it, and a picture size of 0 stops
// the comparison with a failure before any frame size is divided by.
TEST_F(InterCorpusTest, AStreamMissingFromTheListFailsInsteadOfCrashing) {
  EXPECT_FALSE(interStream("no_such_stream").has_value());
  EXPECT_FATAL_FAILURE(expectInterPictures("no_such_stream.264", {}, 0, 0, interOptions()),
                       "width");
}

// Every level of the kernel tables (plain, MMX-ext, SSE2, SSSE3, AVX2) gives the same pictures.
TEST_F(InterCorpusTest, EveryKernelLevelAgrees) {
  ASSERT_TRUE(__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2"))
      << "levels 3 and 4 cannot be checked on this processor";
  for (const char* name : {"b_spatial", "p_weightp", "b_weightb", "pan", "cabac_b_temporal",
                           "dbk_partitions", "mbaff_dbk_cabac_b", "mbaff_dbk_cavlc_b"}) {
    const std::optional<InterStream> c = interStream(name);
    ASSERT_TRUE(c) << name << " is not in inter.list";
    std::vector<uint8_t> expected = h264test::readAll(path(name, ".yuv"));
    for (uint32_t flags : {0u, 0x200u, 0x2200u, 0x102200u, 0x122200u}) {
      SCOPED_TRACE(flags);
      expectInterPictures(path(name, ".264"), expected, c->width, c->height, interOptions(flags));
    }
  }
}

// x264 --qp 0, CAVLC and CABAC, decodes to exactly the source planes.
TEST_F(InterCorpusTest, LosslessDecodesToTheSource) {
  for (const char* name : {"lossless", "cabac_lossless"}) {
    const std::optional<InterStream> c = interStream(name);
    ASSERT_TRUE(c) << name << " is not in inter.list";
    expectInterPictures(path(name, ".264"), h264test::readAll(path(name, ".src")), c->width,
                        c->height, interOptions());
  }
}

// The public conformance streams equal ffmpeg's decode.
TEST_F(InterCorpusTest, ConformanceStreamsEqualFfmpegDecode) {
  std::string folder = codectest::fixtureFolder(kInterCorpus);
  std::ifstream missing(folder + "/conf-missing.list");
  for (std::string name; std::getline(missing, name);)
    if (!name.empty()) ADD_FAILURE() << "missing conformance stream " << name;
  std::ifstream list(folder + "/conf.list");
  int streams = 0;
  for (std::string line; std::getline(list, line);) {
    std::istringstream in(line);
    std::string name;
    int w = 0, h = 0;
    if (!(in >> name >> w >> h)) continue;
    ++streams;
    SCOPED_TRACE(name);
    // BASQP1_Sony_C and QCIF_2P_I_allIPCM have intra pictures only.
    expectInterPictures(folder + "/" + name + ".264",
                        h264test::readAll(folder + "/" + name + ".yuv"), w, h, interOptions(),
                        name == "conf_BASQP1_Sony_C" || name == "conf_QCIF_2P_I_allIPCM");
  }
  EXPECT_GT(streams, 0);
}

}  // namespace
