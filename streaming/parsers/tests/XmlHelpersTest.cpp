// The XML helpers on the origin's MPDs and on copies of them rewritten by the test, and the
// xs:duration and number conversions.

#include <gtest/gtest.h>

#include <regex>

#include "enginetest/StreamFixtures.h"
#include "parsers/NumberText.h"
#include "parsers/XmlDocument.h"
#include "parsers/XmlLookup.h"
#include "parsers/XsDuration.h"

namespace {

using namespace orbel::abr;

const std::string kMpd = "urn:mpeg:dash:schema:mpd:2011";

XmlNodeRef load(XmlDocument& doc, const std::string& text) {
  EXPECT_TRUE(doc.load(text.data(), text.size()));
  return doc.root();
}

TEST(XmlHelpers, FfmpegMpdWithTheDefaultNamespace) {
  const std::string text = enginetest::readText(enginetest::fixturePath("dash/timeline.mpd"));
  XmlDocument doc;
  const XmlNodeRef mpd = load(doc, text);
  EXPECT_EQ(mpd.name(), "MPD");
  const XmlNodeRef period = findQualified(mpd, "Period", kMpd, true);
  ASSERT_TRUE(period);
  EXPECT_EQ(nodeText(findQualified(period, "BaseURL", kMpd, true)), "timeline/");
  int sets = 0;
  for (XmlNodeRef a = findQualified(period, "AdaptationSet", kMpd, true); a;
       a = nextSiblingQualified(a, "AdaptationSet", kMpd, true)) {
    ++sets;
    EXPECT_TRUE(findQualified(a, "Representation", kMpd, true));
  }
  EXPECT_EQ(sets, 2);
  // Unprefixed attributes have no namespace.
  EXPECT_TRUE(findQualifiedAttribute(mpd, "type", "", false));
  EXPECT_FALSE(findQualifiedAttribute(mpd, "type", kMpd, true));
  EXPECT_EQ(findAttribute(mpd, "type").value(), "static");
  // The duration attribute, as the readers convert it.
  EXPECT_EQ(xsDurationToUnits(findAttribute(mpd, "mediaPresentationDuration").value(), 1000),
            6000u);
  // The xsi prefix of the root's schemaLocation.
  const XmlNodeRef location = findQualifiedAttribute(
      mpd, "schemaLocation", "http://www.w3.org/2001/XMLSchema-instance", false);
  EXPECT_TRUE(location);
  EXPECT_EQ(parentNode(period).name(), "MPD");
}

TEST(XmlHelpers, PrefixedAndUpperCaseNamespaces) {
  const std::string original = enginetest::readText(enginetest::fixturePath("dash/list.mpd"));
  // The same document with the MPD namespace on the prefix "mpd".
  std::string prefixed = std::regex_replace(original, std::regex("<(/?)([A-Za-z])"), "<$1mpd:$2");
  prefixed = std::regex_replace(prefixed, std::regex("<mpd:\\?xml"), "<?xml");
  prefixed = std::regex_replace(prefixed, std::regex("xmlns=\""), "xmlns:mpd=\"");
  {
    XmlDocument doc;
    const XmlNodeRef mpd = load(doc, prefixed);
    EXPECT_EQ(mpd.name(), "mpd:MPD");
    const XmlNodeRef period = findQualified(mpd, "Period", kMpd, true);
    ASSERT_TRUE(period);
    EXPECT_EQ(nodeText(findQualified(period, "BaseURL", kMpd, true)), "list/");
    EXPECT_FALSE(findQualified(mpd, "Period", "", false));
  }
  // Without a default declaration an unprefixed child has no namespace.
  {
    XmlDocument doc;
    const XmlNodeRef mpd = load(
        doc, std::regex_replace(original, std::regex("xmlns=\"[^\"]*\""), "xmlns:other=\"x\""));
    EXPECT_FALSE(findQualified(mpd, "Period", kMpd, true));
    EXPECT_TRUE(findQualified(mpd, "Period", "", true));
  }
  // The namespace written in upper case matches only with the lower-casing flag.
  {
    XmlDocument doc;
    const XmlNodeRef mpd =
        load(doc, std::regex_replace(original, std::regex(kMpd), "URN:MPEG:DASH:SCHEMA:MPD:2011"));
    EXPECT_TRUE(findQualified(mpd, "Period", kMpd, true));
    EXPECT_FALSE(findQualified(mpd, "Period", kMpd, false));
  }
}

TEST(XmlHelpers, NamespaceEdgeCases) {
  const std::string text =
      "<root xmlns:a=\"urn:a\" xmlns=\"urn:d\" a:x=\"1\" y=\"2\">"
      "<a:child a:attr=\"p\" plain=\"q\"/>"
      "<child/>"
      "<inner xmlns:a=\"\"><a:child/></inner>"
      "<t>one<!-- c -->two</t><c><![CDATA[data]]></c><e></e>"
      "<xml:lang/>"
      "</root>";
  XmlDocument doc;
  const XmlNodeRef root = load(doc, text);
  EXPECT_TRUE(findQualifiedAttribute(root, "x", "urn:a", false));
  EXPECT_FALSE(findQualifiedAttribute(root, "y", "urn:d", false));  // no default for attributes
  EXPECT_TRUE(findQualifiedAttribute(root, "y", "", false));
  const XmlNodeRef prefixedChild = findQualified(root, "child", "urn:a", false);
  ASSERT_TRUE(prefixedChild);
  EXPECT_EQ(prefixedChild.name(), "a:child");
  EXPECT_TRUE(findQualifiedAttribute(prefixedChild, "attr", "urn:a", false));
  EXPECT_TRUE(findQualifiedAttribute(prefixedChild, "plain", "", false));
  const XmlNodeRef defaultChild = findQualified(root, "child", "urn:d", false);
  ASSERT_TRUE(defaultChild);
  EXPECT_EQ(defaultChild.name(), "child");
  // A prefix declared empty resolves to nothing, though an ancestor declares it.
  const XmlNodeRef inner = findQualified(root, "inner", "urn:d", false);
  ASSERT_TRUE(inner);
  EXPECT_TRUE(findQualified(inner, "child", "", false));
  EXPECT_FALSE(findQualified(inner, "child", "urn:a", false));
  EXPECT_EQ(namespaceUriOf(inner, TextSpan(std::string_view("xml")), true),
            "http://www.w3.org/XML/1998/namespace");
  EXPECT_TRUE(findQualified(root, "lang", "http://www.w3.org/XML/1998/namespace", false));
  // Text: the first piece only, CDATA counts, nothing for an empty element or a null ref.
  EXPECT_EQ(nodeText(findQualified(root, "t", "urn:d", false)), "one");
  EXPECT_EQ(nodeText(findQualified(root, "c", "urn:d", false)), "data");
  EXPECT_EQ(nodeText(findQualified(root, "e", "urn:d", false)), "");
  const XmlNodeRef none = findQualified(root, "missing", "urn:d", false);
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(nodeText(none), "");
  EXPECT_TRUE(findQualified(none, "child", "", false).isNull());
  EXPECT_TRUE(parentNode(none).isNull());
  // The second sibling named child after the first.
  EXPECT_EQ(nextSiblingQualified(prefixedChild, "child", "urn:d", false).node(),
            defaultChild.node());
  XmlNodeRef assigned;
  assigned.assign(defaultChild);
  EXPECT_EQ(assigned.node(), defaultChild.node());
}

TEST(XmlHelpers, LoadFailures) {
  XmlDocument doc;
  EXPECT_FALSE(doc.load(nullptr, 5));
  EXPECT_FALSE(doc.load("<a><b></a>", 10));
  EXPECT_TRUE(doc.root().isNull());
  const std::string utf16 = std::string("\xff\xfe<\0a\0/\0>\0", 10);
  EXPECT_TRUE(doc.load(utf16.data(), utf16.size()));
  EXPECT_EQ(doc.root().name(), "a");
}

TEST(XsDuration, Table) {
  struct Row {
    const char* text;
    uint64_t units;
    uint64_t expected;
  };
  for (const Row& r : {
           Row{"PT1H30M15.5S", 1000, 5415500},
           Row{"P0Y0M0DT0H1M0.000S", 1000, 60000},
           Row{"PT0S", 1000, 0},
           Row{"PT2.5S", 1000, 2500},
           Row{"-PT5S", 1000, 5000},
           Row{"P1D", 1000, 86400000},
           Row{"P2DT1H", 1, 176400},
           Row{"P1M", 1000, 0},  // a month has no fixed length
           Row{"P1Y2M3DT4H", 1000, 0},
           Row{"P1DT", 1, 86400},
           Row{"PT6.0S", 90000, 540000},
           Row{"PT1M", 1000, 60000},
           Row{"", 1000, 0},
           Row{"PTxS", 1000, 0},  // a number that does not convert counts 0
           Row{"PT1h", 1000, 0},  // lower case ends the scan
           Row{"PT1.2.3S", 1000, 0},
           Row{"PT1e3S", 1000, 3000},  // "e" is a letter: it ends the scan after 3 s
           Row{"PT99999999999999999999S", 1000, ~uint64_t{0}},
       }) {
    EXPECT_EQ(xsDurationToUnits(r.text, r.units), r.expected) << r.text;
  }
}

TEST(NumberText, Decimal) {
  EXPECT_EQ(numberToText(uint32_t{0}), "0");
  EXPECT_EQ(numberToText(uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(numberToText(int32_t{-2147483647 - 1}), "-2147483648");
  EXPECT_EQ(numberToText(int32_t{42}), "42");
}

}  // namespace
