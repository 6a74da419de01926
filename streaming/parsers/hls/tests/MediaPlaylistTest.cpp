#include <gtest/gtest.h>

#include "HlsTestSupport.h"
#include "ResidentSize.h"
#include "parsers/hls/SegmentList.h"

namespace orbel::abr {
namespace {

using hlstest::parseText;

const std::string kHead = "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:10\n";

const std::vector<HlsSegment>& segmentsOf(const hlstest::ParseRun& run) {
  static const std::vector<HlsSegment> none;
  const auto& list = run.parser->segmentList();
  return list != nullptr ? list->segments : none;
}

TEST(HlsMediaPlaylist, ByteRangesContinueOnTheSameUri) {
  auto run = parseText(kHead +
                       "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\na.ts\n"
                       "#EXTINF:2,\n#EXT-X-BYTERANGE:500\na.ts\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(run->parser->succeeded());
  const auto& s = segmentsOf(*run);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].uri->uri.written, "a.ts");
  EXPECT_EQ(s[0].uri->uri.resolved, "http://h.test/p/a.ts");
  EXPECT_EQ(s[0].uri->rangeStart, 0u);
  EXPECT_EQ(s[0].uri->rangeLength, 1000u);
  EXPECT_EQ(s[0].uri->flags & kUriByteRange, kUriByteRange);
  EXPECT_EQ(s[1].uri->uri.written, "a.ts");
  EXPECT_EQ(s[1].uri->rangeStart, 1000u);
  EXPECT_EQ(s[1].uri->rangeLength, 500u);

  struct Case {
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\na.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:500\nb.ts\n",
       "EXT-X-BYTERANGE with no offset must use same URI as previous segment."},
      {"#EXTINF:2,\n#EXT-X-BYTERANGE:500\na.ts\n",
       "EXT-X-BYTERANGE with no offset can not be first BYTERANGE tag."},
      {"#EXTINF:2,\na.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:500\na.ts\n",
       "EXT-X-BYTERANGE with no offset but previous uri didn't have a BYTERANGE."},
  };
  for (const Case& c : cases) {
    auto bad = parseText(kHead + c.body);
    EXPECT_FALSE(bad->parser->succeeded()) << c.error;
    EXPECT_TRUE(bad->log.has(c.error)) << c.error;
  }
  auto differs = parseText(kHead + cases[0].body);
  EXPECT_EQ(segmentsOf(*differs).size(), 1u);  // the second segment is not added
}

TEST(HlsMediaPlaylist, NumbersDiscontinuityRuns) {
  auto run = parseText(kHead +
                       "#EXT-X-MEDIA-SEQUENCE:20\n#EXT-X-DISCONTINUITY-SEQUENCE:3\n"
                       "#EXTINF:2,\ns1.ts\n#EXTINF:2,\ns2.ts\n#EXT-X-DISCONTINUITY\n"
                       "#EXTINF:2,\ns3.ts\n#EXTINF:2,\ns4.ts\n#EXT-X-DISCONTINUITY\n"
                       "#EXTINF:2,\ns5.ts\n");
  ASSERT_TRUE(run->parser->succeeded());
  const auto& s = segmentsOf(*run);
  ASSERT_EQ(s.size(), 5u);
  const int32_t run1[] = {0, 0, 1, 2, 1};
  const int32_t reverse[] = {-2, -1, -2, -1, 0};
  const int32_t disc[] = {3, 3, 4, 4, 5};
  const bool flag[] = {false, false, true, false, true};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i].sequence, static_cast<int32_t>(20 + i));
    EXPECT_EQ(s[i].runPosition, run1[i]) << i;
    EXPECT_EQ(s[i].reverseRunPosition, reverse[i]) << i;
    EXPECT_EQ(s[i].discontinuitySequence, disc[i]) << i;
    EXPECT_EQ(s[i].discontinuity, flag[i]) << i;
  }
  // Two discontinuities before one URI: the sequence rises by two, the mark is given once.
  auto twice = parseText(kHead +
                         "#EXT-X-DISCONTINUITY\n#EXTINF:2,\n#EXT-X-DISCONTINUITY\n"
                         "a.ts\n#EXTINF:2,\nb.ts\n");
  // EXT-X-DISCONTINUITY is a once-per-segment tag: the second in one segment is an error.
  EXPECT_TRUE(twice->log.has("Multiplicity constraints of tag exceeded."));
}

