#include "parsers/hls/HlsManifest.h"

#include <gtest/gtest.h>

#include <thread>

#include "parsers/ManifestFactory.h"

namespace orbel::abr {
namespace {

const std::string kBase = "http://h.test/m/";

bool loadText(HlsManifest& manifest, const std::string& text, const std::string& url,
              const std::string& trackPath = "") {
  return manifest.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), url, "",
                       trackPath);
}

// `count` segments of `seconds` each from sequence `first`; extra lines after the header.
std::string mediaPlaylist(int first, int count, int seconds = 10, const std::string& extra = "",
                          bool ended = false) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:" + std::to_string(seconds) +
                     "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n" + extra;
  for (int i = 0; i < count; ++i) {
    text += "#EXTINF:" + std::to_string(seconds) + ",\nseg" + std::to_string(first + i) + ".ts\n";
  }
  if (ended) text += "#EXT-X-ENDLIST\n";
  return text;
}

const std::string kLone = "Bitrate/100000000";

TEST(HlsManifestStart, StartsThreeSegmentsBeforeTheEnd) {
  HlsManifest manifest(kBase, "live.m3u8");
  ASSERT_TRUE(loadText(manifest, mediaPlaylist(100, 10), kBase + "live.m3u8"));
  EXPECT_TRUE(manifest.isPlayable());
  uint32_t first = 0;
  uint32_t last = 0;
  ASSERT_TRUE(manifest.segmentRange(first, last, kLone));
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(last, 109u);
  EXPECT_EQ(manifest.segmentCount(kLone), 10);
  EXPECT_EQ(manifest.averageSegmentDuration(kLone), 10000);
  int32_t startMs = -1;
  uint32_t n = 0;
  ASSERT_TRUE(manifest.chooseStartSegment(kLone, startMs, nullptr, &n));
  EXPECT_EQ(n, 107u);
  EXPECT_EQ(startMs, 70000);

  HlsManifest two(kBase, "two.m3u8");
  ASSERT_TRUE(loadText(two, mediaPlaylist(0, 2), kBase + "two.m3u8"));
  ASSERT_TRUE(two.chooseStartSegment(kLone, startMs, nullptr, &n));
  EXPECT_EQ(n, 0u);
}

TEST(HlsManifestStart, FollowsTheStartOffset) {
  struct Case {
    const char* offset;
    bool found;
    uint32_t start;
  };
  const Case cases[] = {{"-25", true, 7}, {"-200", true, 0}, {"500", true, 0}, {"35", true, 3}};
  for (const Case& c : cases) {
    HlsManifest manifest(kBase, "vod.m3u8");
    const std::string text =
        mediaPlaylist(0, 10, 10, std::string("#EXT-X-START:TIME-OFFSET=") + c.offset + "\n", true);
    ASSERT_TRUE(loadText(manifest, text, kBase + "vod.m3u8"));
    int32_t ms = 0;
    // The first, lone media playlist gives no start values; its refresh does.
    EXPECT_EQ(manifest.startOffset(ms), StartSource::None);
    ASSERT_TRUE(loadText(manifest, text, kBase + "vod.m3u8"));
    EXPECT_EQ(manifest.startOffset(ms), StartSource::Media);
    uint32_t n = 99;
    int32_t startMs = 0;
    EXPECT_EQ(manifest.chooseStartSegment(kLone, startMs, nullptr, &n), c.found) << c.offset;
    EXPECT_EQ(n, c.start) << c.offset;
  }
  // A positive offset beyond the end looks up sequence number 0, which this list lacks.
  HlsManifest shifted(kBase, "s.m3u8");
  const std::string text = mediaPlaylist(100, 10, 10, "#EXT-X-START:TIME-OFFSET=500\n");
  ASSERT_TRUE(loadText(shifted, text, kBase + "s.m3u8"));
  ASSERT_TRUE(loadText(shifted, text, kBase + "s.m3u8"));
  uint32_t n = 99;
  int32_t startMs = 0;
  EXPECT_FALSE(shifted.chooseStartSegment(kLone, startMs, nullptr, &n));
  EXPECT_EQ(n, 99u);
}

const std::string kMaster =
    "#EXTM3U\n#EXT-X-START:TIME-OFFSET=-25,ARVENCO-TARGET-TUNING-TIME=3\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401e,mp4a.40.2\"\nv0.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=300000,CODECS=\"avc1.4d400d,mp4a.40.2\"\nv1.m3u8\n"
    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n";

