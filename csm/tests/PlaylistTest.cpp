// The HLS playlist model, reader and writer: builders, accessors, the reader's rules, the
// writer's attribute order, and ffmpeg-made playlists read, written and read again.

#include "HlsFixtures.h"
#include "TestServer.h"

#include "common/TspAllocationProbe.h"
#include "csm/Memory.h"
#include "csm/Playlist.h"
#include "csm/PlaylistText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Tag = csm_hls_tag;

struct PlaylistHolder {
  csm_playlist* p = nullptr;
  PlaylistHolder() { csm_playlist_create(&p); }
  ~PlaylistHolder() { csm_playlist_free(p); }
  int parse(const std::string& text) { return csm_playlist_parse(p, text.data(), text.size()); }
  std::string write(int first = 0) const {
    csm_playlist_text* t = nullptr;
    if (csm_playlist_write_from(p, &t, first) != 0) return "<failed>";
    std::string out(t->text, t->length);
    csm_playlist_text_free(t);
    return out;
  }
  const csm_playlist_entry& at(int i) const { return p->entries[i]; }
};

// The lines of a text without its empty lines.
int lineCount(const std::string& text) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += !line.empty() && line != "\r";
  return n;
}

}  // namespace

TEST(PlaylistModel, MasterBuiltFromRecordsHoldsTheEntriesInOrder) {
  PlaylistHolder h;
  csm_hls_master_header header{1, 4, CSM_HEADER_EXTM3U | CSM_HEADER_VERSION};
  ASSERT_EQ(0, csm_playlist_add_master_header(h.p, &header));
  csm_hls_media audio{};
  audio.type = csm_hls_media_type::kAudio;
  audio.group_id = const_cast<char*>("aud");
  audio.name = const_cast<char*>("English");
  audio.uri = const_cast<char*>("en.m3u8");
  ASSERT_EQ(0, csm_playlist_add_media(h.p, &audio));
  audio.name = const_cast<char*>("French");
  ASSERT_EQ(0, csm_playlist_add_media(h.p, &audio));
  csm_group_list* groups = nullptr;
  ASSERT_EQ(0, csm_group_list_create(&groups, 1));
  ASSERT_EQ(0, csm_playlist_get_group_ids(h.p, groups));
  EXPECT_STREQ("aud", groups->ids[0]);
  csm_hls_variant v{};
  v.inf.bandwidth = 1500000;
  v.inf.audio = const_cast<char*>("aud");
  v.inf.video = const_cast<char*>("not-a-group");  // dropped: not in the list
  v.uri = const_cast<char*>("v.m3u8");
  ASSERT_EQ(0, csm_playlist_add_variant(h.p, &v, groups));
  csm_group_list_free(groups);

  const Tag order[] = {Tag::kExtM3u, Tag::kVersion,   Tag::kMedia,
                       Tag::kMedia,  Tag::kStreamInf, Tag::kUri};
  ASSERT_EQ(6, h.p->count);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(order[i], h.at(i).tag) << i;
  EXPECT_STREQ("aud", h.at(4).variant.audio);
  EXPECT_EQ(nullptr, h.at(4).variant.video);
  EXPECT_EQ(1, csm_playlist_is_master(h.p));
  EXPECT_EQ(CSM_PLAYLIST_FIRST_CAPACITY, h.p->capacity);
  EXPECT_EQ(
      "#EXTM3U\n#EXT-X-VERSION:4\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"en.m3u8\",GROUP-ID=\"aud\",NAME=\"English\",AUTOSELECT=NO,"
      "DEFAULT=NO\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"en.m3u8\",GROUP-ID=\"aud\",NAME=\"French\",AUTOSELECT=NO,"
      "DEFAULT=NO\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1500000,PROGRAM-ID=0,AUDIO=\"aud\"\nv.m3u8\n",
      h.write());
}

