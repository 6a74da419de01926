#pragma once
// The strict reader of the stream's track description (JSON): the selected audio and subtitle
// languages, the video levels and the audio and subtitle tracks. Top-level members are
// optional; a member missing inside an element, or of the wrong type, fails the read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varn {

struct VideoLevel {
  int32_t bitrate = 0, width = 0, height = 0;
  bool isEnabled = true;
};

struct MediaTrack {
  std::string language, name;
};

// True when the whole text was read. Outputs are assigned only for members that are present,
// in text order, so a failed read leaves what it had assigned before the failure. Exceptions
// other than the JSON layer's pass.
bool parseMediaTrackInfo(const std::string& json, std::string& audioLanguage,
                         std::string& subtitleLanguage,
                         std::shared_ptr<std::vector<VideoLevel>>& videoLevels,
                         std::shared_ptr<std::vector<MediaTrack>>& audioTracks,
                         std::shared_ptr<std::vector<MediaTrack>>& subtitleTracks);

}  // namespace varn