TEST(HlsManifestStart, MasterStartOffsetWinsAndMediaTuningTimeOverrides) {
  HlsManifest manifest(kBase, "master.m3u8");
  ASSERT_TRUE(loadText(manifest, kMaster, kBase + "master.m3u8"));
  int32_t ms = 0;
  EXPECT_EQ(manifest.startOffset(ms), StartSource::Master);
  EXPECT_EQ(ms, -25000);
  EXPECT_EQ(manifest.targetTuningTime(ms), StartSource::Master);
  EXPECT_EQ(ms, 3000);
  const std::string media = mediaPlaylist(
      0, 10, 10, "#EXT-X-START:TIME-OFFSET=-200,ARVENCO-TARGET-TUNING-TIME=7.25\n", true);
  ASSERT_TRUE(loadText(manifest, media, kBase + "v0.m3u8", "Bitrate/800000"));
  EXPECT_EQ(manifest.startOffset(ms), StartSource::Master);
  EXPECT_EQ(ms, -25000);
  EXPECT_EQ(manifest.targetTuningTime(ms), StartSource::Media);
  EXPECT_EQ(ms, 7250);
  uint32_t n = 0;
  int32_t startMs = 0;
  ASSERT_TRUE(manifest.chooseStartSegment("Bitrate/800000", startMs, nullptr, &n));
  EXPECT_EQ(n, 7u);  // the master's -25 s, not the media's -200 s
  EXPECT_FALSE(manifest.isLive());
  EXPECT_EQ(manifest.presentationKind(), 1);
  // A later media playlist without the tuning time clears the media playlist's value.
  ASSERT_TRUE(loadText(manifest, mediaPlaylist(0, 3), kBase + "v0.m3u8", "Bitrate/800000"));
  EXPECT_EQ(manifest.targetTuningTime(ms), StartSource::None);
  EXPECT_TRUE(manifest.isLive());
  EXPECT_EQ(manifest.presentationKind(), 0);
}

TEST(HlsManifestQueries, AnswersByTrackPathUnderTheIFrameMode) {
  HlsManifest manifest(kBase, "master.m3u8");
  ASSERT_TRUE(loadText(manifest, kMaster, kBase + "master.m3u8"));
  EXPECT_EQ(manifest.variantCount(false), 2);
  EXPECT_EQ(manifest.variantCount(true), 1);
  std::vector<VariantRecord> variants;
  manifest.variantList(variants);
  ASSERT_EQ(variants.size(), 2u);
  UriPair location;
  manifest.locationOf(location, "Bitrate/300000");
  EXPECT_EQ(location.resolved, kBase + "v1.m3u8");
  EXPECT_EQ(location.written, "v1.m3u8");
  manifest.locationOf(location, "Bitrate/90000");
  EXPECT_TRUE(location.resolved.empty());  // an I-frame entry, not seen in normal mode
  // A media playlist for an entry that is not there fails the load.
  EXPECT_FALSE(loadText(manifest, mediaPlaylist(0, 3), kBase + "x.m3u8", "Bitrate/1"));
  EXPECT_FALSE(manifest.isPlayable());
  ASSERT_TRUE(loadText(manifest, mediaPlaylist(5, 4, 2), kBase + "v1.m3u8", "Bitrate/300000"));

  manifest.setIFrameMode(true);
  EXPECT_TRUE(manifest.iFrameMode());
  ASSERT_TRUE(loadText(manifest,
                       "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-I-FRAMES-ONLY\n#EXT-X-TARGETDURATION:2\n"
                       "#EXTINF:2,\n#EXT-X-BYTERANGE:376@0\ni.ts\n#EXT-X-ENDLIST\n",
                       kBase + "iframes.m3u8", "Bitrate/90000"));
  uint32_t first = 0;
  uint32_t last = 0;
  EXPECT_TRUE(manifest.segmentRange(first, last, "Bitrate/90000"));
  EXPECT_FALSE(manifest.segmentRange(first, last, "Bitrate/300000"));
  manifest.variantList(variants);
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].bandwidth, 90000);
  std::vector<Rendition> tracks(1);
  manifest.trackList(tracks);
  EXPECT_EQ(tracks.size(), 1u);  // left unchanged in I-frame mode
  // continuePosition ignores the kind.
  SegmentPosition position(6);
  EXPECT_TRUE(manifest.continuePosition("", "Bitrate/300000", position));
  EXPECT_EQ(position.get(), 6u);
  manifest.setIFrameMode(false);
  EXPECT_FALSE(manifest.segmentRange(first, last, "Bitrate/90000"));
  ASSERT_TRUE(manifest.segmentRange(first, last, "Bitrate/300000"));
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(last, 8u);

  // Segment entries, times and details.
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string text;
  manifest.segmentEntry(entry, "", "Bitrate/300000", 7, key, text);
  EXPECT_EQ(entry.uri.resolved, kBase + "seg7.ts");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->method, HlsKeyMethod::None);
  EXPECT_EQ(text, kBase + "v1.m3u8");
  int32_t startMs = 0;
  EXPECT_TRUE(manifest.segmentStartTime("Bitrate/300000", 7, startMs));
  EXPECT_EQ(startMs, 4000);
  EXPECT_FALSE(manifest.segmentStartTime("Bitrate/300000", 9, startMs));
  EXPECT_EQ(startMs, 0);
  uint32_t n = 0;
  EXPECT_TRUE(manifest.segmentAtTime("Bitrate/300000", 3999, n));
  EXPECT_EQ(n, 6u);
  EXPECT_FALSE(manifest.segmentAtTime("Bitrate/300000", 8000, n));
  EXPECT_EQ(n, 0u);
  SegmentDetails details;
  ASSERT_TRUE(manifest.segmentDetails("Bitrate/300000", 8, details));
  EXPECT_EQ(details.startMs, 6000);
  EXPECT_EQ(details.uriText, "seg8.ts");
  EXPECT_EQ(details.durationMs, 2000);
  EXPECT_EQ(details.number, 16385);
  EXPECT_TRUE(manifest.segmentOfEntry("Bitrate/300000", details.entry, startMs));
  EXPECT_EQ(startMs, 6000);
  int32_t lastMs = 0;
  EXPECT_EQ(manifest.playlistDuration("Bitrate/300000", lastMs), 8000);
  EXPECT_EQ(lastMs, 2000);
  uint16_t id = 0;
  EXPECT_EQ(manifest.variantInfo("Bitrate/800000", id).written, "v0.m3u8");
  EXPECT_EQ(id, 16384);
  EXPECT_TRUE(manifest.hasPlaylist("Bitrate/800000"));
  EXPECT_FALSE(manifest.hasPlaylist("Bitrate/90000"));
  std::map<std::string, int32_t> groups;
  manifest.mediaGroups(groups);
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.at(kBase + "iframes.m3u8"), 1);
}

