// The DASH stream's representation and track lists: the element's answers choose the video
// representation and the audio and subtitle tracks, refreshTracks tells which language
// changed (2 audio, 1 subtitles), and the tracks reach the track JSON.

#include <gtest/gtest.h>

#include "dash/DashStream.h"
#include "engine/TrackInfoJson.h"

namespace {

using namespace orbel::abr;

// The bits refreshTracks answers.
constexpr int32_t kAudioChanged = 2;
constexpr int32_t kSubtitlesChanged = 1;

const char* kMpd = R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-live:2011"
     type="static" mediaPresentationDuration="PT6.0S" minBufferTime="PT2.0S">
  <Period id="0" start="PT0.0S">
    <AdaptationSet id="0" contentType="video" mimeType="video/mp4">
      <SegmentTemplate timescale="1000" duration="2000" initialization="v$RepresentationID$-init.mp4"
                       media="v$RepresentationID$-$Number$.m4s" startNumber="1"/>
      <Representation id="hi" codecs="avc1.42c00d" bandwidth="800000" width="640" height="480"/>
      <Representation id="lo" codecs="avc1.42c00d" bandwidth="300000" width="320" height="240"/>
    </AdaptationSet>
    <AdaptationSet id="1" contentType="audio" mimeType="audio/mp4" lang="en">
      <SegmentTemplate timescale="1000" duration="2000" initialization="a-en-init.mp4"
                       media="a-en-$Number$.m4s" startNumber="1"/>
      <Representation id="a1" codecs="mp4a.40.2" bandwidth="64000"/>
    </AdaptationSet>
    <AdaptationSet id="2" contentType="audio" mimeType="audio/mp4" lang="fr">
      <SegmentTemplate timescale="1000" duration="2000" initialization="a-fr-init.mp4"
                       media="a-fr-$Number$.m4s" startNumber="1"/>
      <Representation id="a2" codecs="mp4a.40.2" bandwidth="64000"/>
    </AdaptationSet>
    <AdaptationSet id="3" contentType="text" mimeType="application/mp4" codecs="stpp" lang="de">
      <SegmentTemplate timescale="1000" duration="2000" initialization="t-init.mp4"
                       media="t-$Number$.m4s" startNumber="1"/>
      <Representation id="t1" bandwidth="1000"/>
    </AdaptationSet>
  </Period>
</MPD>
)";

class Element : public DashStreamListener {
 public:
  std::vector<uint32_t> representations(const std::vector<DashRepresentationEntry>& list,
                                        uint64_t maxBitrate) override {
    seen = list;
    seenMax = maxBitrate;
    return states;
  }
  void tracks(std::vector<TrackDescriptor>& list) override {
    for (TrackDescriptor& d : list) {
      const std::string language(d.languageText != nullptr ? d.languageText : "");
      if (d.kind == 0 && !audio.empty()) d.selected = language == audio;
      if (d.kind == 2 && subtitlesOff) d.selected = 0;
    }
    tracksSeen = list.size();
  }
  std::vector<uint32_t> states{1, 1};
  std::vector<DashRepresentationEntry> seen;
  uint64_t seenMax = 0;
  std::string audio;
  bool subtitlesOff = false;
  size_t tracksSeen = 0;
};

std::unique_ptr<DashStream> makeStream(Element& element, uint64_t maxBitrate = 0) {
  static const std::vector<uint8_t> body(kMpd, kMpd + std::char_traits<char>::length(kMpd));
  MediaStreamRequest request;
  request.manifestUrl = request.resolvedUrl = "http://origin/p/manifest.mpd";
  request.body = &body;
  DashStreamSettings settings;
  settings.defaultMaxBitrate = maxBitrate;
  auto stream = std::make_unique<DashStream>(request, nullptr, &element, settings);
  EXPECT_EQ(stream->open(0), 2);
  return stream;
}

