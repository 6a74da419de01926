// The media playlist of a stored "all.ts" from its "all.mpd".

#include "csm/StoredPlaylists.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string mpd(const std::string& durations, const std::string& ranges) {
  return "<MPD><Period><AdaptationSet><Representation><SegmentList><SegmentTimeline>" + durations +
         "</SegmentTimeline>" + ranges +
         "</SegmentList></Representation></AdaptationSet></Period></MPD>";
}

}  // namespace

TEST(StoredPlaylists, ConvertsTimelineAndRanges) {
  std::string text;
  ASSERT_EQ(0, csm_mpd_to_media_playlist(mpd("<S d=\"6050\"/><S d=\"6000\"/><S d=\"6500\"/>",
                                             "<SegmentURL media=\"all.ts?RANGE=1000-0\"/>"
                                             "<SegmentURL media=\"all.ts?RANGE=2000-1000\"/>"
                                             "<SegmentURL media=\"all.ts?RANGE=3000-5000000000\"/>")
                                             .c_str(),
                                         &text));
  EXPECT_EQ(text,
            "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:6\r\n"
            "#EXT-X-MEDIA-SEQUENCE:0\r\n"
            "#EXTINF:6.050,\r\nall.ts?RANGE=1000-0\r\n"
            "#EXTINF:6.000,\r\nall.ts?RANGE=2000-1000\r\n"
            "#EXTINF:6.500,\r\nall.ts?RANGE=3000-5000000000\r\n"
            "#EXT-X-ENDLIST\r\n");
}

TEST(StoredPlaylists, ShortSegmentsAndRefusedManifests) {
  std::string text;
  ASSERT_EQ(0,
            csm_mpd_to_media_playlist(
                mpd("<S d=\"400\"/>", "<SegmentURL media=\"all.ts?RANGE=10-0\"/>").c_str(), &text));
  EXPECT_NE(text.find("#EXT-X-TARGETDURATION:0\r\n"), std::string::npos);
  EXPECT_NE(text.find("#EXTINF:0.400,"), std::string::npos);
  const std::string refused[] = {
      mpd("<S d=\"1\"/><S d=\"2\"/><S d=\"3\"/>",
          "<SegmentURL media=\"all.ts?RANGE=1-0\"/><SegmentURL media=\"all.ts?RANGE=1-1\"/>"),
      mpd("", "<SegmentURL media=\"all.ts?RANGE=1-0\"/>"),
      mpd("<S d=\"1\"/>", "<SegmentURL media=\"all.ts?RANGE=1\"/>"),
      mpd("<S d=\"1\"/>", "<SegmentURL media=\"all.ts?RANGE=99999999999999999999-0\"/>"),
      mpd("<S d=\"x\"/>", "<SegmentURL media=\"all.ts?RANGE=1-0\"/>"),
      "<MPD/>",
  };
  for (const std::string& m : refused)
    EXPECT_EQ(1, csm_mpd_to_media_playlist(m.c_str(), &text)) << m;
  EXPECT_EQ(1, csm_mpd_to_media_playlist(nullptr, &text));
}