TEST(HlsManifestQueries, ContinuesPositions) {
  HlsManifest manifest(kBase, "master.m3u8");
  ASSERT_TRUE(loadText(manifest, kMaster, kBase + "master.m3u8"));
  ASSERT_TRUE(loadText(manifest, mediaPlaylist(10, 5), kBase + "v0.m3u8", "Bitrate/800000"));
  SegmentPosition position(3);
  EXPECT_TRUE(manifest.continuePosition("", "Bitrate/800000", position));
  EXPECT_EQ(position.get(), 10u);
  position.set(12);
  EXPECT_TRUE(manifest.continuePosition("", "Bitrate/800000", position));
  EXPECT_EQ(position.get(), 12u);
  position.set(15);
  EXPECT_FALSE(manifest.continuePosition("", "Bitrate/800000", position));
  EXPECT_EQ(position.get(), 15u);
  EXPECT_FALSE(manifest.continuePosition("", "Bitrate/300000", position));  // not loaded
}

TEST(HlsManifestQueries, AlignsPositionsAcrossDiscontinuities) {
  HlsManifest manifest(kBase, "master.m3u8");
  ASSERT_TRUE(loadText(manifest, kMaster, kBase + "master.m3u8"));
  const std::string body =
      "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXT-X-DISCONTINUITY\n"
      "#EXTINF:2,\nc.ts\n#EXTINF:2,\nd.ts\n";
  ASSERT_TRUE(loadText(manifest, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + body, kBase + "v0.m3u8",
                       "Bitrate/800000"));
  ASSERT_TRUE(loadText(manifest,
                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:40\n"
                       "#EXTINF:2,\nz.ts\n" +
                           body,
                       kBase + "v1.m3u8", "Bitrate/300000"));
  struct Case {
    uint32_t from;
    uint32_t to;
  };
  // v0: 0 1 | 2 3; v1: 40 41 42 | 43 44. Before the cut the reverse run positions match,
  // after it the run positions.
  const Case cases[] = {{0, 41}, {1, 42}, {2, 43}, {3, 44}};
  for (const Case& c : cases) {
    SegmentPosition position(c.from);
    manifest.alignPosition("Bitrate/800000", "Bitrate/300000", position);
    EXPECT_EQ(position.get(), c.to) << c.from;
  }
  // A playlist without discontinuities gives nothing to align by.
  HlsManifest plain(kBase, "master.m3u8");
  ASSERT_TRUE(loadText(plain, kMaster, kBase + "master.m3u8"));
  ASSERT_TRUE(loadText(plain, mediaPlaylist(0, 3), kBase + "v0.m3u8", "Bitrate/800000"));
  ASSERT_TRUE(loadText(plain, mediaPlaylist(50, 3), kBase + "v1.m3u8", "Bitrate/300000"));
  SegmentPosition position(1);
  plain.alignPosition("Bitrate/800000", "Bitrate/300000", position);
  EXPECT_EQ(position.get(), 1u);
  // Switching variants in continuePosition aligns first.
  SegmentPosition moving(2);
  EXPECT_TRUE(manifest.continuePosition("", "Bitrate/800000", moving));
  EXPECT_TRUE(manifest.continuePosition("", "Bitrate/300000", moving));
  EXPECT_EQ(moving.get(), 43u);
}

