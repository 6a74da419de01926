// Which protocol a downloaded manifest is: its first line after an optional byte-order mark,
// and for XML the MPD root in the DASH namespace; and the decimal header reading.

#include <gtest/gtest.h>

#include <string>

#include "session/ProtocolSelector.h"

namespace {

using namespace orbel::abr;

DocumentKind sniffText(const std::string& text) {
  return sniffDocument(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(DocumentSniff, TheFirstLineDecides) {
  struct Case {
    std::string text;
    DocumentKind kind;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"#EXTM3U\n#EXT-X-VERSION:3\n", DocumentKind::kHls},
      {"#EXTM3U", DocumentKind::kHls},
      {"#EXTM3U\r\n", DocumentKind::kHls},
      {bom + "#EXTM3U\n", DocumentKind::kHls},
      {std::string("#EXTM3U\0garbage", 15), DocumentKind::kHls},
      {"#EXTM3U \n", DocumentKind::kNone},
      {"#EXTM3U8\n", DocumentKind::kNone},
      {"#EXT-X-VERSION:3\n#EXTM3U\n", DocumentKind::kNone},
      {" #EXTM3U\n", DocumentKind::kNone},
      {"<?xml version=\"1.0\"?>", DocumentKind::kXml},
      {bom + "<MPD/>", DocumentKind::kXml},
      {"WEBVTT\n", DocumentKind::kWebVtt},
      {"WEBVTT", DocumentKind::kWebVtt},
      {"WEBVTT\tkind\n", DocumentKind::kWebVtt},
      {"WEBVTT title\n", DocumentKind::kWebVtt},
      {"WEBVTTX\n", DocumentKind::kNone},
      {"WEBVT\n", DocumentKind::kNone},
      {"", DocumentKind::kNone},
      {"\n#EXTM3U\n", DocumentKind::kNone},
      {bom, DocumentKind::kNone},
      {"{\"json\":1}", DocumentKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sniffText(c.text), c.kind);
  }
  EXPECT_EQ(sniffDocument(nullptr, 0), DocumentKind::kNone);
}

TEST(DocumentSniff, DashNeedsAnMpdRootInTheDashNamespace) {
  struct Case {
    const char* text;
    bool dash;
  };
  const Case cases[] = {
      {"<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"/>", true},
      {"<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">"
       "<Period/></MPD>",
       true},
      {"<d:MPD xmlns:d=\"urn:mpeg:dash:schema:mpd:2011\"/>", true},
      {"<MPD/>", false},
      {"<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2012\"/>", false},
      {"<Manifest xmlns=\"urn:mpeg:dash:schema:mpd:2011\"/>", false},
      {"<x:MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" xmlns:x=\"other\"/>", false},
      {"<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">", false},  // not well formed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isDashManifest(reinterpret_cast<const uint8_t*>(c.text), strlen(c.text)), c.dash);
  }
}

TEST(HeaderInteger, DecimalTextsWithinSigned32BitsOnly) {
  struct Case {
    const char* text;
    int32_t value;
  };
  for (const Case& c : {Case{"1234", 1234}, Case{" 77 ", 77}, Case{"-1", -1}, Case{"+5", 5},
                        Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN},
                        Case{"2147483648", 0}, Case{"99999999999", 0}, Case{"12ab", 0},
                        Case{"", 0}, Case{"-", 0}, Case{"0x10", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHeaderInteger(c.text), c.value);
  }
}

TEST(ContentRange, TheWholeLengthOfOneSatisfiedRangeOnly) {
  struct Case {
    const char* text;
    uint64_t length;
  };
  for (const Case& c : {Case{"bytes 0-1048575/78000000", 78000000}, Case{" bytes 5-5/6 ", 6},
                        Case{"bytes 0-9/10", 10}, Case{"bytes 0-99/*", 0}, Case{"bytes */500", 0},
                        Case{"bytes 0-10/10", 0}, Case{"bytes 9-3/10", 0}, Case{"bytes 0-9", 0},
                        Case{"items 0-9/10", 0}, Case{"bytes 0-9/10x", 0}, Case{"", 0},
                        Case{"bytes 0-9/1000000000000000000000", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(contentRangeLength(c.text), c.length);
  }
}

}  // namespace
