#include "player/TrackLists.h"

#include <cmath>
#include <limits>

#include "json/Reader.h"

namespace player {

namespace {

const json::Object kNoMembers;

std::string textOf(const json::Element* e) {
  return e && e->isString() ? e->asString() : std::string();
}

// Truncated toward zero; values outside the 32-bit range (which the document never holds)
// are clamped rather than left undefined.
int32_t numberOf(const json::Element* e) {
  if (!e || !e->isNumber()) return 0;
  const double v = std::trunc(e->asNumber());
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

bool booleanOf(const json::Element* e) { return e && e->isBoolean() && e->asBoolean(); }

const json::Object& objectOf(const json::Element& e) {
  return e.isObject() ? e.asObject() : kNoMembers;
}

template <class Each>
void forEachObject(const json::Element& list, Each&& each) {
  if (!list.isArray()) return;
  for (const json::Element& element : list.asArray()) each(objectOf(element));
}

std::shared_ptr<LanguageTrackList> languageTracks(const json::Element& list) {
  auto tracks = std::make_shared<LanguageTrackList>();
  forEachObject(list, [&](const json::Object& o) {
    tracks->push_back(LanguageTrack{textOf(o.find("language")), textOf(o.find("name"))});
  });
  return tracks;
}

}  // namespace

bool parseTrackListsJson(std::string_view text, std::string& audioLanguage,
                         std::string& subtitleLanguage, std::shared_ptr<VideoTrackList>& video,
                         std::shared_ptr<LanguageTrackList>& audio,
                         std::shared_ptr<LanguageTrackList>& subtitles) {
  json::Element document;
  try {
    document = json::read(text);
  } catch (const std::exception&) {
    return false;
  }
  if (!document.isObject()) return false;
  const json::Object& root = document.asObject();
  try {
    // Every output is built first and installed at the end, so that nothing (not even an
    // allocation failure) leaves half of them written.
    std::string audioLang = audioLanguage, subLang = subtitleLanguage;
    std::shared_ptr<VideoTrackList> newVideo = video;
    std::shared_ptr<LanguageTrackList> newAudio = audio, newSubtitles = subtitles;
    if (const json::Element* e = root.find("audio_lang")) audioLang = textOf(e);
    if (const json::Element* e = root.find("sub_lang")) subLang = textOf(e);
    if (const json::Element* e = root.find("channels")) {
      newVideo = std::make_shared<VideoTrackList>();
      forEachObject(*e, [&](const json::Object& o) {
        VideoTrack t;
        t.bitrate = numberOf(o.find("bitrate"));
        t.height = numberOf(o.find("height"));
        t.width = numberOf(o.find("width"));
        t.isEnabled = booleanOf(o.find("isEnabled"));
        newVideo->push_back(t);
      });
    }
    if (const json::Element* e = root.find("audios")) newAudio = languageTracks(*e);
    if (const json::Element* e = root.find("subs")) newSubtitles = languageTracks(*e);
    audioLanguage = std::move(audioLang);
    subtitleLanguage = std::move(subLang);
    video = std::move(newVideo);
    audio = std::move(newAudio);
    subtitles = std::move(newSubtitles);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string buildTrackListsJson(const std::string& audioLanguage,
                                const std::string& subtitleLanguage,
                                const std::shared_ptr<const VideoTrackList>& video,
                                const std::shared_ptr<const LanguageTrackList>& audio,
                                const std::shared_ptr<const LanguageTrackList>& subtitles) {
  return tracklists::writeTrackListsJson(audioLanguage, subtitleLanguage, video.get(),
                                         audio.get(), subtitles.get());
}

}  // namespace player