TEST(PlaylistModel, VersionStartAndKbpsLookups) {
  PlaylistHolder h;
  ASSERT_EQ(0, h.parse("#EXTM3U\n#EXT-X-VERSION:3\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=1500999\na.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=1501000\nb.m3u8\n"));
  ASSERT_EQ(0, csm_playlist_ensure_version(h.p, 2));
  EXPECT_EQ(3, h.at(1).number);
  const char* uri = nullptr;
  ASSERT_EQ(0, csm_playlist_find_variant_uri_kbps(h.p, 1500, &uri));
  EXPECT_STREQ("a.m3u8", uri);
  ASSERT_EQ(0, csm_playlist_find_variant_uri_kbps(h.p, 1501, &uri));
  EXPECT_STREQ("b.m3u8", uri);
  EXPECT_EQ(1, csm_playlist_find_variant_uri(h.p, 1500000, &uri));

  PlaylistHolder bare;
  ASSERT_EQ(0, bare.parse("#EXTM3U\n#EXTINF:10,\ns.ts\n"));
  ASSERT_EQ(0, csm_playlist_ensure_version(bare.p, 2));
  EXPECT_EQ(Tag::kVersion, bare.at(1).tag);
  EXPECT_EQ(2, bare.at(1).number);
  ASSERT_EQ(0, csm_playlist_set_start(bare.p, 1500));
  EXPECT_EQ(Tag::kStart, bare.at(1).tag);
  EXPECT_EQ("#EXTM3U\n#EXT-X-START:TIME-OFFSET=1.5\n#EXT-X-VERSION:2\n#EXTINF:10,\ns.ts\n",
            bare.write());
}

TEST(PlaylistModel, SegmentsCarryTheKeyInForceAndTheirOwnTags) {
  PlaylistHolder h;
  ASSERT_EQ(0, h.parse("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x0102\n"
                       "#EXTINF:10,\n#EXT-X-BYTERANGE:100@0\na.ts\n"
                       "#EXT-X-DISCONTINUITY\n#EXTINF:9.5,Intro\nb.ts\n"
                       "#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00Z\n#EXTINF:0.25,\nc.ts\n"));
  csm_hls_segment s{};
  ASSERT_EQ(0, csm_playlist_get_segment(h.p, 2, &s));
  EXPECT_STREQ("c.ts", s.uri);
  EXPECT_EQ(CSM_SEGMENT_URI | CSM_SEGMENT_KEY | CSM_SEGMENT_EXTINF | CSM_SEGMENT_DATE_TIME,
            s.flags);
  EXPECT_STREQ("k.bin", s.key.uri);
  EXPECT_STREQ("0102", s.key.iv);
  ASSERT_EQ(0, csm_playlist_get_segment(h.p, 1, &s));
  EXPECT_EQ(CSM_SEGMENT_URI | CSM_SEGMENT_KEY | CSM_SEGMENT_EXTINF | CSM_SEGMENT_DISCONTINUITY,
            s.flags);
  EXPECT_STREQ("Intro", s.title);
  EXPECT_EQ(1, csm_playlist_get_segment(h.p, 3, &s));
  csm_hls_segment_clear(&s);
  uint64_t total = 0, end = 0;
  csm_playlist_total_duration_ms(h.p, &total);
  csm_playlist_byterange_end(h.p, &end);
  EXPECT_EQ(19750u, total);
  EXPECT_EQ(100u, end);
}

TEST(PlaylistModel, DurationTextsAndRecords) {
  struct Case {
    const char* text;
    uint64_t ms;
  } cases[] = {{"10", 10000},       {"10.5", 10500}, {"6.006", 6006},
               {"10.12345", 10123}, {nullptr, 0},    {"99999999999999999999999", UINT64_MAX}};
  for (const Case& c : cases)
    EXPECT_EQ(c.ms, csm_parse_duration_ms(c.text)) << (c.text ? c.text : "null");
  csm_hls_segment* s = nullptr;
  ASSERT_EQ(0, csm_hls_segment_create(&s));
  csm_hls_segment_set_duration_ms(s, 6006);
  EXPECT_STREQ("6.006", s->duration);
  csm_hls_segment_set_duration_ms(s, 1050);
  EXPECT_STREQ("1.050", s->duration);
  csm_hls_segment_set_program_date_time(s, 86400 * 365);
  EXPECT_STREQ("1971-01-01T00:00:00Z", s->date_time);
  csm_hls_segment_set_uri(s, "x.ts");
  csm_hls_segment_set_key(s, "k", "00ff", nullptr, nullptr, csm_hls_key_method::kAes128);
  PlaylistHolder h;
  ASSERT_EQ(0, csm_playlist_add_segment(h.p, s));
  EXPECT_EQ(
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x00ff\n#EXT-X-PROGRAM-DATE-TIME:1971-01-01T00:00:"
      "00Z\n"
      "#EXTINF:1.050,\nx.ts\n",
      h.write());
  csm_hls_segment_free(s);
  csm_hls_header hd{};
  EXPECT_EQ(0, csm_hls_header_set(&hd, csm_hls_header_field::kStartMs, 2050));
  EXPECT_EQ(2, hd.start.seconds);
  EXPECT_EQ(50, hd.start.milliseconds);
  EXPECT_EQ(1, csm_hls_header_set(&hd, static_cast<csm_hls_header_field>(8), 1));
}

