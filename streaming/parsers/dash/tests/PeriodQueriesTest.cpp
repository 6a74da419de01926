// The first-period queries of the DASH front: the protection signalling of a track's
// adaptation set and its segment index, over multi-period, live and refreshed MPDs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parsers/dash/DashManifest.h"
#include "parsers/dash/ManifestDocument.h"

using namespace orbel::abr;

namespace {

// Key ids 11111111-... (first period) and 22222222-... (second), and a 32-byte W3C ClearKey
// pssh with no key ids and no data.
const char* kPeriodKid1 = "11111111-2222-3333-4444-555555555555";
const char* kPeriodKid2 = "22222222-2222-3333-4444-555555555555";
const char* kPeriodPssh = "AAAAIHBzc2gAAAAAEHfv7MCyTQKs4zweUuL7SwAAAAA=";

std::string periodProtection(const std::string& kid, bool withPssh) {
  return "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\" "
         "cenc:default_KID=\"" +
         kid + "\"/>" +
         (withPssh ? std::string("<ContentProtection "
                                 "schemeIdUri=\"urn:uuid:1077efec-c0b2-4d02-ace3-3c1e52e2fb4b\">"
                                 "<cenc:pssh>") +
                         kPeriodPssh + "</cenc:pssh></ContentProtection>"
                   : std::string());
}

// A period of `count` two-second segments; `video` holds the video set's own children.
std::string templatePeriod(const std::string& id, int count, const std::string& video) {
  return "<Period id=\"" + id + "\" duration=\"PT" + std::to_string(2 * count) +
         "S\"><AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">" + video +
         "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"" + id +
         "/$Number$.m4s\" initialization=\"" + id +
         "/init.mp4\"/><Representation id=\"v\" bandwidth=\"800000\"/></AdaptationSet>"
         "<AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" lang=\"en\">" +
         periodProtection(kPeriodKid2, false) +
         "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"" + id +
         "/a$Number$.m4s\"/><Representation id=\"a\" bandwidth=\"64000\"/></AdaptationSet>"
         "</Period>";
}

// A single-file period whose index lies at bytes 0-399 of f.mp4: no segment before its index.
std::string segmentBasePeriod(const std::string& id) {
  return "<Period id=\"" + id +
         "\" duration=\"PT10S\"><AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">"
         "<Representation id=\"v\" bandwidth=\"800000\"><BaseURL>f.mp4</BaseURL>"
         "<SegmentBase indexRange=\"0-399\"/></Representation></AdaptationSet></Period>";
}

std::string periodMpd(const std::string& attributes, const std::string& periods) {
  return "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "xmlns:cenc=\"urn:mpeg:cenc:2013\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" " +
         attributes + ">" + periods + "</MPD>";
}

bool loadPeriodMpd(DashManifest& manifest, const std::string& text) {
  return manifest.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "", "", "");
}

void appendBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A version-0 sidx (timescale 1000, first offset 0) of references of the given sizes, one
// second each.
std::shared_ptr<const std::vector<uint8_t>> periodSidx(const std::vector<uint32_t>& sizes) {
  std::vector<uint8_t> box;
  appendBe32(box, 0);
  box.insert(box.end(), {'s', 'i', 'd', 'x'});
  for (uint32_t v : {0u, 1u, 1000u, 0u, 0u, static_cast<uint32_t>(sizes.size())}) {
    appendBe32(box, v);
  }
  for (uint32_t size : sizes) {
    appendBe32(box, size);
    appendBe32(box, 1000);
    appendBe32(box, 0x90000000u);
  }
  const uint32_t total = static_cast<uint32_t>(box.size());
  for (int i = 0; i < 4; ++i) box[i] = static_cast<uint8_t>(total >> (24 - 8 * i));
  return std::make_shared<const std::vector<uint8_t>>(std::move(box));
}

}  // namespace

TEST(DashPeriodQueries, DetailAndListComeFromTheFirstPeriodsSelectedSet) {
  DashManifest manifest("http://o/mp/", "a.mpd");
  ASSERT_TRUE(loadPeriodMpd(
      manifest, periodMpd("type=\"static\"",
                          templatePeriod("p1", 3, periodProtection(kPeriodKid1, true)) +
                              templatePeriod("p2", 3, periodProtection(kPeriodKid2, false)))));
  ASSERT_EQ(manifest.document().periods().size(), 2u);
  const auto& keys = manifest.periodDetail("Bitrate/0");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0][0], 0x11);  // the first period's key, not the second's 0x22
  EXPECT_EQ(keys[0][15], 0x55);
  const auto& boxes = manifest.periodList("Bitrate/0");
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(boxes[0].size(), 32u);
  EXPECT_EQ(std::string(boxes[0].begin() + 4, boxes[0].begin() + 8), "pssh");
  EXPECT_EQ(boxes[0][12], 0x10);
  EXPECT_EQ(boxes[0][27], 0x4b);

  // The audio set of the same period: its own key, no boxes.
  TrackSelector audio;
  audio.contentType = "audio";
  const auto& audioKeys = manifest.document().periodDetailOf(audio);
  ASSERT_EQ(audioKeys.size(), 1u);
  EXPECT_EQ(audioKeys[0][0], 0x22);
  EXPECT_TRUE(manifest.document().periodListOf(audio).empty());
}

