// The document across refreshes and the DashManifest front: global segment numbers, retired
// periods, the live window, start segments, profiles and track paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enginetest/StreamFixtures.h"
#include "parsers/dash/DashManifest.h"
#include "parsers/dash/ManifestDocument.h"
#include "parsers/ManifestFactory.h"

using namespace orbel::abr;

namespace {

const char* kLive = "urn:mpeg:dash:profile:isoff-live:2011";

// A period of `count` two-second segments numbered from `startNumber`, video only.
std::string numberedPeriod(const std::string& id, int count, int startNumber = 1,
                           const std::string& media = "seg-$Number$.m4s") {
  return "<Period id=\"" + id + "\" duration=\"PT" + std::to_string(2 * count) +
         "S\"><AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">"
         "<SegmentTemplate timescale=\"1000\" duration=\"2000\" startNumber=\"" +
         std::to_string(startNumber) + "\" media=\"" + id + "/" + media + "\" initialization=\"" +
         id +
         "/init.mp4\"/>"
         "<Representation id=\"v\" bandwidth=\"800000\"/></AdaptationSet></Period>";
}

std::string mpdText(const std::string& attributes, const std::string& periods,
                    const std::string& profiles = kLive) {
  return "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"" +
         profiles + "\" " + attributes + ">" + periods + "</MPD>";
}

bool parseText(ManifestDocument& document, const std::string& text, const std::string& date = "") {
  return document.parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), date);
}

bool loadText(DashManifest& manifest, const std::string& text, const std::string& date = "") {
  return manifest.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "", date, "");
}

std::string mediaUrl(const ManifestDocument& document, uint32_t index) {
  SegmentRequest request;
  request.index = index;
  return document.firstEntry(TrackSelector(), request).uri.written;
}

// A period of two-second numbered segments, its attributes as given.
std::string templatedPeriod(const std::string& id, const std::string& attributes) {
  return "<Period id=\"" + id + "\" " + attributes +
         "><AdaptationSet contentType=\"video\">"
         "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"" +
         id +
         "/$Number$.m4s\"/><Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>";
}

struct PeriodCase {
  const char* name;
  std::string periods;
  uint64_t lastDurationMs;
  uint64_t segments;
};

// Each case's periods in an MPD of `mpdAttributes`, read at 10:20:30 on 1 March 2017: the last
// period's duration and the count of segments listed.
template <size_t N>
void expectLastPeriods(const std::string& mpdAttributes, const PeriodCase (&cases)[N]) {
  for (const PeriodCase& c : cases) {
    ManifestDocument document("http://o/");
    ASSERT_TRUE(
        parseText(document, mpdText(mpdAttributes, c.periods), "Wed, 01 Mar 2017 10:20:30 GMT"))
        << c.name;
    ASSERT_FALSE(document.periods().empty()) << c.name;
    EXPECT_EQ(document.periods().back()->duration(), c.lastDurationMs) << c.name;
    EXPECT_EQ(document.segmentCount(TrackSelector()), c.segments) << c.name;
  }
}

}  // namespace

TEST(ManifestDocument, RefreshThatDropsTheFirstPeriodKeepsLaterNumbers) {
  ManifestDocument document("http://o/live/");
  ASSERT_TRUE(parseText(
      document, mpdText("type=\"dynamic\"", numberedPeriod("p1", 3) + numberedPeriod("p2", 4) +
                                                numberedPeriod("p3", 5))));
  const TrackSelector any;
  EXPECT_EQ(document.segmentCount(any), 12u);
  EXPECT_EQ(mediaUrl(document, 3), "http://o/live/p2/seg-1.m4s");
  EXPECT_EQ(mediaUrl(document, 7), "http://o/live/p3/seg-1.m4s");
  uint64_t start = 0;
  ASSERT_TRUE(document.segmentStartTime(any, 7, start));
  EXPECT_EQ(start, 14000u);

  ASSERT_TRUE(parseText(
      document, mpdText("type=\"dynamic\"", numberedPeriod("p2", 4) + numberedPeriod("p3", 5))));
  EXPECT_EQ(document.retiredCount(any), 3u);
  EXPECT_EQ(document.segmentCount(any), 12u);
  EXPECT_EQ(mediaUrl(document, 3), "http://o/live/p2/seg-1.m4s");
  EXPECT_EQ(mediaUrl(document, 7), "http://o/live/p3/seg-1.m4s");
  EXPECT_EQ(mediaUrl(document, 11), "http://o/live/p3/seg-5.m4s");
  EXPECT_EQ(mediaUrl(document, 2), "");  // retired: no segment
  EXPECT_EQ(mediaUrl(document, 12), "");
  // Times count from the first retired segment too: segment 7 still starts at 14 s.
  ASSERT_TRUE(document.segmentStartTime(any, 7, start));
  EXPECT_EQ(start, 14000u);
  EXPECT_EQ(document.segmentIndexAtTime(any, 15000), 7u);
  EXPECT_EQ(document.segmentIndexAtTime(any, 1000), 3u);  // a retired time: the first held
  EXPECT_TRUE(document.isPeriodStart(any, 3));
  EXPECT_TRUE(document.isPeriodStart(any, 7));
  EXPECT_FALSE(document.isPeriodStart(any, 8));
  EXPECT_EQ(document.totalDuration(false), 24000u);
  EXPECT_EQ(document.totalDuration(true), 18000u);
}

