// The audio and subtitle choice over masters parsed by the HLS manifest: ffmpeg's master with
// its AAC group and its WebVTT one, and a master with two audio languages, where the element
// turning a language off changes the answer's bits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enginetest/StreamFixtures.h"
#include "hls/RenditionSelection.h"
#include "parsers/hls/HlsManifest.h"

namespace {

using namespace orbel::abr;

std::vector<Rendition> renditionsOf(const std::string& text, const std::string& url) {
  const size_t slash = url.rfind('/');
  HlsManifest manifest(url.substr(0, slash + 1), url.substr(slash + 1));
  EXPECT_TRUE(
      manifest.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), url, "", ""));
  std::vector<Rendition> tracks;
  manifest.trackList(tracks);
  return tracks;
}

// Turns off the entries of one language, and records what it was shown.
class LanguageSwitch : public RenditionListener {
 public:
  void renditionList(std::vector<RenditionDescription>& list) override {
    shown = list;
    for (auto& d : list)
      if (!off.empty() && d.language == off) d.enabled = false;
  }
  std::string off;
  std::vector<RenditionDescription> shown;
};

TEST(HlsRenditionSelection, FfmpegsMastersGiveTheirAudioAndSubtitleRenditions) {
  const std::string base = "http://127.0.0.1:1/";
  TrackSelection selection;
  std::vector<bool> enabled;
  LanguageSwitch element;
  const std::vector<Rendition> audio = renditionsOf(
      enginetest::readText(enginetest::fixturePath("hls/master.m3u8")), base + "hls/master.m3u8");
  EXPECT_EQ(selectRenditions(audio, &element, selection, enabled), kAudioSelectionChanged);
  EXPECT_EQ(selection.audioUrl, base + "hls/v2.m3u8");
  EXPECT_TRUE(selection.subtitleUrl.empty());
  ASSERT_EQ(element.shown.size(), 1u);
  EXPECT_EQ(element.shown[0].language, "eng");
  EXPECT_EQ(element.shown[0].group, "group_aud");
  EXPECT_TRUE(element.shown[0].isDefault);

  const std::vector<Rendition> subs = renditionsOf(
      enginetest::readText(enginetest::fixturePath("subs/master.m3u8")), base + "subs/master.m3u8");
  TrackSelection subtitles;
  EXPECT_EQ(selectRenditions(subs, nullptr, subtitles, enabled), kSubtitleSelectionChanged);
  EXPECT_EQ(subtitles.subtitleUrl, base + "subs/v0/index_vtt.m3u8");
  EXPECT_TRUE(subtitles.audioUrl.empty());
}

TEST(HlsRenditionSelection, ALanguageChangeAnswersItsBits) {
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
      "URI=\"audio_en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"audio_de."
      "m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",LANGUAGE=\"en\",URI=\"subs_en."
      "m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"subs_de."
      "m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"a\",SUBTITLES=\"s\"\nvideo.m3u8\n";
  const std::string base = "http://h.test/p/";
  const std::vector<Rendition> renditions = renditionsOf(master, base + "master.m3u8");
  ASSERT_EQ(renditions.size(), 4u);
  LanguageSwitch element;
  TrackSelection selection;
  std::vector<bool> enabled;
  EXPECT_EQ(selectRenditions(renditions, &element, selection, enabled),
            kAudioSelectionChanged | kSubtitleSelectionChanged);
  EXPECT_EQ(selection.audioUrl, base + "audio_en.m3u8");
  EXPECT_EQ(selection.subtitleUrl, base + "subs_en.m3u8");
  // Nothing changed: no bits.
  EXPECT_EQ(selectRenditions(renditions, &element, selection, enabled), 0);
  // English turned off: both choices move to German.
  element.off = "en";
  EXPECT_EQ(selectRenditions(renditions, &element, selection, enabled),
            kAudioSelectionChanged | kSubtitleSelectionChanged);
  EXPECT_EQ(selection.audioUrl, base + "audio_de.m3u8");
  EXPECT_EQ(selection.subtitleUrl, base + "subs_de.m3u8");
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, false, true}));
}

TEST(HlsRenditionSelection, AudioWithoutAUriIsTheVariantsOwn) {
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\",LANGUAGE=\"en\",DEFAULT=YES\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"commentary\",LANGUAGE=\"en\","
      "URI=\"comment.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"a\"\nvideo.m3u8\n";
  const std::vector<Rendition> renditions = renditionsOf(master, "http://h.test/p/master.m3u8");
  TrackSelection selection;
  selection.audioUrl = "http://h.test/p/comment.m3u8";
  std::vector<bool> enabled;
  EXPECT_EQ(selectRenditions(renditions, nullptr, selection, enabled), kAudioSelectionChanged);
  EXPECT_TRUE(selection.audioUrl.empty());
  EXPECT_TRUE(selection.variantAudio);
}

