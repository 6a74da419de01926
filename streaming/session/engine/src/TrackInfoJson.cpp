#include "engine/TrackInfoJson.h"

#include <exception>
#include <utility>

#include "json/Element.h"
#include "json/Writer.h"

namespace orbel::abr {

namespace {

json::Array languageArray(const LanguageList& list) {
  json::Array array;
  array.reserve(list.size());
  for (const LanguageDetails& track : list) {
    json::Object entry;
    entry.insert("language", track.language);
    entry.insert("name", track.name);
    array.append(std::move(entry));
  }
  return array;
}

}  // namespace

std::string buildTrackInfoJson(const std::string& audioLanguage,
                               const std::string& subtitleLanguage,
                               std::shared_ptr<const VideoRenditionList> videos,
                               std::shared_ptr<const LanguageList> audios,
                               std::shared_ptr<const LanguageList> subtitles) {
  try {
    json::Object info;
    if (!audioLanguage.empty()) info.insert("audio_lang", audioLanguage);
    if (!subtitleLanguage.empty()) info.insert("sub_lang", subtitleLanguage);
    if (videos && !videos->empty()) {
      json::Array channels;
      channels.reserve(videos->size());
      for (const VideoRendition& video : *videos) {
        json::Object entry;
        entry.insert("bitrate", video.bitrate);
        entry.insert("height", video.height);
        entry.insert("width", video.width);
        entry.insert("isEnabled", video.isEnabled);
        channels.append(std::move(entry));
      }
      info.insert("channels", std::move(channels));
    }
    if (audios && !audios->empty()) info.insert("audios", languageArray(*audios));
    if (subtitles && !subtitles->empty()) info.insert("subs", languageArray(*subtitles));
    return json::write(info, json::Layout::indented);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace orbel::abr
