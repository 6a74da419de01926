// Segment addressing: templates, timelines, lists, segment bases and their indexes, and the
// hostile inputs an MPD from outside may hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parsers/XmlDocument.h"
#include "parsers/XmlLookup.h"
#include "parsers/dash/ManifestDocument.h"
#include "parsers/dash/MpdModel.h"
#include "parsers/dash/SegmentInfo.h"

using namespace orbel::abr;

namespace {

// One Period element read on its own, with a document whose MPD duration is given.
struct AddressingPeriod {
  explicit AddressingPeriod(const std::string& periodXml, const std::string& mpdAttributes = "") {
    const std::string text = "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + mpdAttributes + ">" +
                             periodXml + "</MPD>";
    document.parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "");
    xml.load(text.data(), text.size());
    period = std::make_shared<Period>(&document,
                                      findQualified(xml.root(), "Period", kMpdNamespace, false));
  }
  std::shared_ptr<SegmentInfo> info(size_t set = 0, size_t representation = 0) const {
    return period->adaptationSets.at(set)
        ->representations.at(representation)
        ->effectiveSegmentInfo();
  }
  SegmentLocation media(uint32_t index, size_t set = 0, size_t representation = 0) const {
    SegmentRequest request;
    request.baseUrl = "http://o/d/";
    request.index = index;
    auto found = period->adaptationSets.at(set)->findRepresentation(
        period->adaptationSets.at(set)->representations.at(representation)->key(), request);
    return found ? found->mediaSegment(request) : SegmentLocation();
  }
  ManifestDocument document{"http://o/"};
  XmlDocument xml;
  std::shared_ptr<Period> period;
};

std::string templatePeriod(const std::string& durationAttr, const std::string& templateXml,
                           const std::string& representationAttrs = "id=\"r\" bandwidth=\"1000\"") {
  return "<Period " + durationAttr + "><AdaptationSet contentType=\"video\">" + templateXml +
         "<Representation " + representationAttrs + "/></AdaptationSet></Period>";
}

}  // namespace

TEST(SegmentTemplate, CountFromDurationKeepsARemainderAboveFiftyMilliseconds) {
  const std::string tmpl =
      "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"s$Number$.m4s\"/>";
  struct Case {
    const char* duration;
    uint64_t count;
  } cases[] = {{"PT10.050S", 5}, {"PT10.051S", 6}, {"PT10S", 5}, {"PT1S", 1}};
  for (const Case& c : cases) {
    AddressingPeriod p(templatePeriod(std::string("duration=\"") + c.duration + "\"", tmpl));
    EXPECT_EQ(p.info()->get(kKeySegmentCount), c.count) << c.duration;
  }
}

TEST(SegmentTemplate, NumberWithWidthAndStartNumber) {
  AddressingPeriod p(templatePeriod("duration=\"PT10S\"",
                                    "<SegmentTemplate timescale=\"1\" duration=\"2\" "
                                    "startNumber=\"7\" media=\"seg-$Number%05d$.m4s\"/>"));
  EXPECT_EQ(p.media(3).url, "http://o/d/seg-00010.m4s");
  EXPECT_FALSE(p.media(3).hasRange);
}

TEST(SegmentTemplate, TemplateCheckTable) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"seg-$Number%05d$.m4s", true},
      {"$Number$-$Time$.mp4", false},
      {"x$Number$y%2F", false},
      {"%01001d", true},  // no identifier: plain text
      {"$Number%01001d$", false},
      {"$Number%01000d$", true},
      {"$Number%n$", false},
      {"$Number%5d$", false},
      {"$Number%0d$", true},
      {"$Number", false},
      {"$RepresentationID$/$Bandwidth$/$Time$", true},
      {"$RepresentationID$/$Bandwidth%02d$/$Time%03d$", true},
      {"$Bandwidth$/$Time%03d$", false},  // a plain identifier with a '%' later
      {"a$$b$Number$", true},
      {"a$b", false},
      {"", false},
      {"$Time$", true},
      {"$Number%0-5d$", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidMediaTemplate(c.text), c.valid) << c.text;
}

