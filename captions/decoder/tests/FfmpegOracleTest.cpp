// CEA-608 against ffmpeg's own decoder: each case writes an SCC file on CC1, ffmpeg turns it
// into subtitles, and the same pairs go through our decoder as "GA94" user data, one pair per
// picture. The text shown at the end of each SCC line must be ffmpeg's caption events, one
// for one (for paint-on, whose every character changes the screen, ffmpeg's events must be
// among ours in order).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptionTestSupport.h"
#include "OracleStreams.h"

namespace {

using captiontest::OracleStream;

class FfmpegOracle : public testing::TestWithParam<OracleStream> {};

bool inOrder(const std::vector<std::string>& wanted, const std::vector<std::string>& seen) {
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < seen.size() && seen[at] != w) ++at;
    if (at == seen.size()) return false;
    ++at;
  }
  return true;
}

TEST_P(FfmpegOracle, OurCaptionTextIsFfmpegsForEveryEvent) {
  const OracleStream& stream = GetParam();
  const std::vector<std::string> reference =
      captiontest::ffmpegCaptionEvents(captiontest::sccFile(stream.lines), stream.name);
  ASSERT_FALSE(reference.empty()) << stream.name;
  captiontest::CaptionRecorder recorder;
  for (const captiontest::Pairs& line : stream.lines) recorder.feedLine(line);
  if (stream.eventsOnChange) {
    EXPECT_TRUE(inOrder(reference, recorder.pairEvents())) << stream.name;
  } else {
    EXPECT_EQ(reference, recorder.lineEvents()) << stream.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cc1, FfmpegOracle, testing::ValuesIn(captiontest::oracleStreams()),
                         [](const testing::TestParamInfo<OracleStream>& info) {
                           return info.param.name;
                         });

}  // namespace
