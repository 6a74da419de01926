#include "parsers/hls/TrackPath.h"

#include <gtest/gtest.h>

#include "parsers/hls/HlsKey.h"
#include "parsers/hls/Rendition.h"

namespace orbel::abr {
namespace {

TEST(HlsTrackPath, RenditionsDeriveTheirPath) {
  Rendition audio(static_cast<int32_t>(RenditionKind::Audio), "English", "aud");
  EXPECT_TRUE(audio.trackPath().empty());  // built by the first setter that rebuilds it
  audio.setLanguage("eng");
  audio.setIndex(2);
  audio.setTail("mp4a.40.2");
  EXPECT_EQ(audio.trackPath(), "Media/audio/eng/2/0/mp4a.40.2");

  Rendition subs(static_cast<int32_t>(RenditionKind::Subtitles), "", "subs");
  subs.setLanguage("fra");
  EXPECT_EQ(subs.trackPath(), "Media/subs/fra/0");
  EXPECT_TRUE(trackPathTail(subs.trackPath()).empty());

  Rendition video(static_cast<int32_t>(RenditionKind::Video), "", "");
  video.setIndex(40000);  // written as a signed 16-bit number
  EXPECT_EQ(video.trackPath(), "Media/video/unknown/-25536/0");

  Rendition odd(17, "", "");
  odd.setIndex(3);
  EXPECT_EQ(odd.trackPath(), "Media/other/unknown/3");
}

TEST(HlsTrackPath, ReadsComponents) {
  const std::string audio = "Media/audio/eng/2/0/mp4a.40.2";
  EXPECT_EQ(trackPathIndex(audio), 2);
  EXPECT_EQ(trackPathBitrate(audio), 0);
  EXPECT_EQ(trackPathTail(audio), "mp4a.40.2");
  EXPECT_EQ(trackPathTail("Media/audio/eng/2/0/a/b"), "a");
  EXPECT_EQ(trackPathBitrate("Media/audio/eng/2/128000/x"), 128000);
  EXPECT_EQ(trackPathIndex("Media/subs"), 0);
  EXPECT_TRUE(trackPathIndexText("Bitrate/1/2/3").empty());

  struct Case {
    const char* path;
    int64_t bitrate;
  };
  const Case cases[] = {{"Bitrate/2500000", 2500000},
                        {"Bitrate", 0},
                        {"Bitrate/x", 0},
                        {"Bitrate/1/2", 0},
                        {"Bitrate/-5", -5},
                        {"Bitrate/4294967296", 0},
                        {"Other/5", 0}};
  for (const Case& c : cases) EXPECT_EQ(trackPathBitrate(c.path), c.bitrate) << c.path;
  EXPECT_EQ(bitratePath(300000), "Bitrate/300000");
  EXPECT_TRUE(isBitratePath("Bitrate/1"));
  EXPECT_TRUE(isMediaPath("Media/x"));
  EXPECT_FALSE(isMediaPath("Bitrate/1"));
}

TEST(HlsTrackPath, KeysCompareMethodUriAndIv) {
  const std::vector<uint8_t> iv(16, 7);
  const HlsKey a(HlsKeyMethod::Aes128, "http://k/key", iv, {"#EXT-X-KEY:a"});
  const HlsKey b(HlsKeyMethod::Aes128, "http://k/key", iv, {"#EXT-X-KEY:b"});
  EXPECT_EQ(a, b);  // the lines do not take part
  EXPECT_NE(a, HlsKey(HlsKeyMethod::Aes128, "http://k/key", std::vector<uint8_t>(16, 8)));
  EXPECT_NE(a, HlsKey(HlsKeyMethod::Aes128, "http://k/key", {}));
  EXPECT_NE(a, HlsKey(HlsKeyMethod::SampleAes, "http://k/key", iv));
  EXPECT_EQ(makeSequenceIv(0x01020304),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace orbel::abr
