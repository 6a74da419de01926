#include <gtest/gtest.h>

#include "HlsTestSupport.h"
#include "parsers/hls/HlsRepresentationBuilder.h"
#include "parsers/hls/RenditionGroupList.h"

namespace orbel::abr {
namespace {

using hlstest::parseText;

TEST(HlsMasterPlaylist, SplitsCodecsByPrefix) {
  struct Case {
    const char* codecs;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {
      {"avc1.64001f,mp4a.40.2", "avc1.64001f", "mp4a.40.2"},
      {"mp4a.40.2, avc1.4d401e", "avc1.4d401e", "mp4a.40.2"},
      {"foo,bar", "foo", "bar"},
      {"ac-3,ec-3", "", "ac-3"},
      {"avc1.64001f,xyz", "avc1.64001f", "xyz"},
      {"hvc1.1.6.L93.90,avc1.64001f", "hvc1.1.6.L93.90", ""},
      {"mp4a.40.2", "", "mp4a.40.2"},
      {"dtsc,alac.1", "", "dtsc"},
  };
  for (const Case& c : cases) {
    HlsVariant variant(nullptr, "", 0, 0, 0, 0);
    splitCodecs(variant, c.codecs);
    EXPECT_EQ(variant.videoCodec, c.video) << c.codecs;
    EXPECT_EQ(variant.audioCodec, c.audio) << c.codecs;
  }
}

const char* const kFullMaster =
    "#EXTM3U\n#EXT-X-VERSION:4\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"eng\",DEFAULT=YES,"
    "AUTOSELECT=YES,URI=\"a/eng.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"French\",LANGUAGE=\"fra\",FORCED=YES,"
    "URI=\"s/fra.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC1\",INSTREAM-ID=\"CC1\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\","
    "AUDIO=\"aud\",SUBTITLES=\"subs\",NAME=\"mid\"\n"
    "v/mid.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\",AUDIO=\"aud\"\n"
    "a/eng.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=300000\n"
    "v/low.m3u8\n"
    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,RESOLUTION=640x360,URI=\"v/iframes.m3u8\"\n";

TEST(HlsMasterPlaylist, BuildsVariantsRenditionsAndGroups) {
  auto run = parseText(kFullMaster, "http://h.test/m/master.m3u8");
  ASSERT_TRUE(run->parser->succeeded());
  EXPECT_EQ(run->parser->playlistKind(), PlaylistKind::Master);
  const RenditionGroupList groups = run->parser->takeVariants();
  EXPECT_EQ(groups.version, 4);
  ASSERT_EQ(groups.groups.size(), 5u);
  EXPECT_EQ(groups.groups[0].url, "http://h.test/m/a/eng.m3u8");
  // The audio-only variant shares the rendition's URL: filed in its group.
  ASSERT_EQ(groups.groups[0].entries.size(), 2u);
  const auto& audio = static_cast<const HlsRendition&>(*groups.groups[0].entries[0]);
  EXPECT_EQ(audio.kind(), MasterEntryKind::Rendition);
  EXPECT_EQ(audio.id, 16384);
  EXPECT_EQ(audio.rendition.flags(), kRenditionDefault | kRenditionAutoselect);
  EXPECT_EQ(audio.name(), "Media/audio/eng/16384/0/mp4a.40.2");  // tail linked from CODECS
  const auto& subs = static_cast<const HlsRendition&>(*groups.groups[1].entries[0]);
  EXPECT_EQ(subs.name(), "Media/subs/fra/16385");
  EXPECT_TRUE(subs.rendition.forced());
  EXPECT_EQ(subs.rendition.flags(), kRenditionForced);
  const auto& mid = static_cast<const HlsVariant&>(*groups.groups[2].entries[0]);
  EXPECT_EQ(mid.name(), "Bitrate/800000");
  EXPECT_EQ(mid.id, 16386);  // the closed captions made no entry and used no id
  EXPECT_EQ(mid.width, 640);
  EXPECT_EQ(mid.videoCodec, "avc1.4d401e");
  EXPECT_EQ(mid.audioCodec, "mp4a.40.2");
  EXPECT_EQ(mid.audioGroup, "aud");
  EXPECT_EQ(mid.subtitlesGroup, "subs");
  EXPECT_EQ(mid.nameAttribute, "\"mid\"");  // NAME as written
  const auto& iframe = *groups.groups[4].entries[0];
  EXPECT_EQ(iframe.kind(), MasterEntryKind::IFrameVariant);
  EXPECT_EQ(iframe.uriEntry->uri.resolved, "http://h.test/m/v/iframes.m3u8");

  std::vector<VariantRecord> records;
  groups.variantRecords(records, false);
  ASSERT_EQ(records.size(), 2u);  // the audio-only variant is left out
  EXPECT_EQ(records[0].bandwidth, 800000);
  EXPECT_EQ(records[0].kilobits, 800u);
  EXPECT_STREQ(records[0].name, "\"mid\"");
  EXPECT_EQ(records[1].bandwidth, 300000);  // no CODECS: kept
  EXPECT_EQ(records[1].name, nullptr);
  groups.variantRecords(records, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bandwidth, 90000);
  EXPECT_EQ(groups.countEntries(true), 1);
  EXPECT_EQ(groups.countEntries(false), 5);

  std::vector<Rendition> tracks;
  groups.renditionTracks(tracks);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].language(), "eng");
  std::map<std::string, int32_t> kinds;
  groups.kindByUrl(kinds);
  EXPECT_EQ(kinds["http://h.test/m/a/eng.m3u8"], 0);
  EXPECT_EQ(kinds["http://h.test/m/s/fra.m3u8"], 2);
  EXPECT_EQ(kinds["http://h.test/m/v/mid.m3u8"], 1);
  EXPECT_TRUE(run->log.has("LANGUAGE missing from EXT-X-MEDIA parameter list."));
}

TEST(HlsMasterPlaylist, EqualVariantsReplaceEachOther) {
  auto same = parseText(
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2,AUDIO=\"a\"\nv.m3u8\n");
  ASSERT_TRUE(same->parser->succeeded());
  RenditionGroupList groups = same->parser->takeVariants();
  ASSERT_EQ(groups.groups.size(), 1u);
  ASSERT_EQ(groups.groups[0].entries.size(), 1u);
  EXPECT_EQ(groups.groups[0].entries[0]->name(), "Bitrate/2");
  EXPECT_EQ(groups.groups[0].entries[0]->id, 16385);

  auto differ = parseText(
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2,AUDIO=\"b\"\nv.m3u8\n");
  groups = differ->parser->takeVariants();
  ASSERT_EQ(groups.groups.size(), 1u);
  EXPECT_EQ(groups.groups[0].entries.size(), 2u);
}

TEST(HlsMasterPlaylist, RenditionsWithoutUriTakeTheSecondCounter) {
  auto run = parseText(
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2\nw.m3u8\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"muxed\",LANGUAGE=\"deu\"\n");
  ASSERT_TRUE(run->parser->succeeded());
  const RenditionGroupList groups = run->parser->takeVariants();
  ASSERT_EQ(groups.groups.size(), 3u);
  const MasterEntry& rendition = *groups.groups[2].entries[0];
  EXPECT_EQ(rendition.id, 4098);
  EXPECT_EQ(rendition.name(), "Media/audio/deu/4098/0/");  // no variant names its group
  EXPECT_TRUE(groups.groups[2].url.empty());
}

TEST(HlsMasterPlaylist, QueriesFindEntriesAndAdoptPlaylists) {
  auto run = parseText(kFullMaster, "http://h.test/m/master.m3u8");
  RenditionGroupList groups = run->parser->takeVariants();
  EXPECT_EQ(groups.uriOfEntry("Bitrate/800000", false).written, "v/mid.m3u8");
  EXPECT_TRUE(groups.uriOfEntry("Bitrate/800000", true).written.empty());
  EXPECT_TRUE(groups.segmentsOfEntry("Bitrate/800000", false)->segments.empty());
  EXPECT_EQ(groups.firstLoadedEntry(false), nullptr);

  auto media = parseText("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nx.ts\n");
  ParsedMediaPlaylist parsed{true, media->parser->segmentList(), PlaylistKind::Media, 2000};
  EXPECT_FALSE(groups.adoptParsedPlaylist("http://h.test/m/none.m3u8", "", parsed));
  EXPECT_FALSE(groups.adoptParsedPlaylist("http://h.test/m/v/mid.m3u8", "Bitrate/1", parsed));
  ASSERT_TRUE(groups.adoptParsedPlaylist("http://h.test/m/v/mid.m3u8", "", parsed));
  size_t position = 9;
  const MasterEntry* loaded = groups.firstLoadedEntry(false, &position);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->name(), "Bitrate/800000");
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(loaded->targetDurationMs, 2000);
  EXPECT_EQ(groups.segmentsOfEntry("Bitrate/800000", false)->segments.size(), 1u);
  std::string codec;
  EXPECT_TRUE(groups.audioCodecForGroup("aud", codec));
  EXPECT_EQ(codec, "mp4a.40.2");
  EXPECT_FALSE(groups.audioCodecForGroup("none", codec));
  EXPECT_TRUE(codec.empty());
}