// The segment times count from the first period's start on the MPD's timeline (Period@start):
// 0 without one; after a refresh that retired the first period, its successor's start less the
// retired 6 s, as the times still count those.
TEST(ManifestDocument, TheTimelineStartsAtTheFirstPeriodsStart) {
  auto started = [](const std::string& id, int count, const std::string& start) {
    std::string p = numberedPeriod(id, count);
    return p.insert(p.find(" duration="), " start=\"" + start + "\"");
  };
  ManifestDocument plain("http://o/live/");
  ASSERT_TRUE(parseText(plain, mpdText("type=\"dynamic\"", numberedPeriod("p1", 3))));
  EXPECT_EQ(plain.timelineStartMs(), 0u);

  ManifestDocument document("http://o/live/");
  ASSERT_TRUE(parseText(document, mpdText("type=\"dynamic\"",
                                          started("p1", 3, "PT10S") + started("p2", 4, "PT16S"))));
  EXPECT_EQ(document.timelineStartMs(), 10000u);
  uint64_t start = 0;
  ASSERT_TRUE(document.segmentStartTime(TrackSelector(), 3, start));
  EXPECT_EQ(start, 6000u);  // the second period's first segment: 10 s + 6 s on the timeline
  ASSERT_TRUE(parseText(document, mpdText("type=\"dynamic\"", started("p2", 4, "PT16S"))));
  EXPECT_EQ(document.timelineStartMs(), 10000u);
  // A start that contradicts the retired durations does not wrap.
  ASSERT_TRUE(parseText(document, mpdText("type=\"dynamic\"", started("p2", 4, "PT1S"))));
  EXPECT_EQ(document.timelineStartMs(), 0u);
}

TEST(ManifestDocument, PeriodsWithoutVideoAreNotAccepted) {
  ManifestDocument document("http://o/");
  const std::string audio =
      "<Period id=\"a\"><AdaptationSet contentType=\"audio\"><Representation id=\"a\" "
      "bandwidth=\"1\"/></AdaptationSet></Period>";
  EXPECT_FALSE(parseText(document, mpdText("", audio + audio)));
  EXPECT_FALSE(document.hasPeriods());
  EXPECT_TRUE(parseText(document, mpdText("", audio + numberedPeriod("v", 2))));
  EXPECT_EQ(document.periods().size(), 1u);
  // Unparsable text and another root leave the document as it was.
  EXPECT_TRUE(parseText(document, "<MPD"));
  EXPECT_TRUE(parseText(document, "<MPD xmlns=\"urn:other\"/>"));
  EXPECT_EQ(document.periods().size(), 1u);
}

TEST(ManifestDocument, StaysLiveOnceDynamic) {
  ManifestDocument document("http://o/");
  parseText(document, mpdText("type=\"dynamic\"", numberedPeriod("p", 2)));
  EXPECT_EQ(document.isStatic(), 0);
  parseText(document, mpdText("type=\"static\"", numberedPeriod("p", 2)));
  EXPECT_EQ(document.isStatic(), 0);
}