TEST(HlsMediaPlaylist, KeysAndDerivedIvs) {
  auto run = parseText(kHead +
                       "#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n"
                       "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXT-X-KEY:METHOD=NONE\n"
                       "#EXTINF:2,\nc.ts\n#EXTINF:2,\nd.ts\n");
  ASSERT_TRUE(run->parser->succeeded());
  const auto& s = segmentsOf(*run);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].key->method, HlsKeyMethod::Aes128);
  EXPECT_EQ(s[0].key->uri, "http://h.test/p/k.bin");
  EXPECT_EQ(s[0].key->iv, makeSequenceIv(7));
  EXPECT_EQ(s[1].key->iv, makeSequenceIv(8));
  EXPECT_EQ(s[0].key->lines, std::vector<std::string>{"#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\""});
  EXPECT_EQ(s[1].key->lines, s[0].key->lines);
  EXPECT_EQ(s[2].key->method, HlsKeyMethod::None);
  EXPECT_EQ(s[2].key, s[3].key);  // one shared record

  auto plain = parseText(kHead + "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n");
  const auto& p = segmentsOf(*plain);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].key->method, HlsKeyMethod::None);
  EXPECT_EQ(p[0].key, p[1].key);

  auto withIv =
      parseText(kHead +
                "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                "#EXTINF:2,\na.ts\n"
                "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                "#EXTINF:2,\nb.ts\n");
  const auto& w = segmentsOf(*withIv);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].key->iv,
            (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(*w[0].key, *w[1].key);
}

TEST(HlsMediaPlaylist, FragmentedSegmentsNeedAnInitSection) {
  auto missing = parseText(kHead + "#EXTINF:2,\nseg0.m4s\n");
  EXPECT_TRUE(
      missing->log.has("Found fMP4 segment without init section defined by EXT-X-MAP tag."));
  EXPECT_FALSE(missing->parser->succeeded());
  auto ts = parseText(kHead + "#EXTINF:2,\nseg0.ts\n");
  EXPECT_TRUE(ts->parser->succeeded());
  auto mapped = parseText(kHead +
                          "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@16\"\n#EXTINF:2,\nseg0.m4s\n"
                          "#EXT-X-MAP:URI=\"init2.mp4\"\n#EXTINF:2,\nseg1.m4s\n");
  ASSERT_TRUE(mapped->parser->succeeded());
  const auto& s = segmentsOf(*mapped);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].initSection->uri.resolved, "http://h.test/p/init.mp4");
  EXPECT_EQ(s[0].initSection->rangeLength, 720u);
  EXPECT_EQ(s[0].initSection->rangeStart, 16u);
  EXPECT_EQ(s[0].initSection->flags & kUriByteRange, kUriByteRange);
  EXPECT_EQ(s[1].initSection->uri.written, "init2.mp4");
  EXPECT_EQ(s[1].initSection->flags, 0u);
}

TEST(HlsMediaPlaylist, KeepsDurationsTimesAndModes) {
  auto run = parseText(
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
      "#EXT-X-PROGRAM-DATE-TIME:2026-12-17T07:21:51.086Z\n#EXTINF:10.001,\n  a.ts\n"
      "#EXTINF:9.5,\nb.ts\n#EXT-X-PLAYLIST-TYPE:EVENT\n");
  ASSERT_TRUE(run->parser->succeeded());
  const auto& s = segmentsOf(*run);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].durationMs, 10001);
  EXPECT_EQ(s[0].uri->uri.written, "  a.ts");  // the line as read
  EXPECT_EQ(s[1].startTime.raw(), s[0].startTime.raw() + 10001);
  EXPECT_TRUE(
      run->log.has("Duration in EXTINF tag exceeds value specified in EXT-X-TARGETDURATION."));
  EXPECT_TRUE(run->parser->isLive());
  EXPECT_EQ(run->parser->playlistMode(), PlaylistMode::Growing);
  EXPECT_EQ(run->parser->segmentList()->targetDurationMs, 10000);
  EXPECT_EQ(run->parser->segmentList()->version, 3);

  auto vod = parseText(kHead + "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2,\na.ts\n");
  EXPECT_FALSE(vod->parser->isLive());
  EXPECT_EQ(vod->parser->playlistMode(), PlaylistMode::Complete);
  auto live = parseText(kHead + "#EXTINF:2,\na.ts\n");
  EXPECT_TRUE(live->parser->isLive());
  EXPECT_EQ(live->parser->playlistMode(), PlaylistMode::Sliding);
  auto allowCache = parseText(kHead + "#EXT-X-ALLOW-CACHE:NO\n#EXTINF:2,\na.ts\n");
  EXPECT_TRUE(allowCache->parser->succeeded());
  EXPECT_TRUE(allowCache->log.messages.empty());
}