TEST(HlsRenditionSelection, TheVariantsOwnAudioIsListedWhenNoRenditionNamesAudio) {
  RenditionDescription own;
  own.name = own.language = "und";
  own.uri = "ignored";  // the variant's own audio has no playlist
  own.isDefault = true;
  const std::vector<Rendition> none =
      renditionsOf("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nvideo.m3u8\n",
                   "http://h.test/p/master.m3u8");
  LanguageSwitch element;
  TrackSelection selection;
  std::vector<bool> enabled;
  // Listed last, as audio without a URI, and chosen: an audio change.
  EXPECT_EQ(selectRenditions(none, &element, selection, enabled, &own), kAudioSelectionChanged);
  ASSERT_EQ(element.shown.size(), 1u);
  EXPECT_EQ(element.shown[0].type, 0);
  EXPECT_TRUE(element.shown[0].uri.empty());
  EXPECT_EQ(element.shown[0].language, "und");
  EXPECT_TRUE(selection.variantAudio);
  EXPECT_TRUE(selection.audioUrl.empty());
  EXPECT_EQ(selectRenditions(none, &element, selection, enabled, &own), 0);
  // Turned off by the element: not followed, and an audio change again.
  element.off = "und";
  EXPECT_EQ(selectRenditions(none, &element, selection, enabled, &own), kAudioSelectionChanged);
  EXPECT_FALSE(selection.variantAudio);

  // A master that names audio lists its renditions only.
  const std::vector<Rendition> named = renditionsOf(
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",LANGUAGE=\"en\",URI=\"a.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"a\"\nvideo.m3u8\n",
      "http://h.test/p/master.m3u8");
  LanguageSwitch plain;
  TrackSelection other;
  selectRenditions(named, &plain, other, enabled, &own);
  ASSERT_EQ(plain.shown.size(), 1u);
  EXPECT_EQ(plain.shown[0].language, "en");
  EXPECT_FALSE(other.variantAudio);
  EXPECT_EQ(other.audioUrl, "http://h.test/p/a.m3u8");
}

}  // namespace

namespace {

// A rendition of another group than the variant's gives way to its equivalent there: by
// name, else language, else the group's default, else its first enabled one; a group without
// one, or no group named, keeps the choice.
TEST(HlsRenditionSelection, AChoiceOfAnotherGroupGivesWayToItsEquivalentInTheVariantsGroup) {
  const std::string base = "http://h/";
  const std::vector<Rendition> renditions = renditionsOf(
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",LANGUAGE=\"en\",URI=\"a-main.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"Other\",LANGUAGE=\"de\",URI=\"b-other.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"Main\",LANGUAGE=\"fr\",URI=\"b-main.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"c\",NAME=\"X\",LANGUAGE=\"de\",URI=\"c-x.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"c\",NAME=\"Y\",LANGUAGE=\"en\",URI=\"c-en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"d\",NAME=\"P\",LANGUAGE=\"it\",URI=\"d-p.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"d\",NAME=\"Q\",LANGUAGE=\"es\",DEFAULT=YES,URI=\"d-q.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Main\",LANGUAGE=\"en\",URI=\"s-main.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"t\",NAME=\"Main\",LANGUAGE=\"en\",URI=\"t-main.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\",SUBTITLES=\"s\"\nv.m3u8\n",
      base + "master.m3u8");
  ASSERT_EQ(renditions.size(), 9u);
  struct Case {
    const char* audioGroup;
    const char* subtitlesGroup;
    int disabled;  // the index the element turned off, or -1
    const char* audio;
    const char* subtitles;
    int32_t bits;
  } cases[] = {
      {"a", "s", -1, "a-main", "s-main", 0},
      {"b", "t", -1, "b-main", "t-main", kAudioSelectionChanged | kSubtitleSelectionChanged},
      {"c", "", -1, "c-en", "s-main", kAudioSelectionChanged},  // by language
      {"d", "", -1, "d-q", "s-main", kAudioSelectionChanged},   // the default
      {"d", "", 6, "d-p", "s-main", kAudioSelectionChanged},    // the first enabled one
      {"e", "", -1, "a-main", "s-main", 0},                     // no such group
      {"", "", -1, "a-main", "s-main", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.audioGroup) + "/" + c.subtitlesGroup);
    TrackSelection selection;
    selection.audioUrl = base + "a-main.m3u8";
    selection.subtitleUrl = base + "s-main.m3u8";
    std::vector<bool> enabled(renditions.size(), true);
    if (c.disabled >= 0) enabled[static_cast<size_t>(c.disabled)] = false;
    EXPECT_EQ(followVariantGroups(renditions, enabled, c.audioGroup, c.subtitlesGroup, selection),
              c.bits);
    EXPECT_EQ(selection.audioUrl, base + c.audio + ".m3u8");
    EXPECT_EQ(selection.subtitleUrl, base + c.subtitles + ".m3u8");
  }
}

}  // namespace