TEST(PlaylistReader, LinesTagsAndFailures) {
  struct Case {
    const char* text;
    int result;
    int entries;
  } cases[] = {
      {"#EXTM3U\n\n\r\nseg.ts\n", 0, 2},
      {"#EXT-X-VERSION:3\n#EXTM3U\n", 1, 0},
      {"", 1, 0},
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=MOVIE,GROUP-ID=\"a\"\nafter\n", 1, 2},
      {"#EXTM3U\n#EXT-X-ALLOW-CACHE:MAYBE\n", 1, 2},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CLOSED-CAPTIONS=NO\nx\n", 1, 2},
      // A key whose URI was read is accepted even when a later attribute fails.
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=bad\nx\n", 0, 3},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n", 1, 2},
  };
  for (const Case& c : cases) {
    PlaylistHolder h;
    EXPECT_EQ(c.result, h.parse(c.text)) << c.text;
    EXPECT_EQ(c.entries, h.p->count) << c.text;
  }
}

// The reader's own line rules (the engine's parser takes the other choice of each): the text
// ends at its first NUL, and a byte-order mark stays in the first line, which then fails the
// "#EXTM3U" check.
TEST(PlaylistReader, ANulEndsTheTextAndAByteOrderMarkFailsTheFirstLine) {
  using namespace std::string_literals;
  PlaylistHolder nul;
  EXPECT_EQ(0, nul.parse("#EXTM3U\na.ts\0b.ts\n"s));
  ASSERT_EQ(2, nul.p->count);
  EXPECT_STREQ("a.ts", nul.at(1).text);
  PlaylistHolder mark;
  EXPECT_EQ(1, mark.parse("\xEF\xBB\xBF#EXTM3U\na.ts\n"));
  EXPECT_EQ(0, mark.p->count);
}

