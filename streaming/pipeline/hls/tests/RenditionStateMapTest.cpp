// The records of the renditions the HLS stream uses: what refresh adds and keeps, the default
// answers for unknown URLs, and the check of a rendition's segment against the video's at the
// alignment borders (video at 10 s lasting 6 s).

#include <gtest/gtest.h>

#include "hls/RenditionStateMap.h"

namespace {

using namespace orbel::abr;

ClockTime ms(int64_t v) { return ClockTime::fromMilliseconds(v); }

TEST(HlsRenditionStateMap, RefreshAddsUnknownRenditionsAndKeepsKnownOnes) {
  RenditionStateMap map;
  map.refresh({{"v.m3u8", 1, ""}, {"a.m3u8", 0, "aud"}});
  EXPECT_EQ(map.size(), 2u);
  map.update("a.m3u8", 7, 2000);
  map.setState("a.m3u8", 5);
  map.touch("a.m3u8");
  // A second refresh keeps the record but stops its wait; an empty URL is never added.
  map.refresh({{"a.m3u8", 0, "other"}, {"", 2, "s"}});
  EXPECT_EQ(map.size(), 2u);
  const RenditionInfo info = map.info("a.m3u8");
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(info.sequence, 7);
  EXPECT_EQ(info.group, "aud");
  EXPECT_EQ(map.stateOf("a.m3u8"), 5);
  EXPECT_FALSE(map.find("a.m3u8")->waiting);
  // clear: back to what refresh made.
  map.clear("a.m3u8");
  EXPECT_EQ(map.info("a.m3u8").sequence, -1);
  EXPECT_EQ(map.stateOf("a.m3u8"), 0);
  EXPECT_EQ(map.info("a.m3u8").group, "aud");
}

TEST(HlsRenditionStateMap, UnknownUrlsGetTheDefaultAnswers) {
  RenditionStateMap map;
  EXPECT_FALSE(map.markUsed("x"));
  EXPECT_EQ(map.stateOf("x"), 2);
  const RenditionInfo info = map.info("x");
  EXPECT_EQ(info.kind, -1);
  EXPECT_EQ(info.sequence, -1);
  EXPECT_TRUE(info.group.empty());
  map.touch("x");
  map.finish("x");
  EXPECT_FALSE(map.checkAligned("v", "x", ms(10000), false));
  EXPECT_EQ(map.size(), 0u);
}

TEST(HlsRenditionStateMap, ASegmentIsCheckedAgainstTheVideosAtTheBorders) {
  struct Case {
    int64_t startMs;
    bool subtitles;
    bool aligned;
    int32_t code;
  } cases[] = {
      {10250, false, true, 0},   // 250 ms after the video: in place
      {10300, false, true, 0},   // the border itself
      {10301, false, false, 1},  // ahead
      {4000, false, false, 2},   // ends (with the video's 6 s) at the video's start: behind
      {4301, false, true, 0},    // ends 301 ms after it
      {15000, true, true, 0},    // subtitles: the limit is the video's duration
      {15000, false, false, 1},  // audio there is ahead
      {16001, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMs);
    RenditionStateMap map;
    map.refresh({{"v", 1, ""}, {"r", c.subtitles ? 2 : 0, "g"}});
    // Not waiting: no check.
    EXPECT_FALSE(map.checkAligned("v", "r", ms(c.startMs), c.subtitles));
    map.touch("r");
    // No video time yet: nothing to check against.
    EXPECT_TRUE(map.checkAligned("v", "r", ms(c.startMs), c.subtitles));
    EXPECT_TRUE(map.find("r")->waiting);
    map.setTime("v", ms(10000), 6000);
    EXPECT_EQ(map.checkAligned("v", "r", ms(c.startMs), c.subtitles), c.aligned);
    EXPECT_EQ(map.find("r")->checkCode, c.code);
    EXPECT_EQ(map.find("r")->waiting, !c.aligned);
  }
}

TEST(HlsRenditionStateMap, FinishAndFailuresAreKeptPerRendition) {
  RenditionStateMap map;
  map.refresh({{"a", 0, "g"}, {"s", 2, "t"}});
  EXPECT_TRUE(map.markUsed("a"));
  EXPECT_TRUE(map.find("a")->used);
  EXPECT_FALSE(map.find("s")->used);
  map.touch("a");
  map.finish("a");
  EXPECT_FALSE(map.find("a")->waiting);
  EXPECT_EQ(map.stateOf("a"), 1);
  map.addFailure("s");
  map.addFailure("s");
  EXPECT_EQ(map.find("s")->failures, 2);
  EXPECT_EQ(map.find("a")->failures, 0);
}

}  // namespace