TEST(SegmentTemplate, ExpansionPadsWithOwnCodeAndNeverReadsAFormat) {
  const std::string id = "v1";
  const uint64_t number = 42, time = 7, bandwidth = 800000;
  struct Case {
    const char* text;
    std::string expanded;
  } cases[] = {
      {"$Number%05d$", "00042"}, {"$Number%00d$", "42"},
      {"$Number%01d$", "42"},    {"$$Number$$", "$Number$"},
      {"a$$b", "a$b"},           {"$RepresentationID$-$Bandwidth$", "v1-800000"},
      {"$Time%03d$", "007"},     {"$Number%n$", "$Number%n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandSegmentTemplate(c.text, &id, &number, &time, &bandwidth), c.expanded) << c.text;
  }
  // A width of 1000 pads to 1000 characters exactly: no buffer of 1000 to overrun.
  const std::string wide = expandSegmentTemplate("$Number%01000d$", &id, &number, nullptr, nullptr);
  ASSERT_EQ(wide.size(), 1000u);
  EXPECT_EQ(wide.substr(998), "42");
  EXPECT_EQ(wide.find_first_not_of('0'), 998u);
}

TEST(SegmentTemplate, InitializationRejectsNumberAndTime) {
  AddressingPeriod ok(templatePeriod("duration=\"PT4S\"",
                                     "<SegmentTemplate duration=\"2\" media=\"$Number$.m4s\" "
                                     "initialization=\"i-$RepresentationID$-$Bandwidth$.mp4\"/>"));
  SegmentRequest request;
  request.baseUrl = "http://o/d/";
  request.representationId = "r";
  request.bandwidth = 1000;
  EXPECT_EQ(ok.info()->initializationSegment(request).url, "http://o/d/i-r-1000.mp4");
  AddressingPeriod bad(templatePeriod("duration=\"PT4S\"",
                                      "<SegmentTemplate duration=\"2\" media=\"$Number$.m4s\" "
                                      "initialization=\"i-$Number$.mp4\"/>"));
  EXPECT_TRUE(bad.info()->initializationSegment(request).url.empty());
}

TEST(SegmentTimeline, RunningStartTimesAndCounts) {
  AddressingPeriod p(templatePeriod(
      "",
      "<SegmentTemplate timescale=\"1\" media=\"$Time$.m4s\"><SegmentTimeline>"
      "<S t=\"0\" d=\"10\" r=\"2\"/><S d=\"5\"/></SegmentTimeline></SegmentTemplate>"));
  const auto info = p.info();
  ASSERT_EQ(info->ownTimeline().size(), 2u);
  EXPECT_EQ(info->ownTimeline()[1].t, 30u);
  EXPECT_EQ(info->get(kKeySegmentCount), 4u);
  EXPECT_EQ(info->segmentTime(3), 30u);
  EXPECT_EQ(info->segmentStartMs(3), 30000u);
  EXPECT_EQ(info->segmentDurationMs(3), 5000u);
  EXPECT_EQ(info->segmentDurationMs(0), 10000u);
  EXPECT_EQ(p.media(3).url, "http://o/d/30.m4s");
  EXPECT_EQ(info->segmentIndexAt(29999), 2u);
  EXPECT_EQ(info->segmentIndexAt(30000), 3u);
  // The timeline's total sets the period's duration.
  EXPECT_EQ(p.period->duration(), 35000u);
}

TEST(SegmentTimeline, OpenEndedLastEntryFillsThePeriod) {
  AddressingPeriod p(
      templatePeriod("duration=\"PT10S\"",
                     "<SegmentTemplate timescale=\"1000\" media=\"$Number$.m4s\"><SegmentTimeline>"
                     "<S t=\"0\" d=\"2000\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"));
  const auto info = p.info();
  EXPECT_EQ(info->get(kKeySegmentCount), 5u);
  ASSERT_EQ(info->ownTimeline().size(), 1u);
  EXPECT_EQ(info->ownTimeline()[0].r, -1);
  EXPECT_EQ(info->segmentStartMs(4), 8000u);
  EXPECT_EQ(info->segmentStartMs(9), 10000u);  // stops at the period end
  EXPECT_EQ(info->segmentIndexAt(9000), 4u);
  EXPECT_EQ(info->segmentTime(4), 8000u);
}

TEST(SegmentTimeline, OpenEndedInnerEntryIsRewrittenToItsCount) {
  AddressingPeriod p(templatePeriod(
      "",
      "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline>"
      "<S t=\"0\" d=\"3\" r=\"-1\"/><S t=\"10\" d=\"5\"/></SegmentTimeline></SegmentTemplate>"));
  const auto info = p.info();
  EXPECT_EQ(info->ownTimeline()[0].r, 2);  // three segments of 3 before t = 10
  EXPECT_EQ(info->get(kKeySegmentCount), 4u);
}

// Hostile timelines: each finishes at once with a bounded count and no division by zero.
TEST(SegmentTimeline, HostileEntriesAreSkippedOrCapped) {
  struct Case {
    const char* name;
    const char* templateXml;
    const char* periodAttr;
    uint64_t count;
  } cases[] = {
      {"d=0 with r=-1",
       "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline><S t=\"0\" d=\"0\" "
       "r=\"-1\"/></SegmentTimeline></SegmentTemplate>",
       "duration=\"PT10S\"", 0},
      {"no d anywhere",
       "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline><S t=\"0\" "
       "r=\"5\"/><S d=\"2\"/></SegmentTimeline></SegmentTemplate>",
       "duration=\"PT10S\"", 1},
      {"r=2^31-1",
       "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline><S t=\"0\" d=\"1\" "
       "r=\"2147483647\"/></SegmentTimeline></SegmentTemplate>",
       "", SegmentInfo::kMaxSegments},
      {"many huge r",
       "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline><S d=\"1\" "
       "r=\"2147483647\"/><S d=\"1\" r=\"2147483647\"/><S d=\"1\" "
       "r=\"2147483647\"/></SegmentTimeline></SegmentTemplate>",
       "", SegmentInfo::kMaxSegments},
      {"open-ended over a year",
       "<SegmentTemplate timescale=\"1000\" media=\"$Number$\"><SegmentTimeline><S t=\"0\" d=\"1\" "
       "r=\"-1\"/></SegmentTimeline></SegmentTemplate>",
       "duration=\"PT9000H\"", SegmentInfo::kMaxSegments},
      {"huge d",
       "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline><S "
       "t=\"9000000000000000000\" d=\"9000000000000000000\" "
       "r=\"3\"/></SegmentTimeline></SegmentTemplate>",
       "", 4},
      {"timescale 0",
       "<SegmentTemplate timescale=\"0\" media=\"$Number$\"><SegmentTimeline><S t=\"0\" d=\"2\" "
       "r=\"-1\"/></SegmentTimeline></SegmentTemplate>",
       "duration=\"PT10S\"", 5},
  };
  for (const Case& c : cases) {
    AddressingPeriod p(templatePeriod(c.periodAttr, c.templateXml));
    const auto info = p.info();
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->get(kKeySegmentCount), c.count) << c.name;
    EXPECT_GE(info->get(kKeyTimescale), 1u) << c.name;
    // Every query of a far index answers without walking or dividing by zero (a walk of four
    // billion segments would run into the test program's time-out).
    info->segmentStartMs(4000000000u);
    info->segmentDurationMs(4000000000u);
    info->segmentIndexAt(~uint64_t{0} / 2);
    info->segmentTime(4000000000u);
    p.media(4000000000u);
  }
}

