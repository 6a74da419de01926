#pragma once
// The tracks information the engine hands to the element: the selected audio and subtitle
// languages, the video renditions ("channels") with bitrate, height, width and whether each is
// enabled, and the audio and subtitle tracks with language and name, as one JSON text in the
// JSON layer's indented layout (the one the player's track lists read).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orbel::abr {

struct VideoRendition {
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool isEnabled = false;
};

struct LanguageDetails {
  std::string language;
  std::string name;
};

using VideoRenditionList = std::vector<VideoRendition>;
using LanguageList = std::vector<LanguageDetails>;

// Members present only when their input is not empty; "{}" when all are. Every control byte of
// a text is escaped (\b \f \n \r \t or \u00XX), so the text is always valid JSON. The empty
// text when building fails (allocation).
std::string buildTrackInfoJson(const std::string& audioLanguage,
                               const std::string& subtitleLanguage,
                               std::shared_ptr<const VideoRenditionList> videos,
                               std::shared_ptr<const LanguageList> audios,
                               std::shared_ptr<const LanguageList> subtitles);

}  // namespace orbel::abr