TEST(PlaylistReader, AttributesAndValueTypes) {
  PlaylistHolder h;
  ASSERT_EQ(
      0,
      h.parse(
          "#EXTM3U\n"
          "#EXTINF:10.0,\n"
          "#EXTINF:9.5,  Intro\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401f,mp4a.40.2\",RESOLUTION=640x360,"
          "CLOSED-CAPTIONS=NONE\n"
          "#EXT-X-MEDIA:TYPE=SUBTITLES,X-ODD=\"a,b=c\",GROUP-ID=\"subs\",SUBFORMAT=SMPTETT,"
          "INSTREAM-ID=\"CC3\",FORCED=YES\n"
          "#EXT-X-BYTERANGE:500\n"
          "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"825@0\"\n"
          "#EXT-X-START:TIME-OFFSET=1.5,PRECISE=YES\n"
          "#EXT-X-START:TIME-OFFSET=-0.25\n"
          "#EXT-X-UNKNOWN-TAG:1\n"
          "#EXT-X-DISCONTINUITY-SEQUENCE:7\n"));
  EXPECT_STREQ("10.0", h.at(1).inf.duration);
  EXPECT_EQ(nullptr, h.at(1).inf.title);
  EXPECT_STREQ("Intro", h.at(2).inf.title);
  EXPECT_STREQ("avc1.4d401f,mp4a.40.2", h.at(3).variant.codecs);
  EXPECT_EQ(640, h.at(3).variant.width);
  EXPECT_EQ(360, h.at(3).variant.height);
  EXPECT_EQ(-1, h.at(3).variant.program_id);
  EXPECT_STREQ("NONE", h.at(3).variant.closed_captions);
  // The unknown attribute's quoted value holds a comma and an "=": skipped whole.
  EXPECT_STREQ("subs", h.at(4).media.group_id);
  EXPECT_EQ(csm_hls_subtitle_format::kSmpteTt, h.at(4).media.subtitle_format);
  EXPECT_EQ(3, h.at(4).media.instream_id);
  EXPECT_EQ(1, h.at(4).media.forced);
  EXPECT_EQ(500u, h.at(5).range.length);
  EXPECT_EQ(CSM_HLS_NO_OFFSET, h.at(5).range.offset);
  EXPECT_STREQ("\"init.mp4\"", h.at(6).map.uri);
  EXPECT_EQ(825u, h.at(6).map.length);
  EXPECT_EQ(0u, h.at(6).map.offset);
  EXPECT_EQ(1, h.at(7).start.seconds);
  EXPECT_EQ(500, h.at(7).start.milliseconds);
  EXPECT_EQ(0, h.at(8).start.seconds);
  EXPECT_EQ(-250, h.at(8).start.milliseconds);
  EXPECT_EQ(Tag::kComment, h.at(9).tag);
  EXPECT_STREQ("EXT-X-UNKNOWN-TAG:1", h.at(9).text);
  EXPECT_EQ(Tag::kDiscontinuitySequence, h.at(10).tag);
  EXPECT_EQ(7, h.at(10).number);
}

TEST(PlaylistWriter, AttributeOrderQuotingAndKeyModes) {
  PlaylistHolder h;
  ASSERT_EQ(0,
            h.parse("#EXTM3U\n"
                    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES,AUTOSELECT=NO,NAME=\"n\"\n"
                    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES,AUTOSELECT=YES\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=5,CLOSED-CAPTIONS=\"cc\"\nv.m3u8\n"
                    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9,URI=\"i.m3u8\",VIDEO=\"v\"\n"
                    "#EXT-X-BYTERANGE:10\n"
                    "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=25\n"
                    "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"f\"\n"
                    "#EXT-X-START:TIME-OFFSET=1.05\n"));
  std::string expected =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"n\",DEFAULT=YES\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",AUTOSELECT=YES,DEFAULT=YES\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5,CLOSED-CAPTIONS=\"cc\"\nv.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8\",BANDWIDTH=9,VIDEO=\"v\"\n"
      "#EXT-X-BYTERANGE:10\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=25\n";
  std::string key = "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"f\"\n";
  std::string start = "#EXT-X-START:TIME-OFFSET=1.05\n";
  EXPECT_EQ(expected + key + start, h.write());
  ASSERT_EQ(Tag::kKey, h.at(8).tag);
  h.p->entries[8].key.marked = 1;
  csm_playlist_set_key_mode(h.p, 0, nullptr);
  EXPECT_EQ(expected + start, h.write());
  csm_playlist_set_key_mode(h.p, 2, "g");
  EXPECT_EQ(expected + start, h.write());
  csm_playlist_set_key_mode(h.p, 2, "f");
  EXPECT_EQ(expected + key + start, h.write());
  EXPECT_EQ("", h.write(h.p->count));
}

// The scale of a fraction was lost: "1.5" came back as "1.05". Milliseconds now.
TEST(PlaylistWriter, StartOffsetsKeepTheirScale) {
  for (const char* offset : {"1.5", "1.05", "1.005", "10.125", "-2.5", "-0.5", "3.0"}) {
    PlaylistHolder h;
    std::string line = std::string("#EXT-X-START:TIME-OFFSET=") + offset + "\n";
    ASSERT_EQ(0, h.parse("#EXTM3U\n" + line));
    EXPECT_EQ("#EXTM3U\n" + line, h.write()) << offset;
  }
}