TEST(HlsMasterPlaylist, MediaTagsThatMakeNoRenditionAddNoEntry) {
  // A video rendition, one with no GROUP-ID and one before EXTM3U make no rendition; the one
  // handed over before must not be added a second time as a variant of its URL.
  auto run = parseText(
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"x\",LANGUAGE=\"eng\",URI=\"early.m3u8\"\n"
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"eng\",URI=\"a.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"v\",URI=\"video.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n");
  ASSERT_TRUE(run->parser->succeeded());
  const RenditionGroupList groups = run->parser->takeVariants();
  ASSERT_EQ(groups.groups.size(), 2u);
  EXPECT_EQ(groups.groups[0].url, "http://h.test/p/a.m3u8");
  ASSERT_EQ(groups.groups[0].entries.size(), 1u);
  EXPECT_EQ(groups.groups[0].entries[0]->kind(), MasterEntryKind::Rendition);
  EXPECT_EQ(groups.countEntries(false), 2);
  EXPECT_TRUE(run->log.has("Extension tag found, but EXTM3U not specified. Tag will be ignored."));
  // An I-frame variant before EXTM3U is ignored the same way.
  auto early = parseText(
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=5,URI=\"i.m3u8\"\n#EXTM3U\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  ASSERT_TRUE(early->parser->succeeded());
  EXPECT_EQ(early->parser->takeVariants().groups.size(), 1u);
}

}  // namespace
}  // namespace orbel::abr