TEST(ManifestDocument, LiveWindowOfThirtySegments) {
  const std::string period =
      "<Period id=\"p\" duration=\"PT100S\"><AdaptationSet contentType=\"video\">"
      "<SegmentTemplate timescale=\"90000\" duration=\"90000\" media=\"$Number$.m4s\"/>"
      "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>";
  ManifestDocument live("http://o/");
  parseText(live, mpdText("type=\"dynamic\" timeShiftBufferDepth=\"PT30S\"", period));
  const TrackSelector any;
  EXPECT_EQ(live.liveWindowCount(any), 30u);
  uint32_t first = 0, last = 0;
  ASSERT_TRUE(live.segmentRange(any, first, last));
  EXPECT_EQ(first, 70u);
  EXPECT_EQ(last, 99u);
  ManifestDocument fixed("http://o/");
  parseText(fixed, mpdText("type=\"static\" timeShiftBufferDepth=\"PT30S\"", period));
  ASSERT_TRUE(fixed.segmentRange(any, first, last));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 99u);
  // A depth shorter than one segment still leaves one.
  ManifestDocument tiny("http://o/");
  parseText(tiny, mpdText("type=\"dynamic\" timeShiftBufferDepth=\"PT0.5S\"", period));
  ASSERT_TRUE(tiny.segmentRange(any, first, last));
  EXPECT_EQ(first, 99u);
  EXPECT_EQ(last, 99u);
}

TEST(ManifestDocument, NoSegmentsGiveNoRange) {
  ManifestDocument document("http://o/");
  // A period whose template counts nothing (duration 0).
  ASSERT_TRUE(parseText(
      document, mpdText("type=\"dynamic\"",
                        "<Period id=\"p\"><AdaptationSet contentType=\"video\"><SegmentTemplate "
                        "media=\"$Number$\"/>"
                        "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>")));
  uint32_t first = 7, last = 7;
  EXPECT_FALSE(document.segmentRange(TrackSelector(), first, last));
  EXPECT_EQ(first, 7u);
  EXPECT_EQ(last, 7u);
}

TEST(ManifestDocument, IndexAtTheEndOfAPeriodStaysInIt) {
  ManifestDocument document("http://o/");
  parseText(document, mpdText("", numberedPeriod("a", 3) + numberedPeriod("b", 3)));
  const TrackSelector any;
  EXPECT_EQ(document.segmentIndexAtTime(any, 6000), 3u);  // inside period a (3 is its end)
  EXPECT_EQ(document.segmentIndexAtTime(any, 6001), 3u);
  EXPECT_EQ(document.segmentIndexAtTime(any, 8000), 4u);
  EXPECT_EQ(document.segmentIndexAtTime(any, 99000), 6u);
}

TEST(ManifestDocument, TrackNamesAndProfiles) {
  ManifestDocument document("http://o/");
  EXPECT_EQ(document.trackNameAt(0), "");
  EXPECT_EQ(document.trackNameIndex("a"), 0u);
  EXPECT_EQ(document.trackNameIndex("b"), 1u);
  EXPECT_EQ(document.trackNameIndex("a"), 0u);
  EXPECT_EQ(document.trackNameAt(5), "");
  parseText(document, mpdText("", numberedPeriod("p", 1), "urn:a,urn:b,urn:c"));
  EXPECT_EQ(document.profiles(), (std::vector<std::string>{"urn:a", "urn:b", "urn:c"}));
  parseText(document, mpdText("", numberedPeriod("p", 1), "urn:one"));
  EXPECT_EQ(document.profiles(), (std::vector<std::string>{"urn:one"}));
}

TEST(ManifestDocument, DurationsOfADayAndMore) {
  ManifestDocument document("http://o/");
  const std::string period =
      "<Period id=\"p\" duration=\"P1DT2H\"><AdaptationSet contentType=\"video\">"
      "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"$Number$.m4s\"/>"
      "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>";
  parseText(document,
            mpdText("mediaPresentationDuration=\"P2DT0H0M1.5S\" timeShiftBufferDepth=\"P1D\" "
                    "suggestedPresentationDelay=\"PT36H\"",
                    period));
  EXPECT_EQ(document.mediaPresentationDuration(), 172801500u);
  EXPECT_EQ(document.timeShiftBufferDepth(), 86400000u);
  EXPECT_EQ(document.suggestedPresentationDelay(), 129600000u);
  EXPECT_EQ(document.periods()[0]->duration(), 93600000u);
  EXPECT_EQ(document.segmentCount(TrackSelector()), 46800u);
}