TEST(DashPeriodQueries, WithoutPeriodsEveryAnswerIsEmpty) {
  const std::vector<std::string> inputs = {
      "",                                                    // nothing loaded
      "<MPD/>",                                              // no namespace
      periodMpd("", ""),                                     // no period
      periodMpd("", "<Period><AdaptationSet contentType=\"audio\"/></Period>"),  // no video
      "\xff\xfe<not xml",
  };
  for (const std::string& text : inputs) {
    SCOPED_TRACE(text);
    DashManifest manifest("http://o/", "a.mpd");
    if (!text.empty()) EXPECT_FALSE(loadPeriodMpd(manifest, text));
    EXPECT_TRUE(manifest.periodDetail("Bitrate/0").empty());
    EXPECT_TRUE(manifest.periodList("Bitrate/0").empty());
    EXPECT_FALSE(manifest.firstSourceAnswer("Bitrate/0"));
    EXPECT_FALSE(manifest.sourceHandles("Bitrate/0", periodSidx({100, 200})));
  }
}

TEST(DashPeriodQueries, SegmentIndexGoesToTheFirstPeriodWithASource) {
  // The single-file first period has no segment before its index: it is still the period
  // asked, not the template period after it.
  DashManifest manifest("http://o/sb/", "a.mpd");
  ASSERT_TRUE(loadPeriodMpd(manifest, periodMpd("type=\"static\"", segmentBasePeriod("p1") +
                                                                       templatePeriod("p2", 2, ""))));
  const std::string path = "Bitrate/0";
  EXPECT_EQ(manifest.segmentCount(path), 2);  // the template period's only
  EXPECT_FALSE(manifest.firstSourceAnswer(path));

  // A missing buffer, bytes that are no sidx and a truncated sidx change nothing.
  EXPECT_FALSE(manifest.sourceHandles(path, nullptr));
  EXPECT_FALSE(manifest.sourceHandles(
      path, std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(64, 0x41))));
  auto truncated = std::make_shared<std::vector<uint8_t>>(*periodSidx({100, 200}));
  truncated->resize(20);
  EXPECT_FALSE(manifest.sourceHandles(path, truncated));
  EXPECT_FALSE(manifest.firstSourceAnswer(path));

  ASSERT_TRUE(manifest.sourceHandles(path, periodSidx({1000, 2000, 500})));
  EXPECT_TRUE(manifest.firstSourceAnswer(path));
  EXPECT_EQ(manifest.segmentCount(path), 5);
  // The first segment follows the 400-byte index.
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string text;
  manifest.segmentEntry(entry, "http://o/sb/", path, 1, key, text);
  EXPECT_EQ(entry.uri.resolved, "http://o/sb/f.mp4");
  EXPECT_EQ(entry.flags & kUriByteRange, kUriByteRange);
  EXPECT_EQ(entry.rangeStart, 1400u);
  EXPECT_EQ(entry.rangeLength, 2000u);
  manifest.segmentEntry(entry, "http://o/sb/", path, 3, key, text);
  EXPECT_EQ(entry.uri.resolved, "http://o/sb/p2/1.m4s");
}

TEST(DashPeriodQueries, TemplateTracksAreReadyAndTakeNoIndex) {
  DashManifest manifest("http://o/t/", "a.mpd");
  ASSERT_TRUE(loadPeriodMpd(manifest, periodMpd("", templatePeriod("p1", 3, ""))));
  EXPECT_TRUE(manifest.firstSourceAnswer("Bitrate/0"));
  EXPECT_FALSE(manifest.sourceHandles("Bitrate/0", periodSidx({100})));
  EXPECT_EQ(manifest.segmentCount("Bitrate/0"), 3);
  EXPECT_TRUE(manifest.periodDetail("Bitrate/0").empty());  // no protection
}

TEST(DashPeriodQueries, RefreshThatRetiresTheFirstPeriodMovesTheAnswers) {
  DashManifest manifest("http://o/live/", "live.mpd");
  const std::string p1 = templatePeriod("p1", 3, periodProtection(kPeriodKid1, true));
  const std::string p2 = templatePeriod("p2", 3, periodProtection(kPeriodKid2, false));
  ASSERT_TRUE(loadPeriodMpd(manifest, periodMpd("type=\"dynamic\"", p1 + p2)));
  ASSERT_EQ(manifest.periodDetail("Bitrate/0").at(0)[0], 0x11);
  ASSERT_EQ(manifest.periodList("Bitrate/0").size(), 1u);

  ASSERT_TRUE(loadPeriodMpd(manifest, periodMpd("type=\"dynamic\"", p2)));
  ASSERT_NE(manifest.document().retiredPeriods(), nullptr);
  // Three retired segments keep the numbers: the new first period starts at 3.
  EXPECT_EQ(manifest.document().segmentCount(manifest.selectorOf("Bitrate/0")), 6u);
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string text;
  manifest.segmentEntry(entry, "http://o/live/", "Bitrate/0", 3, key, text);
  EXPECT_EQ(entry.uri.resolved, "http://o/live/p2/1.m4s");
  ASSERT_EQ(manifest.periodDetail("Bitrate/0").size(), 1u);
  EXPECT_EQ(manifest.periodDetail("Bitrate/0")[0][0], 0x22);
  EXPECT_TRUE(manifest.periodList("Bitrate/0").empty());
  EXPECT_TRUE(manifest.firstSourceAnswer("Bitrate/0"));
  EXPECT_TRUE(manifest.isPeriodStart("Bitrate/0", 3));

  // A refresh with no period retires the rest: the answers are empty, the numbers stay.
  loadPeriodMpd(manifest, periodMpd("type=\"dynamic\"", ""));
  EXPECT_TRUE(manifest.document().periods().empty());
  EXPECT_TRUE(manifest.periodDetail("Bitrate/0").empty());
  EXPECT_TRUE(manifest.periodList("Bitrate/0").empty());
  EXPECT_FALSE(manifest.firstSourceAnswer("Bitrate/0"));
  EXPECT_EQ(manifest.document().segmentCount(manifest.selectorOf("Bitrate/0")), 6u);
}
