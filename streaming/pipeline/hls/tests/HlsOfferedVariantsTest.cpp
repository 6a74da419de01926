// What the HLS maker tells its stream events of a fetched playlist as it makes the playlist's
// stream: a master's video variants in order (an audio-only one left out) with their sizes and
// groups, a lone media playlist's one variant with its target duration, and nothing for a body
// that is no playlist; a maker without stream events tells nothing and still makes the stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hls/HlsOfferedVariants.h"
#include "hls/HlsStream.h"
#include "pipeline/stream/StreamEvents.h"

// Named: the program builds its files as one, beside other files' file-local helpers.
namespace hlsofferedtest {

using namespace orbel::abr;

struct RecordingEvents : StreamEventSink {
  std::vector<OfferedVariants> told;
  void variants(const OfferedVariants& offered) override { told.push_back(offered); }
};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

MediaStreamRequest requestFor(const std::vector<uint8_t>& body, const std::string& url) {
  MediaStreamRequest request;
  request.manifestUrl = "http://origin.test/asked.m3u8";
  request.resolvedUrl = url;
  request.body = &body;
  return request;
}

const char kMaster[] =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",LANGUAGE=\"en\",URI=\"a.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\","
    "AUDIO=\"aud\"\n"
    "v1.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\n"
    "audio-only.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1920x1080,CODECS=\"avc1.640028\"\n"
    "v2.m3u8\n";

const char kMedia[] =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n"
    "#EXTINF:6.0,\ns0.ts\n#EXTINF:5.5,\ns1.ts\n#EXT-X-ENDLIST\n";

TEST(HlsOfferedVariants, AMastersVideoVariantsAreToldInOrderWithTheirSizesAndGroups) {
  const std::vector<uint8_t> body = bytesOf(kMaster);
  RecordingEvents events;
  HlsStreamFactory maker;
  maker.setStreamEvents(&events);
  EXPECT_NE(maker.createHlsStream(requestFor(body, "http://origin.test/live/master.m3u8?k=1")),
            nullptr);
  ASSERT_EQ(events.told.size(), 1u);
  const OfferedVariants& offered = events.told[0];
  EXPECT_EQ(offered.targetDurationMs, 0);
  ASSERT_EQ(offered.variants.size(), 2u);
  EXPECT_EQ(offered.variants[0].bitrate, 800000u);
  EXPECT_EQ(offered.variants[0].width, 640);
  EXPECT_EQ(offered.variants[0].height, 360);
  EXPECT_EQ(offered.variants[0].audioGroup, "aud");
  EXPECT_EQ(offered.variants[1].bitrate, 2500000u);
  EXPECT_EQ(offered.variants[1].width, 1920);
  EXPECT_EQ(offered.variants[1].audioGroup, "");
  EXPECT_NE(offered.variants[0].key, offered.variants[1].key);
}

TEST(HlsOfferedVariants, ALoneMediaPlaylistIsOneVariantWithItsTargetDuration) {
  const std::vector<uint8_t> body = bytesOf(kMedia);
  RecordingEvents events;
  HlsStreamFactory maker;
  maker.setStreamEvents(&events);
  maker.createHlsStream(requestFor(body, "http://origin.test/vod/index.m3u8"));
  ASSERT_EQ(events.told.size(), 1u);
  EXPECT_EQ(events.told[0].targetDurationMs, 6000);
  ASSERT_EQ(events.told[0].variants.size(), 1u);
  EXPECT_EQ(events.told[0].variants[0].width, 0);
  EXPECT_EQ(events.told[0].variants[0].height, 0);
}

TEST(HlsOfferedVariants, ABodyThatIsNoPlaylistTellsNothing) {
  const std::vector<std::string> bodies = {
      "", "#EXTM3U\n", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "WEBVTT\n\n", "\xff\xfe\x00"};
  for (const std::string& text : bodies) {
    const std::vector<uint8_t> body = bytesOf(text);
    RecordingEvents events;
    HlsStreamFactory maker;
    maker.setStreamEvents(&events);
    maker.createHlsStream(requestFor(body, "http://origin.test/x.m3u8"));
    EXPECT_TRUE(events.told.empty()) << text;
    OfferedVariants offered;
    offered.targetDurationMs = 77;
    EXPECT_FALSE(readOfferedVariants(requestFor(body, "http://origin.test/x.m3u8"), offered));
    EXPECT_EQ(offered.targetDurationMs, 77) << "left untouched";
  }
  MediaStreamRequest none;
  OfferedVariants offered;
  EXPECT_FALSE(readOfferedVariants(none, offered));
}

TEST(HlsOfferedVariants, AMakerWithoutStreamEventsStillMakesTheStream) {
  const std::vector<uint8_t> body = bytesOf(kMaster);
  HlsStreamFactory maker;
  EXPECT_NE(maker.createHlsStream(requestFor(body, "http://origin.test/master.m3u8")), nullptr);
}

}  // namespace hlsofferedtest
