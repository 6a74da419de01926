// The track-list document of a presentation: the video variants the adaptive-streaming side
// can switch between, the audio and subtitle tracks and the languages in use, as one JSON
// object ("audio_lang", "sub_lang", "channels", "audios", "subs"). The streaming element
// writes it and publishes it as the "info" text of its "ABR_info_available" message; the
// player reads its video variants.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace player {

struct VideoTrack {
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool isEnabled = false;
  friend bool operator==(const VideoTrack&, const VideoTrack&) = default;
};

// An audio or subtitle track: language first, name second.
struct LanguageTrack {
  std::string language;
  std::string name;
  friend bool operator==(const LanguageTrack&, const LanguageTrack&) = default;
};

using VideoTrackList = std::vector<VideoTrack>;
using LanguageTrackList = std::vector<LanguageTrack>;

// Reads the document. False, with every output as it was, unless the text is exactly one
// well-formed JSON object (white space around it allowed, no member name twice in one
// object). An output is written only when its member is present: a present list member
// installs a new list in the caller's pointer (a list shared with others is never changed).
// Members of the wrong type read as their empty value (text "", number 0, boolean false, an
// array as no elements, an element as an empty object); numbers are truncated toward zero.
bool parseTrackListsJson(std::string_view text, std::string& audioLanguage,
                         std::string& subtitleLanguage, std::shared_ptr<VideoTrackList>& video,
                         std::shared_ptr<LanguageTrackList>& audio,
                         std::shared_ptr<LanguageTrackList>& subtitles);

// Writes the document: empty languages and empty lists are left out, members in the order
// "audio_lang", "sub_lang", "channels" ("bitrate", "height", "width", "isEnabled"),
// "audios", "subs" ("language", "name"). A null list counts as empty. Never throws; the
// empty text when the JSON layer fails.
std::string buildTrackListsJson(const std::string& audioLanguage,
                                const std::string& subtitleLanguage,
                                const std::shared_ptr<const VideoTrackList>& video,
                                const std::shared_ptr<const LanguageTrackList>& audio,
                                const std::shared_ptr<const LanguageTrackList>& subtitles);

}  // namespace player