TEST(HlsManifestQueries, FailedLoadsKeepTheVariantList) {
  HlsManifest manifest(kBase, "master.m3u8");
  ASSERT_TRUE(loadText(manifest, kMaster, kBase + "master.m3u8"));
  EXPECT_FALSE(loadText(manifest, "#EXTM3U\n#EXT-X-VERSION:0\n", kBase + "master.m3u8"));
  EXPECT_FALSE(manifest.isPlayable());
  EXPECT_EQ(manifest.variantCount(false), 2);
  uint32_t first = 0;
  uint32_t last = 0;
  EXPECT_FALSE(manifest.segmentRange(first, last, "Bitrate/800000"));
  // A lone media playlist without segments is no playable manifest.
  HlsManifest empty(kBase, "e.m3u8");
  EXPECT_FALSE(
      loadText(empty, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-ENDLIST\n", kBase + "e.m3u8"));
}

TEST(HlsManifestQueries, TheModeLockGuardsConcurrentSwitches) {
  HlsManifest manifest(kBase, "master.m3u8");
  ASSERT_TRUE(loadText(manifest, kMaster, kBase + "master.m3u8"));
  std::thread switcher([&manifest] {
    for (int i = 0; i < 2000; ++i) manifest.setIFrameMode(i % 2 == 0);
  });
  int found = 0;
  for (int i = 0; i < 2000; ++i) found += manifest.hasPlaylist("Bitrate/90000") ? 1 : 0;
  switcher.join();
  EXPECT_LE(found, 2000);
}

TEST(HlsManifestQueries, HandsDateRangesToTheStreamsSink) {
  HlsManifest manifest(kBase, "live.m3u8");
  auto sink = std::make_shared<DateRangeList>();
  const std::string text =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n"
      "#EXT-X-DATERANGE:ID=\"ad\",START-DATE=\"2026-01-01T00:00:03Z\",DURATION=4\n"
      "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n";
  ASSERT_TRUE(manifest.loadWithDateRanges(sink, reinterpret_cast<const uint8_t*>(text.data()),
                                          text.size(), kBase + "live.m3u8", "", ""));
  ASSERT_EQ(sink->size(), 1u);
  uint64_t first = 0;
  uint64_t end = 0;
  manifest.dateTimeRange(first, end, "");
  const EpochTime start = EpochTime::fromDateText("2026-01-01T00:00:00Z");
  EXPECT_EQ(first, start.raw());
  EXPECT_EQ(end, start.raw() + 6000);
  // The second segment (2 s to 4 s) holds the range's first second.
  const auto descriptor = manifest.attachDateRanges(*sink, start, 2000, 2000);
  ASSERT_EQ(descriptor->infos.size(), 1u);
  EXPECT_EQ(descriptor->infos[0].startOffsetMs, 1000u);
  EXPECT_EQ(descriptor->infos[0].endOffsetMs, 2000);
  // The first segment ends before it: nothing.
  EXPECT_TRUE(manifest.attachDateRanges(*sink, start, 2000, 0)->infos.empty());
}

TEST(HlsManifestFactory, FilesTheHlsCreator) {
  ManifestFactory& factory = ManifestFactory::instance();
  registerHlsManifest(factory);
  const ManifestFactory::Entry* entry = factory.findByExtension("m3u8");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->rank, 2);
  EXPECT_EQ(factory.findByMimeType("audio/mpegurl")->rank, 3);
  std::unique_ptr<Manifest> made(entry->creator(2, kBase, "x.m3u8", 0, 0));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->formatKind(), 2);
  EXPECT_EQ(static_cast<HlsManifest&>(*made).playlistUrl(), kBase + "x.m3u8");
  HlsManifest absolute(kBase, "http://o.test/a.m3u8");
  EXPECT_EQ(absolute.playlistUrl(), "http://o.test/a.m3u8");
}

}  // namespace
}  // namespace orbel::abr
