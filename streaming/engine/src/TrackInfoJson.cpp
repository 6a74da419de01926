#include "engine/TrackInfoJson.h"

namespace orbel::abr {

std::string buildTrackInfoJson(const std::string& audioLanguage,
                               const std::string& subtitleLanguage,
                               std::shared_ptr<const VideoRenditionList> videos,
                               std::shared_ptr<const LanguageList> audios,
                               std::shared_ptr<const LanguageList> subtitles) {
  return tracklists::writeTrackListsJson(audioLanguage, subtitleLanguage, videos.get(),
                                         audios.get(), subtitles.get(), json::Layout::indented);
}

}  // namespace orbel::abr
