// The MPD model and the track queries: drop rules, inheritance, content types, track names,
// roles, descriptions, bitrates, container formats and protection signalling.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parsers/XmlDocument.h"
#include "parsers/XmlLookup.h"
#include "parsers/dash/ManifestDocument.h"
#include "parsers/dash/MpdModel.h"

using namespace orbel::abr;

namespace {

struct ModelPeriod {
  explicit ModelPeriod(const std::string& periodXml) {
    text = "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" xmlns:cenc=\"urn:mpeg:cenc:2013\">" +
           periodXml + "</MPD>";
    xml.load(text.data(), text.size());
    period = std::make_shared<Period>(&document,
                                      findQualified(xml.root(), "Period", kMpdNamespace, false));
  }
  const AdaptationSet& set(size_t i) const { return *period->adaptationSets.at(i); }
  std::string text;
  ManifestDocument document{"http://o/"};
  XmlDocument xml;
  std::shared_ptr<Period> period;
};

const char* kVideoSet =
    "<AdaptationSet contentType=\"video\"><Representation id=\"v\" "
    "bandwidth=\"1000\"/></AdaptationSet>";

}  // namespace

TEST(MpdModel, ARepresentationWithoutBandwidthEmptiesItsPeriod) {
  ModelPeriod p(std::string("<Period>") + kVideoSet +
                "<AdaptationSet contentType=\"audio\"><Representation id=\"a\" bandwidth=\"1\"/>"
                "<Representation id=\"b\"/></AdaptationSet></Period>");
  EXPECT_FALSE(p.period->hasAdaptationSets());
  ModelPeriod noId(std::string("<Period>") + kVideoSet +
                   "<AdaptationSet contentType=\"audio\"><Representation "
                   "bandwidth=\"5\"/></AdaptationSet></Period>");
  EXPECT_FALSE(noId.period->hasAdaptationSets());
  ModelPeriod empty(std::string("<Period>") + kVideoSet +
                    "<AdaptationSet contentType=\"audio\"/></Period>");
  EXPECT_FALSE(empty.period->hasAdaptationSets());
  ModelPeriod fine(std::string("<Period>") + kVideoSet + "</Period>");
  EXPECT_TRUE(fine.period->hasAdaptationSets());
  EXPECT_TRUE(fine.period->hasVideo());
}

TEST(MpdModel, ContentTypeFromMimeTypes) {
  ModelPeriod p(
      "<Period><AdaptationSet mimeType=\"application/ttml+xml\"><Representation id=\"t\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet><Representation id=\"x\" bandwidth=\"1\"/><Representation id=\"y\" "
      "bandwidth=\"1\" mimeType=\"audio/mp4\"/></AdaptationSet>"
      "<AdaptationSet contentType=\"audiovideo\"><Representation id=\"z\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet mimeType=\"image/png\"><Representation id=\"i\" "
      "bandwidth=\"1\"/></AdaptationSet></Period>");
  EXPECT_EQ(p.set(0).contentType, "ttml");
  EXPECT_EQ(p.set(0).kind(), AdaptationKind::kText);
  EXPECT_EQ(p.set(1).contentType, "audio");
  EXPECT_EQ(p.set(2).kind(), AdaptationKind::kAudio);  // audio is tested first
  EXPECT_EQ(p.set(3).kind(), AdaptationKind::kOther);
  EXPECT_FALSE(p.period->hasVideo());
  EXPECT_EQ(contentTypeFromMimeType("video/mp4"),
            std::make_pair(std::string("video"), std::string("mp4")));
  EXPECT_EQ(contentTypeFromMimeType("plain").first, "plain");
}

TEST(MpdModel, RepresentationsInheritFromTheSetElementOnly) {
  ModelPeriod p(
      "<Period><AdaptationSet contentType=\"video\" width=\"1280\" codecs=\"avc1.4d401f\">"
      "<ContentComponent contentType=\"video\" height=\"720\" mimeType=\"video/mp4\"/>"
      "<Representation id=\"a\" bandwidth=\"1\" height=\"540\"/></AdaptationSet></Period>");
  const Representation& r = *p.set(0).representations.at(0);
  EXPECT_EQ(r.width, 1280u);
  EXPECT_EQ(r.height, 540u);
  EXPECT_EQ(r.codecs, "avc1.4d401f");
  EXPECT_TRUE(r.mimeType.empty());  // the ContentComponent's attributes never reach it
  EXPECT_EQ(p.set(0).mimeType, "video/mp4");
}

