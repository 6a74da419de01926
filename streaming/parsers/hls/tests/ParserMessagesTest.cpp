// Every message of the parser, its handlers and its builders: a minimal playlist for each,
// the sink it goes to, and whether it stops the reading (a probe tag on the last line shows
// whether that line was read).

#include <gtest/gtest.h>

#include "HlsTestSupport.h"

namespace orbel::abr {
namespace {

using hlstest::parseText;
using S = DiagnosticSink;

struct MessageCase {
  const char* playlist;  // the probe line is appended
  const char* message;
  S sink;
  bool stops;
};

#define M3U "#EXTM3U\n"
#define V6 "#EXTM3U\n#EXT-X-VERSION:6\n"
#define TD "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
#define PDT "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n"
#define DR "#EXT-X-DATERANGE:"
#define T0 "\"2026-01-01T00:00:00Z\""
#define T1 "\"2026-01-01T00:00:10Z\""

const MessageCase kCases[] = {
    // The parser's own lines.
    {M3U "  \n", "Blank line with whitespace.", S::Ignored, false},
    {M3U " # note\n", "Comment with leading whitespace.", S::Ignored, false},
    {"#EXT-X-VERSION:3\n" M3U,
     "Extension tag found, but EXTM3U not specified. Tag will be ignored.", S::Warning, false},
    {TD DR "ID=\"a\",START-DATE=" T0 "\n#EXTINF:2,\na.ts\n",
     "If a playlist contains an EXT-X-DATERANGE tag, it MUST also contain at least one "
     "EXT-X-PROGRAM-DATE-TIME tag.",
     S::Error, false},
    {TD PDT DR "ID=\"a\",CLASS=\"c\",START-DATE=" T0 ",END-ON-NEXT=YES\n" DR
               "ID=\"b\",CLASS=\"c\",START-DATE=" T1 "\n" DR "ID=\"d\",CLASS=\"c\",START-DATE="
               "\"2026-01-01T00:00:20Z\"\n#EXTINF:2,\na.ts\n",
     "If a DATERANGE tag contains END-ON-NEXT=YES, other date ranges with the same CLASS attribute "
     "must not overlap.",
     S::Error, false},
    // The builder and the scopes.
    {M3U "a.ts\n", "Found URI but no associated EXTINF or EXT-X-STREAM-INF tag.", S::Error, true},
    {TD "#EXTINF:2,\na.m4s\n", "Found fMP4 segment without init section defined by EXT-X-MAP tag.",
     S::Error, true},
    {M3U "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:2,\n",
     "Playlist contains a mix of representation data and media source data.", S::Error, true},
    {M3U, "Playlist contains neither representation data nor media source data.", S::Error, false},
    {M3U "#EXTINF:2,\na.ts\n",
     "Mandatory tag EXT-X-TARGETDURATION is not present in M3u8 document.", S::Error, false},
    {M3U "#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\n",
     "Multiplicity constraints of tag exceeded.", S::Error, true},
    {TD "#EXTINF:2,\n#EXT-X-BYTERANGE:5\na.ts\n",
     "EXT-X-BYTERANGE with no offset can not be first BYTERANGE tag.", S::Error, true},
    // Structure tags.
    {"# first\n" M3U, "Found tag EXTM3U, but tag expected at beginning of file.", S::Ignored,
     false},
    {M3U "#EXT-X-VERSION:0\n", "Version number value is invalid in EXT-X-VERSION tag.", S::Error,
     true},
    {M3U "#EXT-X-VERSION:7\n",
     "Version number in EXT-X-VERSION is greater than maximum supported version.  Some features "
     "may not be supported.",
     S::Ignored, false},
    {M3U "#EXT-X-VERSION:abc\n",
     "Couldn't parse version number from EXT-X-VERSION tag. Will assume version 6", S::Ignored,
     false},
    {M3U "#EXT-X-NEW-TAG:1\n",
     "Found an unrecognised tag.  Tag will be ignored as per M3U8 specification.", S::Warning,
     false},
    // Media playlist tags.
    {M3U "#EXT-X-TARGETDURATION:two\n", "Could not parse value from EXT-X-TARGETDURATION.",
     S::Error, true},
    {M3U "#EXT-X-TARGETDURATION:2147484\n", "Could not parse value from EXT-X-TARGETDURATION.",
     S::Error, true},
    {M3U "#EXT-X-TARGETDURATION:-1\n", "Parameter for EXT-X-TARGETDURATION is negative.", S::Error,
     true},
    {M3U "#EXT-X-MEDIA-SEQUENCE:1.5\n", "EXT-X-MEDIA-SEQUENCE tag value could not be interpreted.",
     S::Error, true},
    {M3U "#EXT-X-DISCONTINUITY-SEQUENCE:x\n",
     "EXT-X-DISCONTINUITY-SEQUENCE tag value could not be interpreted.", S::Error, true},
    {M3U "#EXT-X-PLAYLIST-TYPE:VOD \n",
     "Expected EXT-X-PLAYLIST-TYPE value to be either EVENT or VOD.  Event type is marked as "
     "'VOD '.",
     S::Error, true},
    // Media segment tags.
    {TD "#EXTINF:\n", "EXTINF tag must have a minimum of 1 comma-separated parameter values.",
     S::Error, true},
    {TD "#EXTINF:9.5,\n", "Duration in EXTINF tag is invalid.", S::Error, true},
    {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:2,\n",
     "Duration in EXTINF tag exceeds value specified in EXT-X-TARGETDURATION.", S::Ignored, false},
    {TD "#EXT-X-BYTERANGE:1@2@3\n", "Error parsing EXT-X-BYTERANGE parameters.", S::Error, true},
    {TD "#EXT-X-PROGRAM-DATE-TIME:yesterday\n",
     "EXT-X-PROGRAM-DATE-TIME value doesn't have the proper format yesterday.", S::Error, true},
    {TD "#EXT-X-KEY:,METHOD=NONE\n", "METHOD missing from EXT-X-KEY parameter list.", S::Error,
     true},
    {TD "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x000102030405060708090a0b0c0d0e0g\n",
     "Error parsing IV from EXT-X-KEY tag.", S::Error, true},
    {TD "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=000102030405060708090a0b0c0d0e0f\n",
     "Non-conformant IV parameter whilst parsing EXT-X-KEY tag.", S::Ignored, false},
    {TD "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=identity\n",
     "EXT-X-KEY parameter KEYFORMAT should be quoted string, but contained no quotation.",
     S::Ignored, false},
    {TD "#EXT-X-KEY:METHOD=SAMPLE-AES\n",
     "Missing required URI parameter for tag EXT-X-KEY for method AES-128.", S::Error, true},
    {TD "#EXT-X-KEY:METHOD=AES-128,URI=k\n",
     "EXT-X-KEY parameter URI should be quoted string, but contained no quotation.", S::Ignored,
     false},
    {TD "#EXT-X-KEY:METHOD=NONE,URI=\"k\"\n",
     "Expected no additional parameters for METHOD NONE in EXT-X-KEY parameter list.  Extra "
     "parameters will be ignored",
     S::Ignored, false},
    {TD "#EXT-X-KEY:METHOD=NONE,URI=\"k\"\n", "Extra parameter URI will be ignored.", S::Ignored,
     false},
    {TD "#EXT-X-KEY:METHOD=none\n", "METHOD contains unrecognised value for tag EXT-X-KEY.",
     S::Error, true},
    {TD "#EXT-X-MAP:URI=\"i.mp4\"\n", "Tag EXT-X-MAP is present but version(1) is wrong", S::Error,
     true},
    {V6 "#EXT-X-MAP:BYTERANGE=\"5@0\"\n", "Missing required URI parameter for tag EXT-X-MAP",
     S::Error, true},
    {V6 "#EXT-X-MAP:URI=\"\"\n",
     "EXT-X-MAP parameter URI should be quoted string, but contained no quotation.", S::Ignored,
     false},
    // Date ranges.
    {TD PDT DR "START-DATE=" T0 "\n", "There is no ID in the EXT-X-DATERANGE tag.", S::Error, true},
    {TD PDT DR "ID=\"a\"\n", "There is no START-DATE in the EXT-X-DATERANGE tag.", S::Error, true},
    {TD PDT DR "ID=\"a\",START-DATE=\"monday\"\n",
     "START-DATE attribute value is in incorrect format.", S::Error, true},
    {TD PDT DR "ID=\"a\",START-DATE=" T0 ",END-DATE=\"later\"\n",
     "END-DATE attribute value is in incorrect format.", S::Error, true},
    {TD PDT DR "ID=\"a\",START-DATE=" T1 ",END-DATE=" T0 "\n",
     "The value ot END-DATE attribute must be equal to or later than the value of the START-DATE "
     "attribute.",
     S::Error, true},
    {TD PDT DR "ID=\"a\",START-DATE=" T0 ",END-DATE=" T1 ",DURATION=9.5\n",
     "the value of the END-DATE attribute MUST be equal to the value of the START-DATE attribute "
     "plus the value of the DURATION attribute.",
     S::Error, true},
    {TD PDT DR "ID=\"a\",START-DATE=" T0 ",END-ON-NEXT=YES\n",
     "There is an END-ON-NEXT attribute in the EXT-X-DATERANGE tag, but no CLASS attribute.",
     S::Error, true},
    {TD PDT DR "ID=\"a\",CLASS=\"c\",START-DATE=" T0 ",END-DATE=" T1 ",END-ON-NEXT=YES\n",
     "An EXT-X-DATERANGE tag with an END-ON-NEXT=YES attribute MUST NOT contain END-DATE "
     "attribute.",
     S::Error, true},
    {TD PDT DR "ID=\"a\",CLASS=\"c\",START-DATE=" T0 ",DURATION=10,END-ON-NEXT=YES\n",
     "An EXT-X-DATERANGE tag with an END-ON-NEXT=YES attribute MUST NOT contain DURATION "
     "attribute.",
     S::Error, true},
    {TD PDT DR "ID=\"a\",CLASS=\"c\",START-DATE=" T0 ",END-ON-NEXT=NO\n",
     "There is an END-ON-NEXT attribute in the EXT-X-DATERANGE tag, but the value is not YES.",
     S::Error, true},
    // Master playlist tags.
    {M3U "#EXT-X-STREAM-INF:BANDWIDTH=1,,X=2\n", "Error parsing EXT-X-STREAM-INF parameters.",
     S::Error, true},
    {M3U "#EXT-X-STREAM-INF:CODECS=\"avc1.4d401e\"\n",
     "BANDWIDTH missing from EXT-X-STREAM-INF parameter list.", S::Error, true},
    {M3U "#EXT-X-STREAM-INF:BANDWIDTH=1e6\n",
     "Expected integer BANDWIDTH parameter in EXT-X-STREAM-INF.", S::Error, true},
    {M3U "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1920X1080\n",
     "RESOLUTION parameter could not be parsed in EXT-X-STREAM-INF parameter list.", S::Ignored,
     false},
    {M3U "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=0x720\n",
     "RESOLUTION parameter must contain positive integer values only.", S::Ignored, false},
    {M3U "#EXT-X-I-FRAME-STREAM-INF:URI\n", "Error parsing EXT-X-I-FRAME-STREAM-INF parameters.",
     S::Error, true},
    {M3U "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1\n",
     "URI missing from EXT-X-I-FRAME-STREAM-INF parameter list.", S::Error, true},
    {M3U "#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8\"\n",
     "BANDWIDTH missing from EXT-X-I-FRAME-STREAM-INF parameter list.", S::Error, true},
    {M3U "#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8\",BANDWIDTH=x\n",
     "Expected integer BANDWIDTH parameter in EXT-X-I-FRAME-STREAM-INF.", S::Error, true},
    {M3U "#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8\",BANDWIDTH=1,RESOLUTION=1x\n",
     "RESOLUTION parameter could not be parsed in EXT-X-I-FRAME-STREAM-INF parameter list.",
     S::Ignored, false},
    {M3U "#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8\",BANDWIDTH=1,RESOLUTION=-1x5\n",
     "RESOLUTION parameter must contain positive integer values only.", S::Ignored, false},
    {M3U "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\"\n",
     "GROUP-ID missing from EXT-X-MEDIA parameter list.", S::Error, true},
    {M3U "#EXT-X-MEDIA:GROUP-ID=\"a\"\n", "TYPE missing from EXT-X-MEDIA parameter list.", S::Error,
     true},
    {M3U "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"en\"\n",
     "URI missing from EXT-X-MEDIA parameter list.", S::Error, true},
    {M3U "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n",
     "LANGUAGE missing from EXT-X-MEDIA parameter list.", S::Ignored, false},
    {M3U "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"en\",FORCED=YES,URI=\"a.m3u8\"\n",
     "FORCED flag was set for non subtitles stream, ignored.", S::Ignored, false},
    // The start tag.
    {M3U "#EXT-X-START:PRECISE=NO\n", "TIME-OFFSET missing from EXT-X-START parameter list.",
     S::Error, true},
    {M3U "#EXT-X-START:TIME-OFFSET=ten\n", "Time Offset in EXT-X-START tag is invalid.", S::Error,
     true},
    {M3U "#EXT-X-START:TIME-OFFSET=1,PRECISE=YES\n",
     "ignoring PRECISE=YES in EXT-X-START parameter list.", S::Warning, false},
    {M3U "#EXT-X-START:TIME-OFFSET=1,ARVENCO-TARGET-TUNING-TIME=-2\n",
     "Target Tuning Time in EXT-x-START tag is invalid.", S::Error, true},
};

TEST(HlsParserMessages, EveryMessageGoesToItsSinkAndErrorsStopTheReading) {
  const std::string probe = "#EXT-X-PROBE\n";
  for (const MessageCase& c : kCases) {
    const std::string text = std::string(c.playlist) + probe;
    int32_t probeLine = 0;
    for (char ch : text) probeLine += ch == '\n' ? 1 : 0;
    auto run = parseText(text);
    const hlstest::Message* found = run->log.find(c.message);
    ASSERT_NE(found, nullptr) << c.message << "\n" << text;
    EXPECT_EQ(found->sink, c.sink) << c.message;
    bool probeRead = false;
    for (const hlstest::Message& m : run->log.messages) {
      if (m.line == probeLine && m.sink == S::Warning) probeRead = true;
    }
    EXPECT_EQ(probeRead, !c.stops) << c.message;
    if (c.sink == S::Error) EXPECT_FALSE(run->parser->succeeded()) << c.message;
  }
}

TEST(HlsParserMessages, AnErrorOnLineThreeLeavesTheRestUnread) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:0\n";
  for (int i = 0; i < 97; ++i) text += i % 2 == 0 ? "#EXT-X-UNKNOWN\n" : "a.ts\n";
  auto run = parseText(text);
  EXPECT_FALSE(run->parser->succeeded());
  for (const hlstest::Message& m : run->log.messages) EXPECT_LE(m.line, 3) << m.text;
  // The end checks still run: no segment, so the kind stays undecided and no mandatory error.
  EXPECT_FALSE(
      run->log.has("Playlist contains neither representation data nor media source data."));
}

TEST(HlsParserMessages, EmptyInputsFailAsEmptyPlaylists) {
  for (const std::string& text : {std::string(), std::string("\xEF\xBB\xBF")}) {
    auto run = parseText(text);
    EXPECT_FALSE(run->parser->succeeded());
    EXPECT_TRUE(
        run->log.has("Playlist contains neither representation data nor media source data."));
    EXPECT_EQ(run->log.messages.size(), 1u);
  }
}

TEST(HlsParserMessages, LineEndingsDoNotChangeTheResult) {
  const std::string lf =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXT-X-ENDLIST\n";
  std::string crlf;
  std::string lfcr;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    lfcr += c == '\n' ? std::string("\n\r") : std::string(1, c);
  }
  for (const std::string& text : {lf, crlf, lfcr}) {
    auto run = parseText(text);
    ASSERT_TRUE(run->parser->succeeded());
    ASSERT_EQ(run->parser->segmentList()->segments.size(), 2u);
    EXPECT_EQ(run->parser->segmentList()->segments[1].uri->uri.written, "b.ts");
    EXPECT_TRUE(run->log.messages.empty());
  }
}