TEST(ManifestDocument, AvailabilityAgeFromTheResponseDate) {
  ManifestDocument document("http://o/");
  const std::string period =
      "<Period id=\"p\"><AdaptationSet contentType=\"video\">"
      "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"$Number$.m4s\"/>"
      "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>";
  parseText(document,
            mpdText("type=\"dynamic\" availabilityStartTime=\"2017-03-01T10:00:00Z\" "
                    "publishTime=\"2017-03-01T10:20:00Z\"",
                    period),
            "Wed, 01 Mar 2017 10:20:30 GMT");
  EXPECT_EQ(document.elapsedSinceAvailability(), 1230000u);
  EXPECT_EQ(document.segmentCount(TrackSelector()), 615u);
  EXPECT_EQ(document.availabilityStartMs(), 1488362400000u);
  EXPECT_EQ(document.publishTimeMs(), 1488363600000u);
}

// A live period without a duration lasts from its own begin to the response's date: its
// Period@start, or the end of the period before it. 20 min 30 s after the availability start,
// a period that began at 10 min lists 315 two-second segments, not the 615 of the whole age;
// one that begins after the date lists none.
TEST(ManifestDocument, ALatePeriodCountsItsSegmentsFromItsOwnStart) {
  const PeriodCase cases[] = {
      {"own start", templatedPeriod("p", "start=\"PT10M\""), 630000, 315},
      {"after a period with a duration",
       templatedPeriod("a", "start=\"PT0S\" duration=\"PT10M\"") + templatedPeriod("b", ""), 630000,
       300 + 315},
      {"after a period without video",
       "<Period id=\"s\" start=\"PT4M\" duration=\"PT6M\"/>" + templatedPeriod("b", ""), 630000,
       315},
      {"start after the date", templatedPeriod("p", "start=\"PT30M\""), 0, 0},
      {"no start", templatedPeriod("p", ""), 1230000, 615},
  };
  expectLastPeriods("type=\"dynamic\" availabilityStartTime=\"2017-03-01T10:00:00Z\"", cases);
}

// The last period of a complete presentation without a duration of its own ends with the
// presentation: it lasts mediaPresentationDuration less its begin, not the whole of it.
TEST(ManifestDocument, TheLastPeriodOfACompletePresentationEndsWithIt) {
  const PeriodCase cases[] = {
      {"one period", templatedPeriod("p", ""), 1200000, 600},
      {"after a period with a duration",
       templatedPeriod("a", "start=\"PT0S\" duration=\"PT5M\"") + templatedPeriod("b", ""), 900000,
       150 + 450},
      {"own start",
       templatedPeriod("a", "duration=\"PT5M\"") + templatedPeriod("b", "start=\"PT8M\""), 720000,
       150 + 360},
      {"start after the end", templatedPeriod("p", "start=\"PT30M\""), 0, 0},
  };
  expectLastPeriods("type=\"static\" mediaPresentationDuration=\"PT20M\"", cases);
}

TEST(DashManifest, ProfilesMapToClasses) {
  const std::string period = numberedPeriod("p", 3);
  DashManifest full("http://o/", "a.mpd");
  EXPECT_FALSE(loadText(full, mpdText("", period, "urn:mpeg:dash:profile:full:2011")));
  EXPECT_EQ(full.profileClass(), kProfileUnknown);
  // No period's set answers a container format: the class answers.
  DashManifest ts("http://o/", "a.mpd");
  const std::string tsPeriod =
      "<Period id=\"p\" duration=\"PT6S\"><AdaptationSet contentType=\"video\" "
      "mimeType=\"video/mp2t\">"
      "<SegmentTemplate timescale=\"1\" duration=\"2\" media=\"$Number$.ts\"/>"
      "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>";
  EXPECT_FALSE(loadText(full, mpdText("", tsPeriod, "urn:mpeg:dash:profile:full:2011")));
  EXPECT_EQ(full.containerKind("Bitrate/0"), kProfileUnknown);
  EXPECT_TRUE(loadText(
      ts, mpdText("", tsPeriod,
                  "urn:mpeg:dash:profile:mp2t-main:2011,urn:mpeg:dash:profile:isoff-live:2011")));
  EXPECT_EQ(ts.profileClass(), kProfileTransportStream);
  EXPECT_EQ(ts.containerKind("Bitrate/0"), kProfileTransportStream);
  DashManifest mp4("http://o/", "a.mpd");
  EXPECT_TRUE(loadText(mp4, mpdText("", period)));
  EXPECT_EQ(mp4.containerKind("Bitrate/0"), 1);  // video/mp4
  EXPECT_TRUE(mp4.isPlayable());
  EXPECT_TRUE(mp4.hasVideo());
}