TEST(SegmentTemplate, TimescaleZeroReadsAsOne) {
  AddressingPeriod p(
      templatePeriod("duration=\"PT10S\"",
                     "<SegmentTemplate timescale=\"0\" duration=\"2\" media=\"$Number$.m4s\"/>"));
  EXPECT_EQ(p.info()->get(kKeyTimescale), 1u);
  EXPECT_EQ(p.info()->get(kKeySegmentCount), 5u);
  EXPECT_EQ(p.info()->segmentDurationMs(0), 2000u);
}

TEST(ByteRange, ParsedAsUnsigned64Bit) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t length, offset;
  } cases[] = {
      {"0-0", false, 0, 0},
      {"5-5", false, 0, 0},
      {"100-199", true, 100, 100},
      {"3000000000-3000000999", true, 1000, 3000000000ull},
      {"8589934592-8589934593", true, 2, 8589934592ull},
      {"-5", false, 0, 0},
      {"5-", false, 0, 0},
      {"-1-5", false, 0, 0},
      {"a-5", false, 0, 0},
      {"1-99999999999999999999", false, 0, 0},
      {"10-2", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto range = parseByteRange(c.text);
    ASSERT_EQ(range.has_value(), c.ok) << c.text;
    if (range) {
      EXPECT_EQ(range->length, c.length) << c.text;
      EXPECT_EQ(range->offset, c.offset) << c.text;
    }
  }
}

