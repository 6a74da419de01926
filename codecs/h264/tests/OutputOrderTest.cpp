// Output order against ffprobe: with the stand-in slice decoding, every picture that comes out
// of the decoded picture store carries its decode index, and the sequence of (decode index,
// picture type) must equal ffprobe's (coded_picture_number, pict_type) per output frame, for
// the x264 corpus of make-order-corpus.sh and the public conformance streams.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestCore.h"
#include "codectest/FixtureFiles.h"
#include "h264/H264TestDecoder.h"

namespace {

constexpr const char* kCorpus = "H264_ORDER_CORPUS";

std::string folder() { return codectest::fixtureFolder(kCorpus); }

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

char typeLetter(int32_t sliceType) {
  static const char kLetters[5] = {'P', 'B', 'I', 'p', 'i'};
  return sliceType >= 0 && sliceType < 5 ? kLetters[sliceType] : '?';
}

struct Expected {
  int32_t number;
  char type;
};

std::vector<Expected> readOrder(const std::string& path) {
  std::vector<Expected> out;
  for (const std::string& line : lines(path)) {
    std::istringstream s(line);
    Expected e{};
    std::string type;
    s >> e.number >> type;
    e.type = type.empty() ? '?' : type[0];
    out.push_back(e);
  }
  return out;
}

// The decode index the stand-in wrote into the picture's first macroblock.
int32_t planeIndex(const H264DecodedPicture& p) { return p.y[0] | (p.u[0] << 8) | (p.v[0] << 16); }

class OutputOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CODECTEST_REQUIRE_FIXTURE(kCorpus, "order.list");
    for (const std::string& name : lines(folder() + "/missing.list"))
      ADD_FAILURE() << "conformance stream " << name << " is missing from the shared fixtures";
  }
};

void checkStream(const std::string& name, std::size_t chunk) {
  SCOPED_TRACE(name);
  std::vector<uint8_t> stream = readFile(folder() + "/" + name + ".264");
  ASSERT_FALSE(stream.empty());
  std::vector<Expected> expected = readOrder(folder() + "/" + name + ".order");
  ASSERT_FALSE(expected.empty());
  H264TestDecoder decoder;
  ASSERT_TRUE(decoder.ok());
  decoder.decode(stream, chunk);
  const std::vector<H264DecodedPicture>& got = decoder.pictures();
  std::ostringstream ours;
  std::ostringstream theirs;
  for (const auto& p : got) ours << p.decodeIndex << typeLetter(p.sliceType) << ' ';
  for (const auto& e : expected) theirs << e.number << e.type << ' ';
  EXPECT_EQ(ours.str(), theirs.str());
  for (const auto& p : got) {
    if (p.notDecoded || p.y.empty() || p.damaged) continue;
    EXPECT_EQ(planeIndex(p), p.decodeIndex & 0xFFFFFF) << "picture " << p.decodeIndex;
  }
}

TEST_F(OutputOrderTest, EveryStreamComesOutInFfprobesOrderWithItsDecodeIndex) {
  for (const std::string& name : lines(folder() + "/order.list")) checkStream(name, 4096);
}

TEST_F(OutputOrderTest, ChunkingDoesNotChangeTheOutput) {
  // One byte at a time through the splitter's decision points, on the short streams.
  for (const std::string& name : lines(folder() + "/order.list")) {
    if (name.rfind("conf_", 0) == 0) continue;
    checkStream(name, 7);
  }
}

}  // namespace
