// Real caption streams (CTest fixture "captions_streams", scripts/fixtures/captions.sh): the
// user data of MPEG-2 video, one unit per picture as the streaming element hands it over.
// CEA-608 CC1 is checked against ffmpeg's own decoding of the same video; CEA-708 service 1
// against the stream's known text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CaptionTestSupport.h"
#include "captions/CaptionDecoder.h"
#include "captions/ModelCopy.h"
#include "codectest/FixtureFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kFixtures = "CAPTIONS_FIXTURES";

std::string fixture(const std::string& name) {
  return codectest::fixtureFolder(kFixtures) + "/" + name;
}

// The user-data units (after 00 00 01 B2, up to the next start code) of the pictures of an
// MPEG-2 video stream, in display order: the pictures of each group sorted by their temporal
// reference, as the decoder hands its pictures out.
std::vector<Bytes> userData(const Bytes& es) {
  struct Picture {
    int temporalReference;
    Bytes userData;
  };
  std::vector<Bytes> units;
  std::vector<Picture> group;
  auto endGroup = [&] {
    std::stable_sort(group.begin(), group.end(), [](const Picture& a, const Picture& b) {
      return a.temporalReference < b.temporalReference;
    });
    for (Picture& p : group) {
      if (!p.userData.empty()) units.push_back(std::move(p.userData));
    }
    group.clear();
  };
  for (std::size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    std::size_t end = i + 4;
    while (end + 3 <= es.size() && !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1)) ++end;
    if (end + 3 > es.size()) end = es.size();
    if (code == 0xB8 || code == 0xB3) endGroup();
    if (code == 0x00 && i + 6 <= es.size()) group.push_back({es[i + 4] << 2 | es[i + 5] >> 6, {}});
    if (code == 0xB2 && !group.empty() && group.back().userData.empty()) {
      group.back().userData.assign(es.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                   es.begin() + static_cast<std::ptrdiff_t>(end));
    }
    i = end - 1;
  }
  endGroup();
  return units;
}

// The text shown after each picture, consecutive repeats and empty screens left out.
std::vector<std::string> decode(const std::vector<Bytes>& units, int kind, uint32_t service,
                                uint8_t* availability = nullptr) {
  auto decoder = std::make_unique<captions::CaptionDecoder>();
  auto model = std::make_unique<CaptionModel>();
  decoder->selectService(kind, service);
  decoder->setAccumulateMode(true);  // every kind seen, not only those of the last picture
  std::vector<std::string> texts;
  for (const Bytes& unit : units) {
    decoder->decodeUserData(unit.data(), unit.size());
    captions::copyDecoderWindows(*model, decoder->windows(), kCaptionWindowCount);
    texts.push_back(captiontest::modelText(*model));
  }
  if (availability) *availability = decoder->availability();
  return captiontest::CaptionRecorder::compact(texts);
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

TEST(RealStreams, Cea608OfAnMpeg2VideoIsFfmpegsCc1) {
  CODECTEST_REQUIRE_FIXTURE(kFixtures, "known_text.m2v");
  CODECTEST_REQUIRE_FIXTURE(kFixtures, "known_text_cc1.srt");
  const std::vector<Bytes> units = userData(codectest::readFileBytes(fixture("known_text.m2v")));
  ASSERT_GT(units.size(), 500u);
  std::ifstream srt(fixture("known_text_cc1.srt"));
  std::stringstream text;
  text << srt.rdbuf();
  const std::vector<std::string> reference = captiontest::srtEvents(text.str());
  ASSERT_EQ(3u, reference.size());
  // The captions are painted on: ffmpeg tells the finished screens, which are among ours.
  const std::vector<std::string> shown = decode(units, captions::kLine21, 1);
  std::size_t at = 0;
  for (const std::string& event : reference) {
    while (at < shown.size() && shown[at] != event) ++at;
    ASSERT_LT(at, shown.size()) << "ffmpeg's \"" << event << "\" never shown";
    ++at;
  }
}

TEST(RealStreams, Cea708Service1OfAnMpeg2VideoShowsItsKnownText) {
  CODECTEST_REQUIRE_FIXTURE(kFixtures, "known_text.m2v");
  const std::vector<Bytes> units = userData(codectest::readFileBytes(fixture("known_text.m2v")));
  uint8_t availability = 0;
  const std::vector<std::string> shown = decode(units, captions::kCea708, 1, &availability);
  EXPECT_EQ(captions::kCea608Present | captions::kCea708Present, availability);
  std::vector<std::string> lines;
  for (const std::string& s : shown) lines.push_back(oneLine(s));
  const std::vector<std::string> expected = {"These are 708 captions (top left)",
                                             "These are 708 captions (middle)",
                                             "These are 708 captions (bottom left)"};
  EXPECT_EQ(expected, lines);
  // Another service carries nothing.
  EXPECT_TRUE(decode(units, captions::kCea708, 2).empty());
}

TEST(RealStreams, TheSharedMpeg2SampleCarriesTest1InBothKinds) {
  CODECTEST_REQUIRE_FIXTURE(kFixtures, "sample.m2v");
  const std::vector<Bytes> units = userData(codectest::readFileBytes(fixture("sample.m2v")));
  ASSERT_FALSE(units.empty());
  const std::vector<std::string> cc1 = decode(units, captions::kLine21, 1);
  ASSERT_FALSE(cc1.empty());
  EXPECT_EQ("Test 1", cc1.back());
  const std::vector<std::string> service1 = decode(units, captions::kCea708, 1);
  ASSERT_FALSE(service1.empty());
  EXPECT_EQ("Test 1", oneLine(service1.back()));
}

}  // namespace