TEST(SegmentBase, InitializationBeforeTheIndexWhenNoneIsGiven) {
  AddressingPeriod p(
      "<Period><AdaptationSet contentType=\"video\"><Representation id=\"r\" bandwidth=\"1\">"
      "<BaseURL>f.mp4</BaseURL><SegmentBase "
      "indexRange=\"800-1199\"/></Representation></AdaptationSet></Period>");
  const auto info = p.info();
  ASSERT_EQ(info->kind(), SegmentInfoKind::kSegmentBase);
  const auto* base = static_cast<const SegmentBaseInfo*>(info.get());
  EXPECT_EQ(base->initializationRange().length, 800u);
  EXPECT_EQ(base->initializationRange().offset, 0u);
  EXPECT_EQ(info->get(kKeySegmentCount), 1u);
  EXPECT_FALSE(info->isReady());
}

TEST(SegmentBase, WithoutABaseUrlThereIsNoSegmentBase) {
  AddressingPeriod p(
      "<Period><AdaptationSet contentType=\"video\"><Representation id=\"r\" bandwidth=\"1\">"
      "<SegmentBase indexRange=\"800-1199\"/></Representation></AdaptationSet></Period>");
  EXPECT_FALSE(p.info());
}

namespace {
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
// A version-0 sidx with the given (size, duration) references and a count word.
std::vector<uint8_t> sidxBox(const std::vector<std::pair<uint32_t, uint32_t>>& refs,
                             uint32_t countWord, uint32_t timescale = 1000,
                             uint32_t firstOffset = 0) {
  std::vector<uint8_t> box;
  putBe32(box, 0);
  box.insert(box.end(), {'s', 'i', 'd', 'x'});
  putBe32(box, 0);  // version, flags
  putBe32(box, 1);  // reference id
  putBe32(box, timescale);
  putBe32(box, 0);  // earliest presentation time
  putBe32(box, firstOffset);
  putBe32(box, countWord);
  for (const auto& [size, duration] : refs) {
    putBe32(box, size);
    putBe32(box, duration);
    putBe32(box, 0x90000000u);
  }
  const uint32_t size = static_cast<uint32_t>(box.size());
  for (int i = 0; i < 4; ++i) box[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return box;
}
}  // namespace

TEST(SegmentBase, SegmentIndexGivesRangesAndATimeline) {
  AddressingPeriod p(
      "<Period><AdaptationSet contentType=\"video\"><Representation id=\"r\" bandwidth=\"1\">"
      "<BaseURL>f.mp4</BaseURL><SegmentBase "
      "indexRange=\"800-1199\"/></Representation></AdaptationSet></Period>");
  auto info = p.info();
  const auto box = sidxBox({{1000, 100}, {2000, 100}, {500, 50}}, 3, 1000, 16);
  ASSERT_TRUE(info->applySegmentIndex(box.data(), box.size()));
  EXPECT_TRUE(info->isReady());
  ASSERT_EQ(info->ownTimeline().size(), 2u);
  EXPECT_EQ(info->ownTimeline()[0].t, 0u);
  EXPECT_EQ(info->ownTimeline()[0].d, 100u);
  EXPECT_EQ(info->ownTimeline()[0].r, 1);
  EXPECT_EQ(info->ownTimeline()[1].t, 200u);
  EXPECT_EQ(info->ownTimeline()[1].d, 50u);
  EXPECT_EQ(info->ownTimeline()[1].r, 0);
  EXPECT_EQ(info->get(kKeySegmentCount), 3u);
  const SegmentLocation second = p.media(1);
  EXPECT_EQ(second.url, "http://o/d/f.mp4");
  ASSERT_TRUE(second.hasRange);
  EXPECT_EQ(second.parameters.rangeOffset, 1200u + 16 + 1000);
  EXPECT_EQ(second.parameters.rangeLength, 2000u);
  // The range travels in the request parameters; the rest of the record stays as made.
  EXPECT_EQ(second.parameters.extra, 0u);
  EXPECT_TRUE(second.second.empty());
  EXPECT_TRUE(p.media(3).url.empty());
}

TEST(SegmentBase, SegmentIndexWalksOnlyTheReferencesThatArePresent) {
  AddressingPeriod p(
      "<Period><AdaptationSet contentType=\"video\"><Representation id=\"r\" bandwidth=\"1\">"
      "<BaseURL>f.mp4</BaseURL><SegmentBase "
      "indexRange=\"800-1199\"/></Representation></AdaptationSet></Period>");
  auto info = p.info();
  // The count word claims 0xFFFF references and has reserved bits set; two are present.
  auto box = sidxBox({{10, 1}, {20, 1}}, 0xFFFFFFFFu);
  ASSERT_TRUE(info->applySegmentIndex(box.data(), box.size()));
  EXPECT_EQ(info->get(kKeySegmentCount), 2u);
  // Not a sidx, a truncated one, and one without references change nothing.
  auto other = box;
  other[4] = 'm';
  EXPECT_FALSE(info->applySegmentIndex(other.data(), other.size()));
  const auto empty = sidxBox({}, 0);
  EXPECT_FALSE(info->applySegmentIndex(empty.data(), empty.size()));
  EXPECT_FALSE(info->applySegmentIndex(box.data(), 20));
  EXPECT_EQ(info->get(kKeySegmentCount), 2u);
}

TEST(SegmentList, ParentListServesAChildWithoutOne) {
  AddressingPeriod p(
      "<Period duration=\"PT8S\"><AdaptationSet contentType=\"video\"><SegmentList duration=\"2\">"
      "<SegmentURL media=\"a\"/><SegmentURL media=\"b\"/><SegmentURL media=\"c\"/><SegmentURL "
      "media=\"d\"/>"
      "</SegmentList><Representation id=\"r\" bandwidth=\"1\"><SegmentList "
      "duration=\"2\"/></Representation>"
      "</AdaptationSet></Period>");
  EXPECT_EQ(p.media(3).url, "http://o/d/d");
  EXPECT_TRUE(p.media(4).url.empty());
}

TEST(SegmentList, MediaRangesAndAnInitialisationRangeOfOneFile) {
  AddressingPeriod p(
      "<Period><AdaptationSet contentType=\"video\"><Representation id=\"r\" bandwidth=\"1\">"
      "<BaseURL>one.mp4</BaseURL><SegmentList timescale=\"1000\" duration=\"2000\">"
      "<Initialization range=\"0-799\"/><SegmentURL mediaRange=\"800-1999\"/>"
      "<SegmentURL "
      "mediaRange=\"3000000000-3000000999\"/></SegmentList></Representation></AdaptationSet></"
      "Period>");
  const SegmentLocation second = p.media(1);
  EXPECT_EQ(second.url, "http://o/d/one.mp4");
  EXPECT_TRUE(second.hasRange);
  EXPECT_EQ(second.parameters.rangeOffset, 3000000000ull);
  EXPECT_EQ(second.parameters.rangeLength, 1000u);
  SegmentRequest request;
  request.baseUrl = "http://o/d/one.mp4";
  const SegmentLocation init = p.info()->initializationSegment(request);
  EXPECT_EQ(init.url, "http://o/d/one.mp4");
  EXPECT_EQ(init.parameters.rangeLength, 800u);
  EXPECT_EQ(p.period->duration(), 4000u);
}

TEST(SegmentTimeline, MergeKeepsThePreviousSegmentsBeforeTheNewFirst) {
  AddressingPeriod before(
      templatePeriod("",
                     "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline>"
                     "<S t=\"0\" d=\"10\" r=\"5\"/></SegmentTimeline></SegmentTemplate>"));
  AddressingPeriod after(
      templatePeriod("",
                     "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline>"
                     "<S t=\"30\" d=\"10\" r=\"5\"/></SegmentTimeline></SegmentTemplate>"));
  auto info = after.info();
  EXPECT_EQ(info->get(kKeySegmentCount), 6u);
  info->mergeTimeline(before.info().get());
  EXPECT_EQ(info->get(kKeySegmentCount), 9u);  // grew by 3: the segments at 0, 10, 20
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(info->segmentTime(i), 10u * i) << i;
  // Merging with nothing changes nothing.
  info->mergeTimeline(nullptr);
  EXPECT_EQ(info->get(kKeySegmentCount), 9u);
}

TEST(SegmentInfo, InheritsValuesFromTheLevelAbove) {
  AddressingPeriod p(
      "<Period duration=\"PT10S\"><SegmentTemplate timescale=\"1000\" startNumber=\"5\"/>"
      "<AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"2000\" "
      "media=\"$Number$.m4s\"/>"
      "<Representation id=\"r\" "
      "bandwidth=\"1\"><SegmentTemplate/></Representation></AdaptationSet></Period>");
  // The representation's own template has no media: not valid, so the set's serves.
  const auto info = p.info();
  EXPECT_EQ(info->get(kKeyTimescale), 1000u);
  EXPECT_EQ(info->get(kKeyStartNumber), 5u);
  EXPECT_EQ(info->get(kKeyDuration), 2000u);
  EXPECT_EQ(info->get(7), 0u);
  EXPECT_EQ(p.media(0).url, "http://o/d/5.m4s");
}

TEST(SegmentList, ATimelineCountBeyondTheUrlsAddsNoEntries) {
  AddressingPeriod p(
      "<Period><AdaptationSet contentType=\"video\"><Representation id=\"r\" bandwidth=\"1\">"
      "<SegmentList timescale=\"1\"><SegmentTimeline><S t=\"0\" d=\"1\" "
      "r=\"2147483647\"/></SegmentTimeline>"
      "<SegmentURL "
      "media=\"a\"/><SegmentURL/></SegmentList></Representation></AdaptationSet></Period>");
  const auto info = p.info();
  EXPECT_EQ(info->get(kKeySegmentCount), SegmentInfo::kMaxSegments);
  ASSERT_EQ(static_cast<const SegmentListInfo&>(*info).effectiveUrls().size(), 2u);
  EXPECT_EQ(p.media(0).url, "http://o/d/a");
  EXPECT_EQ(p.media(1).url, "http://o/d/");  // a SegmentURL without media names the BaseURL
  EXPECT_TRUE(p.media(2).url.empty());           // no element names segment 2
}