TEST(DashManifest, TrackPathsBecomeSelectors) {
  DashManifest manifest("http://o/", "a.mpd");
  ASSERT_TRUE(loadText(manifest, mpdText("", numberedPeriod("p", 3))));
  const TrackSelector bitrate = manifest.selectorOf("Bitrate/800000");
  EXPECT_EQ(bitrate.contentType, "video");  // the default selection
  EXPECT_EQ(bitrate.key.bandwidth, 800000u);
  std::vector<Rendition> tracks;
  manifest.trackList(tracks);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].uri().resolved, "http://o/a.mpd");
  TrackSelector media = manifest.selectorOf("Media/audio/eng/0/0/x");
  EXPECT_EQ(media.name, manifest.document().trackNameAt(0));
  EXPECT_EQ(media.codecs, "x");
  UriPair location;
  manifest.locationOf(location, "Media/anything");
  EXPECT_EQ(location.resolved, "http://o/a.mpd");
  EXPECT_EQ(location.written, "");
}

TEST(DashManifest, LiveStartSegment) {
  auto live = [](const std::string& extra, int count) {
    return mpdText("type=\"dynamic\" " + extra, numberedPeriod("p", count));
  };
  struct Case {
    const char* extra;
    int count;
    uint32_t start;
  } cases[] = {{"", 100, 94},
               {"suggestedPresentationDelay=\"PT10S\"", 100, 94},
               {"", 3, 0},
               {"suggestedPresentationDelay=\"PT4S\"", 100, 94}};
  for (const Case& c : cases) {
    DashManifest manifest("http://o/", "a.mpd");
    ASSERT_TRUE(loadText(manifest, live(c.extra, c.count)));
    int32_t startMs = -1;
    uint32_t n = 12345;
    EXPECT_TRUE(manifest.chooseStartSegment("Bitrate/0", startMs, nullptr, &n));
    EXPECT_EQ(n, c.start) << c.extra << " " << c.count;
    EXPECT_EQ(startMs, static_cast<int32_t>(2000 * c.start));
  }
  // The delay walk keeps its result when asked to: 10 s back from 99 in 2 s steps is 95.
  struct Keep : StartOptions {
    bool keepDelay() const override { return true; }
  } keep;
  DashManifest manifest("http://o/", "a.mpd");
  ASSERT_TRUE(loadText(manifest, live("suggestedPresentationDelay=\"PT10S\"", 100)));
  int32_t startMs = 0;
  uint32_t n = 0;
  manifest.chooseStartSegment("Bitrate/0", startMs, &keep, &n);
  EXPECT_EQ(n, 95u);
}