// ffmpeg writes master, media, byte-range, fragmented-MP4 and AES-128 playlists; each reads,
// writes and reads again to the same model, with one entry per non-empty line.
TEST(PlaylistRoundTrip, FfmpegPlaylistsAreStable) {
  const std::string& dir = csmtest::hlsFolder();
  struct Expect {
    const char* file;
    Tag must_have;
  } files[] = {{"master.m3u8", Tag::kMedia},
               {"out_0.m3u8", Tag::kEndList},
               {"range.m3u8", Tag::kByteRange},
               {"fmp4.m3u8", Tag::kMap},
               {"aes.m3u8", Tag::kKey}};
  for (const Expect& f : files) {
    std::string text = csmtest::readFile(dir + "/" + f.file);
    ASSERT_FALSE(text.empty()) << f.file;
    PlaylistHolder first;
    ASSERT_EQ(0, first.parse(text)) << f.file;
    EXPECT_EQ(lineCount(text), first.p->count) << f.file;
    bool found = false;
    for (int i = 0; i < first.p->count; ++i) found = found || first.at(i).tag == f.must_have;
    EXPECT_TRUE(found) << f.file;
    std::string written = first.write();
    PlaylistHolder second;
    ASSERT_EQ(0, second.parse(written)) << f.file;
    EXPECT_EQ(first.p->count, second.p->count) << f.file;
    EXPECT_EQ(written, second.write()) << f.file;
    if (f.must_have == Tag::kMap) {
      // The init section's range survives (RFC 8216 quotes it; it is read either way).
      EXPECT_NE(std::string::npos, written.find("BYTERANGE=")) << written;
    }
    if (f.must_have == Tag::kKey) {
      EXPECT_NE(std::string::npos, written.find("IV=0x00112233445566778899aabbccddeeff"))
          << written;
    }
  }
}

// Builders grew the entry array without looking at the allocation. Every builder now fails
// with 1 when memory runs out at any step, leaving the playlist as it was.
TEST(PlaylistModel, BuildersFailWholeWhenMemoryRunsOut) {
  csm_hls_segment segment{};
  segment.flags = CSM_SEGMENT_URI | CSM_SEGMENT_EXTINF | CSM_SEGMENT_KEY | CSM_SEGMENT_BYTERANGE |
                  CSM_SEGMENT_DATE_TIME | CSM_SEGMENT_DISCONTINUITY;
  segment.uri = const_cast<char*>("s.ts");
  segment.duration = const_cast<char*>("4.000");
  segment.title = const_cast<char*>("t");
  segment.date_time = const_cast<char*>("2020-01-01T00:00:00Z");
  segment.key.method = csm_hls_key_method::kAes128;
  segment.key.uri = const_cast<char*>("k");
  segment.range_length = 10;
  csm_hls_variant variant{};
  variant.inf.codecs = const_cast<char*>("avc1");
  variant.uri = const_cast<char*>("v.m3u8");
  csm_hls_media media{};
  media.group_id = const_cast<char*>("g");
  media.name = const_cast<char*>("n");
  int failures = 0;
  for (long allowed = 0; allowed < 16; ++allowed) {
    PlaylistHolder h;
    std::string before = h.write();
    auto probe = std::make_unique<TspAllocationProbe>(allowed);
    int results[] = {csm_playlist_add_segment(h.p, &segment),
                     csm_playlist_add_variant(h.p, &variant, nullptr),
                     csm_playlist_add_media(h.p, &media), csm_playlist_add_comment(h.p, "c", 0),
                     csm_playlist_set_start(h.p, 1500)};
    probe.reset();
    for (int r : results) {
      EXPECT_TRUE(r == 0 || r == 1);
      failures += r;
    }
    // What went in went in whole: the text reads back to the same entries.
    std::string text = h.write();
    int expected = (results[0] == 0 ? 6 : 0) + (results[1] == 0 ? 2 : 0) + (results[2] == 0) +
                   (results[3] == 0) + (results[4] == 0);
    EXPECT_EQ(expected, h.p->count) << allowed;
    if (allowed == 0) {
      EXPECT_EQ(before, text);
    }
  }
  EXPECT_GT(failures, 0);
}