TEST(DashLists, TheElementsStatesChooseTheVideoRepresentation) {
  struct Case {
    const char* name;
    std::vector<uint32_t> states;
    uint64_t maxBitrate;
    int32_t reload;
    std::string path;
  } cases[] = {
      {"both usable: the highest", {1, 1}, 0, 3, "Bitrate/800000"},
      {"within the maximum", {1, 1}, 500000, 3, "Bitrate/300000"},
      {"only the first usable (bit 1)", {2, 0}, 0, 3, "Bitrate/300000"},
      {"every one above the maximum: the lowest", {1, 1}, 100000, 3, "Bitrate/300000"},
      {"none usable", {0, 4}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Element element;
    element.states = c.states;
    auto stream = makeStream(element, c.maxBitrate);
    EXPECT_EQ(stream->reload(0), c.reload);
    // The list in rising bitrate.
    ASSERT_EQ(element.seen.size(), 2u);
    EXPECT_EQ(element.seen[0].bitrate, 300000u);
    EXPECT_EQ(element.seen[1].width, 640);
    EXPECT_EQ(element.seenMax, c.maxBitrate);
    if (c.reload != 0) EXPECT_EQ(stream->pathOf(DashStream::kVideo), c.path);
    // An unusable entry keeps the state the element gave it.
    if (c.states[1] == 4) EXPECT_EQ(stream->representationList()[1].state, 4u);
  }
}

TEST(DashLists, RefreshTracksTellsWhichLanguageChanged) {
  Element element;
  auto stream = makeStream(element);
  ASSERT_EQ(stream->reload(0), 3);
  EXPECT_EQ(element.tracksSeen, 3u);  // two audio tracks and one subtitle track
  // The first of each kind without a choice of the element.
  EXPECT_EQ(stream->refreshTracks(), 0);
  element.audio = "fr";
  EXPECT_EQ(stream->refreshTracks(), kAudioChanged);
  element.subtitlesOff = true;
  EXPECT_EQ(stream->refreshTracks(), kSubtitlesChanged);
  element.audio = "en";
  element.subtitlesOff = false;
  EXPECT_EQ(stream->refreshTracks(), kAudioChanged | kSubtitlesChanged);
  EXPECT_EQ(stream->refreshTracks(), 0);
  EXPECT_FALSE(stream->pathOf(DashStream::kAudio).empty());
  EXPECT_FALSE(stream->pathOf(DashStream::kSubtitles).empty());
}

TEST(DashLists, TheTrackJsonListsTheAudioAndSubtitleTracks) {
  Element element;
  auto stream = makeStream(element);
  ASSERT_EQ(stream->reload(0), 3);
  auto audios = std::make_shared<LanguageList>();
  auto subtitles = std::make_shared<LanguageList>();
  for (const ManifestTrackRecord& r : stream->trackRecords())
    (r.type == 0 ? *audios : *subtitles).push_back({r.language, r.name});
  ASSERT_EQ(audios->size(), 2u);
  ASSERT_EQ(subtitles->size(), 1u);
  const std::string json = buildTrackInfoJson("en", "de", nullptr, audios, subtitles);
  for (const char* language : {"\"en\"", "\"fr\"", "\"de\""})
    EXPECT_NE(json.find(language), std::string::npos) << language << " in " << json;
}

// The shared base's per-kind listeners: one document and one fragment listener for each track
// kind, each forwarding with its own kind; none for any other kind.
TEST(DashLists, TheBaseListenersAreSetPerKindAndForwardToTheStream) {
  Element element;
  auto stream = makeStream(element);
  ASSERT_EQ(stream->reload(0), 3);
  for (int32_t kind : {DashStream::kVideo, DashStream::kAudio, DashStream::kSubtitles}) {
    SCOPED_TRACE(kind);
    ASSERT_NE(stream->documentListener(kind), nullptr);
    ASSERT_NE(stream->fragmentListener(kind), nullptr);
    EXPECT_EQ(stream->documentListener(kind)->kind(), kind);
    EXPECT_EQ(stream->fragmentListener(kind)->kind(), kind);
    EXPECT_EQ(stream->fragmentListener(kind)->transferBlock(), stream->transferBlock());
    EXPECT_EQ(stream->fragmentListener(kind)->timeLimit(), MediaStream::kTransferTimeLimitMs);
    // No walk yet: no request of any kind is a video media request.
    EXPECT_FALSE(stream->fragmentListener(kind)->isVideoMedia());
  }
  EXPECT_EQ(stream->documentListener(3), nullptr);
  EXPECT_EQ(stream->fragmentListener(-1), nullptr);
}

}  // namespace