// A dynamic MPD's next number past its SegmentTimeline: its template names it (by number, or
// by the time the timeline ends at), so the stream can ask for it before a reload lists it;
// nothing further, nothing on a static MPD, and the listed-segment queries do not move.
TEST(DashManifest, TheNextNumberPastADynamicTimelineHasAUrlAndNothingBeyond) {
  auto timelinePeriod = [](const std::string& media) {
    return "<Period id=\"p\" start=\"PT0S\"><AdaptationSet contentType=\"video\" "
           "mimeType=\"video/mp4\"><SegmentTemplate timescale=\"1000\" startNumber=\"7\" "
           "media=\"p/" +
           media +
           "\" initialization=\"p/init.mp4\"><SegmentTimeline><S t=\"4000\" d=\"2000\" r=\"1\"/>"
           "<S d=\"1500\"/></SegmentTimeline></SegmentTemplate>"
           "<Representation id=\"v\" bandwidth=\"800000\"/></AdaptationSet></Period>";
  };
  struct Case {
    const char* type;
    const char* media;
    const char* next;  // the URL of number 3 (the fourth), "" for none
  } cases[] = {
      {"dynamic", "seg-$Number$.m4s", "http://o/live/p/seg-10.m4s"},
      {"dynamic", "at-$Time$.m4s", "http://o/live/p/at-9500.m4s"},
      {"static", "seg-$Number$.m4s", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.media);
    DashManifest manifest("http://o/live/", "a.mpd");
    ASSERT_TRUE(loadText(manifest, mpdText(std::string("type=\"") + c.type +
                                               "\" availabilityStartTime=\"2026-01-01T00:00:00Z\" "
                                               "mediaPresentationDuration=\"PT10S\"",
                                           timelinePeriod(c.media))));
    UriEntry entry;
    std::shared_ptr<const HlsKey> key;
    std::string text;
    manifest.segmentEntry(entry, "http://o/live/", "Bitrate/0", 2, key, text);
    EXPECT_NE(entry.uri.resolved, "");  // the last one listed
    manifest.segmentEntry(entry, "http://o/live/", "Bitrate/0", 3, key, text);
    EXPECT_EQ(entry.uri.resolved, c.next);
    manifest.segmentEntry(entry, "http://o/live/", "Bitrate/0", 4, key, text);
    EXPECT_EQ(entry.uri.resolved, "");
    int32_t startMs = 0;
    EXPECT_FALSE(manifest.segmentStartTime("Bitrate/0", 3, startMs));
    EXPECT_EQ(manifest.segmentDuration("Bitrate/0", 3), 0);
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(manifest.segmentRange(first, last, "Bitrate/0"));
    EXPECT_EQ(last, 2u);
  }
}

TEST(DashManifest, EntriesAndContinuation) {
  DashManifest manifest("http://o/live/", "a.mpd");
  ASSERT_TRUE(loadText(manifest, mpdText("type=\"dynamic\"", numberedPeriod("p", 5, 10))));
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string text;
  manifest.segmentEntry(entry, "http://elsewhere/", "Bitrate/0", 2, key, text);
  EXPECT_EQ(entry.uri.resolved, "http://o/live/p/seg-12.m4s");
  EXPECT_EQ(text, "http://o/live/a.mpd");
  ASSERT_TRUE(key);
  EXPECT_EQ(manifest.initializationEntry("Bitrate/0").uri.resolved, "http://o/live/p/init.mp4");
  SegmentPosition position;
  EXPECT_TRUE(manifest.continuePosition("http://o/live/p/seg-13.m4s", "Bitrate/0", position));
  EXPECT_EQ(position.get(), 4u);
  EXPECT_FALSE(manifest.continuePosition("http://o/live/p/seg-99.m4s", "Bitrate/0", position));
  EXPECT_EQ(position.get(), 4u);
  EXPECT_EQ(manifest.segmentDuration("Bitrate/0", 1), 2000);
  int32_t last = 0;
  EXPECT_EQ(manifest.presentationDuration("Bitrate/0", last), 10000);
  EXPECT_EQ(last, 2000);
  uint32_t edge = 0;
  EXPECT_TRUE(manifest.liveEdge("Bitrate/0", edge));
  EXPECT_EQ(edge, 4u);
  EXPECT_FALSE(manifest.needsRefresh("Bitrate/0", 3));
  EXPECT_TRUE(manifest.needsRefresh("Bitrate/0", 5));
}

TEST(DashManifest, ChangedRepresentationSetOnRefresh) {
  ManifestDocument document("http://o/");
  auto period = [](const char* reps, const char* t) {
    return std::string(
               "<Period id=\"p\"><AdaptationSet id=\"0\" contentType=\"video\">"
               "<SegmentTemplate timescale=\"1\" "
               "media=\"$RepresentationID$/$Number$.m4s\"><SegmentTimeline>"
               "<S t=\"") +
           t + "\" d=\"2\" r=\"4\"/></SegmentTimeline></SegmentTemplate>" + reps +
           "</AdaptationSet></Period>";
  };
  parseText(document,
            mpdText("type=\"dynamic\"", period("<Representation id=\"a\" bandwidth=\"1\"/>", "0")));
  parseText(document, mpdText("type=\"dynamic\"",
                              period("<Representation id=\"a\" bandwidth=\"1\"/><Representation "
                                     "id=\"b\" bandwidth=\"2\"/>",
                                     "4")));
  // The set (named by its id) kept its template's history: two older segments, numbering
  // unchanged, though its representations changed.
  TrackSelector b;
  b.key.id = "b";
  EXPECT_EQ(document.segmentCount(b), 7u);
  EXPECT_EQ(mediaUrl(document, 0), "http://o/a/1.m4s");
  SegmentRequest request;
  request.index = 6;
  EXPECT_EQ(document.firstEntry(b, request).uri.written, "http://o/b/7.m4s");
}

