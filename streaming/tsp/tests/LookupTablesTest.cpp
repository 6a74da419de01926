#include "tsp/LookupTables.h"

#include <gtest/gtest.h>

namespace {

using namespace orbel::tsp;

TEST(LookupTables, CodecListsGiveTheFirstVideoAndAudioEntries) {
  const CodecChoice c = chooseCodecs("avc1.64001f, mp4a.40.2");
  EXPECT_EQ(c.video, "avc1.64001f");
  EXPECT_EQ(c.audio, "mp4a.40.2");
  const CodecChoice d = chooseCodecs(" wvtt ,ec-3,hvc1.1.6.L93.90, avc1.4d401e ,ac-3");
  EXPECT_EQ(d.video, "hvc1.1.6.L93.90");
  EXPECT_EQ(d.audio, "ec-3");
  const std::pair<const char*, int32_t> kinds[] = {{"ec-3", kCodecAudio},   {"ac-3", kCodecAudio},
                                                   {"drac.1", kCodecVideo}, {"dra1.x", kCodecAudio},
                                                   {"dtsc", kCodecAudio},   {"stpp", 0},
                                                   {"AVC1.64", 0},          {"", 0}};
  for (const auto& [entry, kind] : kinds) EXPECT_EQ(codecKind(entry), kind) << entry;
}

TEST(LookupTables, TheFirstKnownDashProfileWins) {
  EXPECT_EQ(dashContainerKind(
                {"urn:mpeg:dash:profile:mp2t-main:2011", "urn:mpeg:dash:profile:isoff-live:2011"}),
            kContainerMpeg2Ts);
  EXPECT_EQ(
      dashContainerKind({"urn:example:unknown", "urn:mpeg:dash:profile:isoff-on-demand:2011"}),
      kContainerIsoBmff);
  EXPECT_EQ(dashContainerKind({"urn:example:unknown"}), kContainerUnknown);
  EXPECT_EQ(dashContainerKind({}), kContainerUnknown);
}

TEST(LookupTables, RoleFlagsBySchemeAndValue) {
  const struct {
    const char *scheme, *value;
    int32_t flag;
  } cases[] = {
      {"urn:mpeg:dash:role:2011", "main", 0x400},
      {"urn:mpeg:dash:role", "commentary", 0x4000},
      {"urn:mpeg:dash:role:2011", "Main", 0},
      {"urn:tva:metadata:cs:AudioPurposeCS:2007", "2", 0x8000},
      {"urn:tva:metadata:cs:AudioPurposeCS:2007", "main", 0},
      {"urn:example", "main", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dashRoleFlag(c.scheme, c.value), c.flag) << c.scheme << " " << c.value;
}

TEST(LookupTables, RequestPermitsByDeliveryMode) {
  EXPECT_FALSE(requestPermitted(1, 11));
  EXPECT_TRUE(requestPermitted(2, 11));
  EXPECT_FALSE(requestPermitted(1, 5));
  EXPECT_FALSE(requestPermitted(2, 5));
  EXPECT_TRUE(requestPermitted(1, 3));
  EXPECT_TRUE(requestPermitted(2, 17));
  EXPECT_FALSE(requestPermitted(3, 3));
}

TEST(LookupTables, SegmentDefaultsPrefixesNamespacesAndBoxes) {
  EXPECT_EQ(segmentAttributeDefault(kSegmentDuration), 0u);
  EXPECT_EQ(segmentAttributeDefault(kStartNumber), 1u);
  EXPECT_EQ(segmentAttributeDefault(kTimescale), 1u);
  EXPECT_FALSE(segmentAttributeDefault(9));

  EXPECT_EQ(trackPathPrefix(TrackKind::Audio), "Media/audio/");
  EXPECT_EQ(trackPathPrefix(TrackKind::Video), "Media/video/unknown/");
  EXPECT_EQ(trackPathPrefix(TrackKind::Subtitles), "Media/subs/");
  EXPECT_EQ(trackPathPrefix(TrackKind::Other), "Media/other/unknown/");
  EXPECT_EQ(kBitrateWord, "Bitrate");

  EXPECT_EQ(reservedXmlNamespace("xml"), "http://www.w3.org/XML/1998/namespace");
  EXPECT_EQ(reservedXmlNamespace("xmlns"), "http://www.w3.org/2000/xmlns/");
  EXPECT_FALSE(reservedXmlNamespace("mpd"));

  EXPECT_EQ(containerBoxTypes().size(), 26u);
  EXPECT_TRUE(isContainerBoxType("moov"));
  EXPECT_TRUE(isContainerBoxType("schi"));
  EXPECT_FALSE(isContainerBoxType("mdat"));
  EXPECT_FALSE(isContainerBoxType("moo"));
}

}  // namespace
