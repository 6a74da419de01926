#include "common/TrackListsJson.h"

#include <utility>

#include "json/Element.h"

namespace tracklists {

namespace {

json::Array languageArray(const LanguageTrackList& tracks) {
  json::Array array;
  array.reserve(tracks.size());
  for (const LanguageTrack& t : tracks) {
    json::Object o;
    o.insert("language", t.language);
    o.insert("name", t.name);
    array.append(std::move(o));
  }
  return array;
}

}  // namespace

std::string writeTrackListsJson(const std::string& audioLanguage,
                                const std::string& subtitleLanguage, const VideoTrackList* video,
                                const LanguageTrackList* audio,
                                const LanguageTrackList* subtitles, json::Layout layout) {
  try {
    json::Object root;
    if (!audioLanguage.empty()) root.insert("audio_lang", audioLanguage);
    if (!subtitleLanguage.empty()) root.insert("sub_lang", subtitleLanguage);
    if (video && !video->empty()) {
      json::Array channels;
      channels.reserve(video->size());
      for (const VideoTrack& t : *video) {
        json::Object o;
        o.insert("bitrate", t.bitrate);
        o.insert("height", t.height);
        o.insert("width", t.width);
        o.insert("isEnabled", t.isEnabled);
        channels.append(std::move(o));
      }
      root.insert("channels", std::move(channels));
    }
    if (audio && !audio->empty()) root.insert("audios", languageArray(*audio));
    if (subtitles && !subtitles->empty()) root.insert("subs", languageArray(*subtitles));
    return json::write(root, layout);
  } catch (...) {
    return {};
  }
}

}  // namespace tracklists
