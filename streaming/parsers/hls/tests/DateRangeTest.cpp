#include "parsers/hls/DateRange.h"

#include <gtest/gtest.h>

#include "HlsTestSupport.h"

namespace orbel::abr {
namespace {

DateRangeRecord rangeAt(TextSpan cls, int64_t startMs, bool endOnNext, int32_t durationMs = 0,
                        int64_t endMs = -1) {
  DateRangeRecord r;
  r.cls = cls;
  r.start = EpochTime::fromMilliseconds(startMs);
  if (endMs >= 0) r.end = EpochTime::fromMilliseconds(endMs);
  r.durationMs = durationMs;
  r.endOnNext = endOnNext;
  return r;
}

TEST(HlsDateRange, EndOnNextRangesEndWhereTheNextBegins) {
  const std::string text = "\"ad\"\"other\"";
  const TextSpan ad(text.data(), 4);
  const TextSpan other(text.data() + 4, 7);
  const std::vector<TextSpan> classes = {ad};
  // Two ranges of a class, the first END-ON-NEXT: no overlap.
  EXPECT_FALSE(checkEndOnNextOverlap({rangeAt(ad, 0, true), rangeAt(ad, 5000, false)}, classes));
  // A third with only a START-DATE, followed by another: its end stays open, so it overlaps.
  EXPECT_TRUE(checkEndOnNextOverlap(
      {rangeAt(ad, 0, true), rangeAt(ad, 5000, false), rangeAt(ad, 9000, false)}, classes));
  // t1 < t2 < t3 with the first two END-ON-NEXT, in any order of the list: no overlap.
  const DateRangeRecord t1 = rangeAt(ad, 1000, true);
  const DateRangeRecord t2 = rangeAt(ad, 2000, true);
  const DateRangeRecord t3 = rangeAt(ad, 3000, false, 0, 4000);
  EXPECT_FALSE(checkEndOnNextOverlap({t3, t1, t2}, classes));
  EXPECT_FALSE(checkEndOnNextOverlap({t2, t3, t1}, classes));
  // A duration that reaches into the next range overlaps; other classes are not looked at.
  EXPECT_TRUE(
      checkEndOnNextOverlap({rangeAt(ad, 0, false, 6000), rangeAt(ad, 5000, true)}, classes));
  EXPECT_FALSE(checkEndOnNextOverlap({rangeAt(other, 0, false, 6000), rangeAt(other, 5000, false)},
                                     classes));
}

std::shared_ptr<const DateRangeAttributes> attributes(DateRangeAttributes map) {
  return std::make_shared<const DateRangeAttributes>(std::move(map));
}

TEST(HlsDateRange, AttachesTheRangesOfAFragmentWindow) {
  const EpochTime reference = EpochTime::fromDateText("2026-01-01T00:00:00Z");
  const DateRangeList list = {
      attributes({{"ID", "early"}, {"START-DATE", "2025-12-31T23:59:00Z"}, {"DURATION", "30"}}),
      attributes({{"ID", "ad1"},
                  {"CLASS", "ad"},
                  {"START-DATE", "2026-01-01T00:00:12Z"},
                  {"END-ON-NEXT", "YES"}}),
      attributes({{"ID", "ad2"}, {"CLASS", "ad"}, {"START-DATE", "2026-01-01T00:00:15Z"}}),
      attributes({{"ID", "late"}, {"START-DATE", "2026-01-01T00:01:00Z"}}),
      attributes({{"ID", "cut"},
                  {"START-DATE", "2026-01-01T00:00:05Z"},
                  {"END-DATE", "2026-01-01T00:00:13Z"},
                  {"X-COM-EXAMPLE", "1"}}),
  };
  DateRangeEndMap ends;
  // The fragment covers 10 s to 20 s after the reference.
  const auto descriptor = ends.attachToFragment(list, reference, 10000, 10000);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(list.size(), 5u);  // the caller's list is unchanged
  ASSERT_EQ(descriptor->infos.size(), 3u);
  const DateRangeInfo& ad1 = descriptor->infos[0];
  EXPECT_EQ(std::string(ad1.id, ad1.idLength), "ad1");
  EXPECT_EQ(std::string(ad1.cls, ad1.classLength), "ad");
  EXPECT_EQ(ad1.startOffsetMs, 2000u);
  EXPECT_EQ(ad1.endOffsetMs, 5000);  // ends where ad2 begins
  EXPECT_EQ(ad1.attributeCount, 4u);
  const DateRangeInfo& ad2 = descriptor->infos[1];
  EXPECT_EQ(ad2.startOffsetMs, 5000u);
  EXPECT_EQ(ad2.endOffsetMs, 10000);  // open: the whole fragment
  const DateRangeInfo& cut = descriptor->infos[2];
  EXPECT_EQ(cut.startOffsetMs, 0u);  // began before the window
  EXPECT_EQ(cut.endOffsetMs, 3000);
  EXPECT_EQ(cut.cls, nullptr);
  ASSERT_EQ(cut.attributeCount, 4u);
  EXPECT_EQ(std::string(cut.attributes[3].name, cut.attributes[3].nameLength), "X-COM-EXAMPLE");
  EXPECT_EQ(std::string(cut.attributes[3].value, cut.attributes[3].valueLength), "1");
  EXPECT_EQ(descriptor->pairs.size(), 11u);
  EXPECT_EQ(ends.ends().at("ad1"),
            static_cast<uint64_t>(EpochTime::fromDateText("2026-01-01T00:00:15Z").raw()));

  // Without a reference time nothing is dropped and the map stays as it was.
  DateRangeList work = list;
  ends.update(work, EpochTime(), 10000, 0);
  EXPECT_EQ(work.size(), 5u);
  EXPECT_EQ(ends.ends().size(), 3u + 2u);  // the ids the last update saw, dropped ones included
}

TEST(HlsDateRange, ThePlaylistHandsOnAcceptedRanges) {
  auto run = hlstest::parseText(
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n"
      "#EXT-X-DATERANGE:ID=\"a\",CLASS=\"ad\",START-DATE=\"2026-01-01T00:00:00Z\",END-ON-NEXT=YES,"
      "X-EMPTY=\"\"\n"
      "#EXT-X-DATERANGE:ID=\"b\",CLASS=\"ad\",START-DATE=\"2026-01-01T00:00:01Z\",DURATION=abc\n"
      "#EXTINF:2,\na.ts\n");
  ASSERT_TRUE(run->parser->succeeded());
  ASSERT_EQ(run->parser->dateRanges().size(), 2u);
  EXPECT_TRUE(run->parser->dateRanges()[0].endOnNext);
  EXPECT_EQ(run->parser->dateRanges()[0].cls.toString(), "\"ad\"");
  EXPECT_EQ(run->parser->dateRanges()[1].durationMs, 0);
  ASSERT_EQ(run->dateRanges->size(), 2u);
  const DateRangeAttributes& first = *(*run->dateRanges)[0];
  EXPECT_EQ(first.at("ID"), "a");
  EXPECT_EQ(first.at("CLASS"), "ad");
  EXPECT_EQ(first.count("X-EMPTY"), 1u);  // "" is two characters: not unquoted, not empty
}

}  // namespace
}  // namespace orbel::abr
