// Output order against ffprobe: with the stand-in slice decoding, every picture that comes out
// of the decoded picture store carries its decode index, and the sequence of (decode index,
// picture type) must equal ffprobe's (coded_picture_number, pict_type) per output frame, for
// the x264 corpus of make-order-corpus.sh and the public conformance streams.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestCore.h"
#include "codectest/FixtureFiles.h"
#include "h264test/H264TestDecoder.h"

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

struct ExpectedPicture {
  int32_t number;
  char type;
};

std::vector<ExpectedPicture> readOrder(const std::string& path) {
  std::vector<ExpectedPicture> out;
  for (const std::string& line : lines(path)) {
    std::istringstream s(line);
    ExpectedPicture e{};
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

void checkOutputOrder(const std::string& name, std::size_t chunk) {
  SCOPED_TRACE(name);
  std::vector<uint8_t> stream = readFile(folder() + "/" + name + ".264");
  ASSERT_FALSE(stream.empty());
  std::vector<ExpectedPicture> expected = readOrder(folder() + "/" + name + ".order");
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
    // Every stream of the corpus starts cleanly and loses nothing: no picture is damaged.
    EXPECT_EQ(p.damaged, 0) << "picture " << p.decodeIndex;
    if (p.notDecoded || p.y.empty()) continue;
    EXPECT_EQ(planeIndex(p), p.decodeIndex & 0xFFFFFF) << "picture " << p.decodeIndex;
  }
}

TEST_F(OutputOrderTest, EveryStreamComesOutInFfprobesOrderWithItsDecodeIndex) {
  for (const std::string& name : lines(folder() + "/order.list")) checkOutputOrder(name, 4096);
}

// A folder of the test's own under the test's temporary directory, removed with what it holds
// when it goes (after a failed assertion too): files the test makes never join the corpus.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "order-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ffprobe's output order of a file, read at test time.
std::vector<ExpectedPicture> probe(const std::string& path) {
  std::string command =
      "ffprobe -v quiet -flags2 +showall -show_entries "
      "frame=coded_picture_number,pict_type -of flat '" +
      path + "'";
  std::vector<ExpectedPicture> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[256];
  char type = '?';
  while (std::fgets(line, sizeof line, pipe)) {
    std::string l(line);
    std::size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    if (l.find("pict_type") != std::string::npos) type = l[eq + 2];
    if (l.find("coded_picture_number") != std::string::npos)
      out.push_back(ExpectedPicture{std::stoi(l.substr(eq + 1)), type});
  }
  pclose(pipe);
  return out;
}

TEST_F(OutputOrderTest, StreamsCutAtARecoveryPointKeepFfprobesOrderAndFlagTheLeadingPictures) {
  // x264 repeats the parameter sets before every key picture (a recovery point, not IDR):
  // the stream from the second SPS on starts without an IDR picture.
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty()) << "no temporary folder";
  for (const char* name : {"open_gop", "open_gop_pyramid", "intra_refresh", "intra_refresh_b"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> stream = readFile(folder() + "/" + name + ".264");
    std::vector<std::size_t> sps;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i)
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 7)
        sps.push_back(i);
    ASSERT_GE(sps.size(), 2u);
    std::vector<uint8_t> cut(stream.begin() + std::ptrdiff_t(sps[1]), stream.end());
    const std::string path = scratch.path() + "/" + name + ".cut.264";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
    std::vector<ExpectedPicture> expected = probe(path);
    ASSERT_FALSE(expected.empty());
    H264TestDecoder decoder;
    decoder.decode(cut);
    const auto& got = decoder.pictures();
    // ffmpeg numbers the frames it invents for the frame_num gap before the first picture
    // too: both sides are compared from their first number on.
    int32_t ourBase = INT32_MAX, theirBase = INT32_MAX;
    for (const auto& p : got) ourBase = std::min(ourBase, p.decodeIndex);
    for (const auto& e : expected) theirBase = std::min(theirBase, e.number);
    std::ostringstream ours, theirs;
    for (const auto& p : got) ours << p.decodeIndex - ourBase << typeLetter(p.sliceType) << ' ';
    for (const auto& e : expected) theirs << e.number - theirBase << e.type << ' ';
    EXPECT_EQ(ours.str(), theirs.str());
    // Until the first key picture is output, every picture that is not intra is damaged.
    bool keySeen = false;
    int damaged = 0;
    for (const auto& p : got) {
      keySeen = keySeen || p.keyPicture;
      if (!keySeen && p.sliceType != 2) {
        EXPECT_EQ(p.damaged, 1) << "picture " << p.decodeIndex;
        ++damaged;
      }
    }
    EXPECT_TRUE(keySeen);
    EXPECT_GT(damaged, 0);
  }
}

TEST_F(OutputOrderTest, ChunkingDoesNotChangeTheOutput) {
  // One byte at a time through the splitter's decision points, on the short streams.
  for (const std::string& name : lines(folder() + "/order.list")) {
    if (name.rfind("conf_", 0) == 0) continue;
    checkOutputOrder(name, 7);
  }
}

}  // namespace