TEST(DashManifest, ProtectionSignallingOfTheSharedFixture) {
  const std::string path = enginetest::fixturePath("dash/drm/dash.mpd");
  const std::vector<uint8_t> bytes = enginetest::readFile(path);
  ASSERT_FALSE(bytes.empty());
  DashManifest manifest("http://o/drm/", "dash.mpd");
  ASSERT_TRUE(manifest.load(bytes.data(), bytes.size(), "", "", ""));
  const auto& keys = manifest.periodDetail("Bitrate/0");
  ASSERT_EQ(keys.size(), 1u);
  const uint8_t kid[16] = {0x40, 0x60, 0xa8, 0x65, 0x88, 0x78, 0x42, 0x67,
                           0x9c, 0xbf, 0x91, 0xae, 0x5b, 0xae, 0x1e, 0x72};
  EXPECT_TRUE(std::equal(keys[0].begin(), keys[0].end(), kid));
  const auto& boxes = manifest.periodList("Bitrate/0");
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    ASSERT_GE(box.size(), 32u);
    const uint32_t size =
        uint32_t{box[0]} << 24 | uint32_t{box[1]} << 16 | uint32_t{box[2]} << 8 | box[3];
    EXPECT_EQ(size, box.size());
    EXPECT_EQ(std::string(box.begin() + 4, box.begin() + 8), "pssh");
  }
  // The second system is 0xedef8ba9...: its id follows the full-box word.
  EXPECT_EQ(boxes[1][12], 0xed);
  EXPECT_EQ(boxes[1][13], 0xef);
  EXPECT_EQ(manifest.segmentCount("Bitrate/0"), 5);
  EXPECT_EQ(manifest.initializationEntry("Bitrate/0").uri.resolved,
            "http://o/drm/video-H264-288-400k_init.mp4");
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string text;
  manifest.segmentEntry(entry, "http://o/drm/", "Bitrate/0", 4, key, text);
  EXPECT_EQ(entry.uri.resolved, "http://o/drm/video-H264-288-400k_5.m4s");
  std::vector<Rendition> tracks;
  manifest.trackList(tracks);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].flags() & 1024u, 1024u);  // Role main
}

TEST(DashManifest, PrefixedNamespacesAndTheFactory) {
  const std::string text =
      "<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\" "
      "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">"
      "<mpd:Period id=\"p\" duration=\"PT4S\"><mpd:BaseURL>http://cdn/x/</mpd:BaseURL>"
      "<mpd:AdaptationSet contentType=\"video\"><mpd:SegmentTemplate timescale=\"1\" "
      "duration=\"2\" media=\"$Number$.m4s\"/>"
      "<mpd:Representation id=\"v\" bandwidth=\"1\"/></mpd:AdaptationSet>"
      "<AdaptationSet contentType=\"video\"><Representation id=\"other-namespace\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "</mpd:Period></mpd:MPD>";
  DashManifest manifest("http://o/", "a.mpd");
  ASSERT_TRUE(loadText(manifest, text));
  ASSERT_EQ(manifest.document().periods().at(0)->adaptationSets.size(), 1u);
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string out;
  manifest.segmentEntry(entry, "http://o/", "Bitrate/0", 1, key, out);
  EXPECT_EQ(entry.uri.resolved, "http://cdn/x/2.m4s");  // an absolute BaseURL replaces the rest

  ManifestFactory& factory = ManifestFactory::instance();
  registerDashManifest(factory);
  const ManifestFactory::Entry* byExtension = factory.findByExtension("mpd");
  const ManifestFactory::Entry* byMime = factory.findByMimeType("text/xml");
  ASSERT_TRUE(byExtension && byMime);
  EXPECT_EQ(byExtension->rank, 0);
  std::unique_ptr<Manifest> made(byExtension->creator(1, "http://o/", "a.mpd", 0, 0));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->formatKind(), 1);
  EXPECT_EQ(made->segmentMargin(), 4);
  EXPECT_EQ(made->liveStartDistance(), 6);
}