TEST(HlsParserMessages, HandlerEffects) {
  auto start = parseText(
      "#EXTM3U\n#EXT-X-START:TIME-OFFSET=-12.5,ARVENCO-TARGET-TUNING-TIME=2.5\n"
      "#EXT-X-TARGETDURATION:2\n#EXTINF:,title\na.ts\n");
  ASSERT_TRUE(start->parser->succeeded());
  int32_t ms = 0;
  ASSERT_TRUE(start->parser->startOffset(ms));
  EXPECT_EQ(ms, -12500);
  ASSERT_TRUE(start->parser->targetTuningTime(ms));
  EXPECT_EQ(ms, 2500);
  EXPECT_EQ(start->parser->segmentList()->segments[0].durationMs, 0);

  auto version = parseText("#EXTM3U\n#EXT-X-VERSION:abc\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  EXPECT_EQ(version->parser->version(), 6);
  auto seven = parseText("#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  EXPECT_EQ(seven->parser->version(), 7);
  EXPECT_TRUE(seven->parser->succeeded());

  // Other key formats set no key and report nothing.
  auto format = parseText(
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
      "#EXTINF:2,\na.ts\n");
  ASSERT_TRUE(format->parser->succeeded());
  EXPECT_TRUE(format->log.messages.empty());
  EXPECT_EQ(format->parser->segmentList()->segments[0].key->method, HlsKeyMethod::None);
  // An EXT-X-MAP with an empty quoted URI keeps no URI.
  auto emptyMap = parseText(
      "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"\"\n#EXTINF:2,\na."
      "ts\n");
  ASSERT_TRUE(emptyMap->parser->succeeded());
  EXPECT_TRUE(emptyMap->parser->segmentList()->segments[0].initSection->uri.resolved.empty());
  // EXTINF before EXTM3U is handled; the version before it is not.
  auto early = parseText("#EXTINF:2,\n#EXTM3U\n#EXT-X-TARGETDURATION:2\na.ts\n");
  ASSERT_TRUE(early->parser->succeeded());
  EXPECT_EQ(early->parser->segmentList()->segments[0].durationMs, 2000);
}

}  // namespace
}  // namespace orbel::abr