TEST(HlsMediaPlaylist, ADateTimeAfterTheExtInfDatesItsOwnSegment) {
  const std::string t0 = "2026-12-17T10:17:00.986+0000";
  const int64_t ms0 = EpochTime::fromDateText(t0).milliseconds();
  struct Case {
    std::string body;
    std::vector<int64_t> starts;  // -1: none
  };
  const Case cases[] = {
      // ffmpeg's order: EXTINF, then the date-time, then the URI.
      {"#EXTINF:2,\n#EXT-X-PROGRAM-DATE-TIME:" + t0 + "\na.ts\n#EXTINF:3,\nb.ts\n",
       {ms0, ms0 + 2000}},
      // The date-time before the EXTINF.
      {"#EXT-X-PROGRAM-DATE-TIME:" + t0 + "\n#EXTINF:2,\na.ts\n#EXTINF:3,\nb.ts\n",
       {ms0, ms0 + 2000}},
      // None for the segments before the first date-time; later ones run on from it.
      {"#EXTINF:2,\na.ts\n#EXTINF:2,\n#EXT-X-PROGRAM-DATE-TIME:" + t0 +
           "\nb.ts\n#EXTINF:2,\nc.ts\n",
       {-1, ms0, ms0 + 2000}},
  };
  for (const Case& c : cases) {
    auto run = parseText(kHead + c.body);
    ASSERT_TRUE(run->parser->succeeded()) << c.body;
    const auto& s = segmentsOf(*run);
    ASSERT_EQ(s.size(), c.starts.size());
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].startTime.isValid() ? s[i].startTime.milliseconds() : -1, c.starts[i])
          << c.body << " segment " << i;
    }
  }
}

TEST(HlsMediaPlaylist, VersionRulesOfDurationsAndMaps) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"#EXTM3U\n#EXT-X-VERSION:2\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.5,\na.ts\n", false},
      {"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.5,\na.ts\n", true},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9,\na.ts\n", true},
      {"#EXTM3U\n#EXT-X-VERSION:5\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"i.mp4\"\n"
       "#EXTINF:9,\na.m4s\n",
       false},
      {"#EXTM3U\n#EXT-X-VERSION:5\n#EXT-X-I-FRAMES-ONLY\n#EXT-X-TARGETDURATION:10\n"
       "#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:9,\na.m4s\n",
       true},
      {"#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-I-FRAMES-ONLY\n#EXT-X-TARGETDURATION:10\n"
       "#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:9,\na.m4s\n",
       false},
      {"#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"i.mp4\"\n"
       "#EXTINF:9,\na.m4s\n",
       true},
  };
  for (const Case& c : cases) {
    auto run = parseText(c.text);
    EXPECT_EQ(run->parser->succeeded(), c.ok) << c.text;
  }
  auto v5 = parseText(cases[3].text);
  EXPECT_TRUE(v5->log.has("Tag EXT-X-MAP is present but version(5) is wrong"));
}

}  // namespace
}  // namespace orbel::abr

namespace orbel::abr {
namespace {

// A 29 MB playlist of a million segments took 877 MB: a playlist may name kMaxPlaylistEntries
// entries, a longer one is refused whole, and reading it holds no more than the entries
// allowed (about 0.9 KB each; what a sanitizer adds to each byte included) besides its text.
TEST(HlsMediaPlaylist, APlaylistOfTooManyEntriesIsRefusedAndItsReadingStaysBounded) {
  auto playlist = [](int32_t segments) {
    std::string text = kHead;
    text.reserve(text.size() + size_t(segments) * 30);
    for (int32_t i = 0; i < segments; ++i) text += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
  };
  auto longest = parseText(playlist(kMaxPlaylistEntries));
  EXPECT_TRUE(longest->parser->succeeded());
  EXPECT_EQ(segmentsOf(*longest).size(), size_t(kMaxPlaylistEntries));
  longest.reset();

  const std::string million = playlist(1000000);
  ASSERT_TRUE(sentrava::platform::resetPeakResident());
  const long long before = sentrava::platform::residentBytes();
  auto refused = parseText(million);
  EXPECT_FALSE(refused->parser->succeeded());
  EXPECT_TRUE(refused->log.has("Playlist names more than 65536 entries."));
  const long long bound =
      sentrava::platform::kResidentPerHeldByte * (int64_t{kMaxPlaylistEntries} * 1024) + (16 << 20);
  EXPECT_LT(sentrava::platform::peakResidentBytes() - before, bound);
}

}  // namespace
}  // namespace orbel::abr