TEST(MpdModel, TrackNames) {
  ModelPeriod p(
      "<Period>"
      "<AdaptationSet id=\"named\" contentType=\"audio\" lang=\"fr\"><Representation id=\"a\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet contentType=\"audio\" lang=\"eng\" codecs=\"mp4a.40.2\"><Accessibility "
      "schemeIdUri=\"s\" value=\"v\"/>"
      "<Representation id=\"a\" bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet contentType=\"video\"><Representation id=\"1\" "
      "bandwidth=\"1\"/><Representation id=\"2\" bandwidth=\"2\"/></AdaptationSet>"
      "<AdaptationSet contentType=\"video\"><Representation id=\"only\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "</Period>");
  EXPECT_EQ(p.set(0).trackName(), "named");
  EXPECT_EQ(p.set(1).trackName(), "audio_eng_mp4a.40.2_HoH");
  EXPECT_EQ(p.set(2).trackName(), "video");
  EXPECT_EQ(p.set(3).trackName(), "video_only");
}

TEST(MpdModel, KeyIdsAndProtectionBoxes) {
  ModelPeriod p(
      "<Period><AdaptationSet contentType=\"video\">"
      "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\" "
      "cenc:default_KID=\"4060a865-8878-4267-9cbf-91ae5bae1e72   "
      "00112233-4455-6677-8899-aabbccddeeff 060a865-8878-4267-9cbf-91ae5bae1e72\"/>"
      "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cbcs\" "
      "cenc:default_KID=\"00112233-4455-6677-8899-aabbccddeeff\"/>"
      "<ContentProtection "
      "schemeIdUri=\"urn:uuid:x\"><cenc:pssh>AAAAAA==</cenc:pssh></ContentProtection>"
      "<ContentProtection "
      "schemeIdUri=\"urn:uuid:y\"><cenc:pssh></cenc:pssh><pssh>AAAA</pssh></ContentProtection>"
      "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>");
  const AdaptationSet& s = p.set(0);
  ASSERT_EQ(s.keyIds.size(), 2u);  // the 35-character token is skipped
  EXPECT_EQ(s.keyIds[0][0], 0x40);
  EXPECT_EQ(s.keyIds[0][15], 0x72);
  EXPECT_EQ(s.keyIds[1][15], 0xff);
  ASSERT_EQ(s.protectionBoxes.size(), 1u);
  EXPECT_EQ(s.protectionBoxes[0], std::vector<uint8_t>(4, 0));
  EXPECT_FALSE(parseUuid("4060a865-8878-4267-9cbf-91ae5bae1e7"));
  EXPECT_FALSE(parseUuid("4060a865x8878-4267-9cbf-91ae5bae1e72"));
  EXPECT_FALSE(parseUuid("4060a865-8878-4267-9cbf-91ae5bae1e7g"));
}

TEST(TrackQueries, SelectorsAndTheFirstSetFallback) {
  ModelPeriod p(
      "<Period><AdaptationSet contentType=\"video\" codecs=\"avc1\"><Representation id=\"v1\" "
      "bandwidth=\"800\"/>"
      "<Representation id=\"v2\" bandwidth=\"1600\"/></AdaptationSet>"
      "<AdaptationSet contentType=\"audio\" lang=\"eng\"><Representation id=\"a\" "
      "bandwidth=\"64\"/></AdaptationSet></Period>");
  TrackSelector audio;
  audio.lang = "eng";
  EXPECT_EQ(p.period->indexOf(audio), 1u);
  TrackSelector missing;
  missing.name = "nothing";
  EXPECT_EQ(p.period->indexOf(missing), 0u);
  TrackSelector codecs;
  codecs.codecs = "hev1";
  EXPECT_EQ(p.period->indexOf(codecs), 1u);  // the audio set has no codecs: not compared
  TrackSelector byKey;
  byKey.key.bandwidth = 1600;
  SegmentRequest request;
  EXPECT_FALSE(p.period->segmentInfoFor(byKey, request));  // no addressing at all
  EXPECT_EQ(request.representationId, "v2");
  EXPECT_EQ(p.period->segmentCount(byKey), 0u);
}

TEST(TrackQueries, RolesAndDescriptions) {
  ModelPeriod p(
      "<Period>"
      "<AdaptationSet contentType=\"video\" group=\"1\"><Representation id=\"v\" bandwidth=\"1\" "
      "codecs=\"avc1.64001f\"/></AdaptationSet>"
      "<AdaptationSet contentType=\"audio\" lang=\"eng\"><Role "
      "schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"main\"/>"
      "<Accessibility schemeIdUri=\"urn:tva:metadata:cs:AudioPurposeCS:2007\" value=\"2\"/>"
      "<Representation id=\"a\" bandwidth=\"1\" codecs=\"mp4a.40.2\"/></AdaptationSet>"
      "<AdaptationSet contentType=\"audio\" lang=\"fra\"><Role "
      "schemeIdUri=\"urn:mpeg:dash:role:2011 \" value=\"main\"/>"
      "<Role schemeIdUri=\"urn:mpeg:dash:role\" value=\"commentary\"/><Role "
      "schemeIdUri=\"urn:mpeg:dash:role\" value=\"\"/>"
      "<Representation id=\"b\" bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet mimeType=\"image/jpeg\"><Representation id=\"i\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "</Period>");
  EXPECT_EQ(p.set(2).roles.size(), 2u);  // the one without a value is dropped
  std::vector<TrackDescription> out;
  SegmentRequest request;
  p.period->describeTracks(request, out);
  ASSERT_EQ(out.size(), 3u);  // the image set has no known kind
  EXPECT_EQ(out[0].kind(), 1);
  EXPECT_EQ(out[0].name(), "video  video_v");
  EXPECT_EQ(out[0].label(), "1");
  EXPECT_EQ(out[0].format(), "avc1.64001f");
  EXPECT_EQ(out[0].roleBits(), 1 | 2);
  EXPECT_EQ(out[1].name(), "audio  audio_eng_a_HoH");
  EXPECT_EQ(out[1].label(), out[1].name());
  EXPECT_EQ(out[1].language(), "eng");
  EXPECT_EQ(out[1].roleBits(), 1024 | 32768 | 1 | 2);
  EXPECT_EQ(out[1].trackPath(), "Media/audio/eng/1/0/mp4a.40.2");
  EXPECT_EQ(out[2].roleBits(), 16384 | 2);  // a scheme with a trailing space counts nothing
  EXPECT_EQ(out[2].index(), 2);
  EXPECT_EQ(p.document.trackNameAt(1), "audio_eng_a_HoH");
}

TEST(TrackQueries, BitratesAscendingAndStable) {
  ModelPeriod p(
      "<Period><AdaptationSet contentType=\"video\">"
      "<Representation id=\"a\" bandwidth=\"3000000\"/><Representation id=\"b\" "
      "bandwidth=\"1500000\"/>"
      "<Representation id=\"c\" bandwidth=\"800\"/><Representation id=\"d\" bandwidth=\"1500000\" "
      "width=\"640\"/>"
      "</AdaptationSet></Period>");
  std::vector<BitrateEntry> entries;
  p.period->bitrates(TrackSelector(), entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_STREQ(entries[0].id, "b");
  EXPECT_STREQ(entries[1].id, "d");
  EXPECT_STREQ(entries[2].id, "a");
  EXPECT_EQ(entries[0].kilobits, 1500u);
  EXPECT_EQ(entries[2].kilobits, 3000u);
  EXPECT_EQ(entries[1].width, 640u);
  EXPECT_EQ(entries[0].valid, 1);
}

TEST(TrackQueries, ContainerFormats) {
  ModelPeriod p(
      "<Period><AdaptationSet mimeType=\"application/ttml+xml\"><Representation id=\"a\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"b\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet mimeType=\"video/mp2t\"><Representation id=\"c\" "
      "bandwidth=\"1\"/></AdaptationSet>"
      "<AdaptationSet><Representation id=\"d\" bandwidth=\"1\"/><Representation id=\"e\" "
      "bandwidth=\"1\" mimeType=\"audio/mp4\"/></AdaptationSet>"
      "<AdaptationSet><Representation id=\"f\" bandwidth=\"1\"/></AdaptationSet></Period>");
  const int32_t expected[] = {3, 2, -1, 2, -1};
  for (size_t i = 0; i < 5; ++i) {
    int32_t format = -1;
    const bool found = p.set(i).containerFormat(format);
    EXPECT_EQ(found, expected[i] != -1) << i;
    EXPECT_EQ(format, expected[i]) << i;
  }
}

TEST(MpdModel, MergeOfPeriodsWithADifferentSetCountChangesNothing) {
  const std::string tmpl =
      "<SegmentTemplate timescale=\"1\" media=\"$Number$\"><SegmentTimeline><S t=\"%T\" d=\"10\" "
      "r=\"5\"/></SegmentTimeline></SegmentTemplate>";
  auto withT = [&](const char* t, bool extra) {
    std::string s = tmpl;
    s.replace(s.find("%T"), 2, t);
    return "<Period><AdaptationSet contentType=\"video\">" + s +
           "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet>" +
           (extra ? "<AdaptationSet contentType=\"audio\"><Representation id=\"a\" "
                    "bandwidth=\"1\"/></AdaptationSet>"
                  : "") +
           "</Period>";
  };
  ModelPeriod old(withT("0", true));
  ModelPeriod fresh(withT("30", false));
  fresh.period->mergeFrom(*old.period);
  EXPECT_EQ(fresh.period->segmentCount(TrackSelector()), 6u);
  ModelPeriod same(withT("0", false));
  fresh.period->mergeFrom(*same.period);
  EXPECT_EQ(fresh.period->segmentCount(TrackSelector()), 9u);
}

TEST(BaseUrlElement, ReadsOnlyTheMpdNamespace) {
  ModelPeriod p(
      "<Period><BaseURL xmlns=\"urn:other\">no/</BaseURL><AdaptationSet "
      "contentType=\"video\"><BaseURL/>"
      "<Representation id=\"v\" "
      "bandwidth=\"1\"><BaseURL>http://b/x/</BaseURL></Representation></AdaptationSet></Period>");
  EXPECT_EQ(p.period->baseUrl(), "");
  EXPECT_EQ(p.set(0).baseUrl(), "");
  // Absolute BaseURLs replace what is above them: resolution, not concatenation.
  EXPECT_EQ(p.set(0).representations[0]->effectiveBaseUrl(), "http://b/x/");
}

TEST(TrackTable, SumsTracksOverPeriods) {
  const std::string set =
      "<AdaptationSet contentType=\"video\" id=\"main\"><SegmentTemplate timescale=\"1000\" "
      "duration=\"2000\" "
      "startNumber=\"3\" media=\"$Number$.m4s\"/><Representation id=\"a\" "
      "bandwidth=\"1\"/>%R</AdaptationSet>";
  auto periodWith = [&](const char* duration, const char* extra) {
    std::string s = set;
    s.replace(s.find("%R"), 2, extra);
    return std::string("<Period duration=\"") + duration + "\">" + s + "</Period>";
  };
  ModelPeriod one(periodWith("PT10S", ""));
  ModelPeriod two(periodWith("PT4S", "<Representation id=\"b\" bandwidth=\"2\"/>"));
  TrackTable table;
  table.addPeriod(*one.period);
  table.addPeriod(*two.period);
  ASSERT_EQ(table.groups().size(), 1u);
  const auto& group = table.groups()[0];
  EXPECT_EQ(group.name, "main");
  ASSERT_EQ(group.representations.size(), 2u);
  EXPECT_EQ(group.representations[0].statistics.segmentCount, 7u);  // 5 + 2
  EXPECT_EQ(group.representations[0].statistics.startNumber, 3u);
  EXPECT_EQ(group.representations[0].statistics.timescale, 1000u);
  EXPECT_EQ(group.representations[1].statistics.segmentCount, 2u);
  EXPECT_EQ(table.totalDurationMs(), 14000u);
  TrackSelector b;
  b.key.id = "b";
  EXPECT_EQ(table.segmentCount(b), 2u);
  TrackSelector none;
  none.name = "other";
  EXPECT_EQ(table.segmentCount(none), 0u);
}

TEST(SegmentAddressingBaseUrl, ABareBaseUrlIsOneSegment) {
  ModelPeriod p(
      "<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
      "<BaseURL>whole.mp4</BaseURL></Representation></AdaptationSet></Period>");
  TrackSelector any;
  SegmentRequest request;
  request.baseUrl = "http://o/";
  const auto info = p.period->segmentInfoFor(any, request);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind(), SegmentInfoKind::kBaseUrl);
  EXPECT_EQ(info->get(kKeySegmentCount), 1u);
  request.index = 5;
  EXPECT_EQ(info->mediaSegment(request).url, "http://o/whole.mp4");
  EXPECT_TRUE(info->initializationSegment(request).url.empty());
  EXPECT_TRUE(info->indexSegment(request).url.empty());
}
