#include "parsers/hls/TagTable.h"

#include <gtest/gtest.h>

#include "HlsTestSupport.h"
#include "parsers/hls/ParseDiagnostics.h"
#include "parsers/hls/TagScope.h"

namespace orbel::abr {
namespace {

using hlstest::parseText;

TEST(HlsTagTable, HoldsTheTwentyTwoTags) {
  TagTable table;
  buildTagTable(table);
  EXPECT_EQ(table.rows().size(), 22u);
  struct Row {
    const char* name;
    int32_t id;
    bool extension;
    int32_t multiplicity;
    int32_t mandatory;
  };
  const Row rows[] = {
      {"EXTM3U", 1, false, 1, 0},
      {"EXTINF", 2, false, 2, 0},
      {"EXT-X-BYTERANGE", 3, true, 2, 0},
      {"EXT-X-TARGETDURATION", 4, true, 1, 1},
      {"EXT-X-MEDIA-SEQUENCE", 5, true, 1, 0},
      {"EXT-X-KEY", 6, true, 3, 0},
      {"EXT-X-MAP", 22, true, 2, 0},
      {"EXT-X-PROGRAM-DATE-TIME", 7, true, 2, 0},
      {"EXT-X-DATERANGE", 8, true, 4, 0},
      {"EXT-X-ALLOW-CACHE", 9, true, 1, 0},
      {"EXT-X-PLAYLIST-TYPE", 10, true, 0, 0},
      {"EXT-X-STREAM-INF", 11, true, 2, 2},
      {"EXT-X-I-FRAME-STREAM-INF", 12, true, 4, 0},
      {"EXT-X-I-FRAMES-ONLY", 13, true, 1, 0},
      {"EXT-X-MEDIA", 14, true, 4, 0},
      {"EXT-X-ENDLIST", 15, true, 1, 0},
      {"EXT-X-DISCONTINUITY", 16, true, 2, 0},
      {"EXT-X-DISCONTINUITY-SEQUENCE", 17, true, 4, 0},
      {"EXT-X-VERSION", 18, true, 1, 0},
      {"EXT-X-SOURCE", 19, true, 1, 0},
      {"EXT-X-REMOTE", 20, true, 4, 0},
      {"EXT-X-START", 21, true, 1, 0},
  };
  for (const Row& row : rows) {
    const std::string line = std::string("#") + row.name + ":1";
    const TagDefinition& d = table.find(TextSpan(line));
    EXPECT_EQ(static_cast<int32_t>(d.id), row.id) << row.name;
    EXPECT_EQ(d.isExtension, row.extension) << row.name;
    EXPECT_EQ(static_cast<int32_t>(d.multiplicity), row.multiplicity) << row.name;
    EXPECT_EQ(static_cast<int32_t>(d.mandatory), row.mandatory) << row.name;
  }
}

TEST(HlsTagTable, FindsRowsByTheNameBeforeTheColon) {
  TagTable table;
  buildTagTable(table);
  EXPECT_EQ(table.find(TextSpan(std::string_view(" \t#EXTINF:10,"))).id, TagId::ExtInf);
  EXPECT_EQ(table.find(TextSpan(std::string_view("#EXT-X-ENDLIST"))).id, TagId::EndList);
  const TagDefinition& unknown = table.find(TextSpan(std::string_view("#EXT-X-NEW:1")));
  EXPECT_EQ(&unknown, &table.fallback());
  EXPECT_EQ(unknown.id, TagId::Unrecognised);
  EXPECT_EQ(unknown.multiplicity, Multiplicity::Unlimited);
  EXPECT_EQ(table.rows().size(), 22u);  // nothing inserted
  EXPECT_EQ(table.find(TextSpan(std::string_view("#EXTINFO:1"))).id, TagId::Unrecognised);
}

TEST(HlsTagTable, TagLineTakesTheValueAfterTheFirstColon) {
  TagTable table;
  buildTagTable(table);
  ParseDiagnostics report;
  TagScope segment(2, table, report, false);
  const TagLine a(TextSpan(std::string_view("#EXT-X-KEY:METHOD=AES-128,URI=\"http://k\"")), table,
                  segment, 1, report);
  EXPECT_EQ(a.value.toString(), "METHOD=AES-128,URI=\"http://k\"");
  EXPECT_TRUE(segment.isArmed());  // EXT-X-KEY opens the segment scope
  const TagLine b(TextSpan(std::string_view("#EXT-X-ENDLIST")), table, segment, 2, report);
  EXPECT_TRUE(b.value.empty());
}

TEST(HlsTagTable, CountsMultiplicityPerScope) {
  // Two target durations in the header: an error at the second.
  auto twice = parseText("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-TARGETDURATION:2\n");
  const auto* m = twice->log.find("Multiplicity constraints of tag exceeded.");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->line, 3);
  // A second one inside an open segment scope is counted at level 2: nothing reported.
  auto inSegment =
      parseText("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n#EXT-X-TARGETDURATION:2\na.ts\n");
  EXPECT_FALSE(inSegment->log.has("Multiplicity constraints of tag exceeded."));
  EXPECT_TRUE(inSegment->parser->succeeded());
  // Keys: any number; two EXTINF before one URI: an error.
  auto keys = parseText(
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=NONE\n#EXT-X-KEY:METHOD=NONE\n"
      "#EXTINF:2,\na.ts\n");
  EXPECT_TRUE(keys->parser->succeeded());
  auto extinf = parseText("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n#EXTINF:2,\na.ts\n");
  EXPECT_FALSE(extinf->parser->succeeded());
  EXPECT_TRUE(extinf->log.has("Multiplicity constraints of tag exceeded."));
  // Unknown tags use the fallback row, which never reports.
  auto unknown = parseText(
      "#EXTM3U\n#EXT-X-A:1\n#EXT-X-A:1\n#EXT-X-TARGETDURATION:2\n"
      "#EXTINF:2,\na.ts\n");
  EXPECT_TRUE(unknown->parser->succeeded());
}

TEST(HlsTagTable, ClosingAScopeChecksMandatoryTagsAndResetsCounters) {
  TagTable table;
  buildTagTable(table);
  ParseDiagnostics report;
  hlstest::MessageLog log;
  report.listener = &log;
  TagScope playlist(1, table, report, true);
  playlist.close(PlaylistKind::Master);  // EXT-X-TARGETDURATION is only for media playlists
  EXPECT_FALSE(report.errorSeen);
  EXPECT_FALSE(playlist.isArmed());
  playlist.close(PlaylistKind::Media);  // not armed: nothing
  EXPECT_FALSE(report.errorSeen);
  playlist.arm();
  playlist.close(PlaylistKind::Media);
  EXPECT_TRUE(log.has("Mandatory tag EXT-X-TARGETDURATION is not present in M3u8 document."));

  TagDefinition& inf = table.rows().at("EXTINF");
  TagScope segment(2, table, report, false);
  const TagLine line(TextSpan(std::string_view("#EXTINF:1,")), table, segment, 1, report);
  EXPECT_EQ(inf.occurrences[2], 1u);
  segment.close(PlaylistKind::Media);
  EXPECT_EQ(inf.occurrences[2], 0u);
  EXPECT_EQ(inf.occurrences[1], 1u);
  EXPECT_EQ(inf.occurrences[0], 1u);  // the whole life is never reset
}

}  // namespace
}  // namespace orbel::abr
