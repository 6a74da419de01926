// The track-list document of a presentation: the video variants the adaptive-streaming side
// can switch between, the audio and subtitle tracks and the languages in use, as one JSON
// object ("audio_lang", "sub_lang", "channels", "audios", "subs"). The engine writes it for the
// element (the "info" text of "ABR_info_available"); the player reads it and writes it back.
// One writer for both, a target of its own (sentrava_track_lists) so that neither side links
// the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/Writer.h"

namespace tracklists {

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

// Writes the document: empty languages and empty lists are left out ("{}" when all are),
// members in the order "audio_lang", "sub_lang", "channels" ("bitrate", "height", "width",
// "isEnabled"), "audios", "subs" ("language", "name"). A null list counts as empty. Every
// control byte of a text is escaped, so the text is always valid JSON. Never throws; the
// empty text when the JSON layer fails (allocation).
std::string writeTrackListsJson(const std::string& audioLanguage,
                                const std::string& subtitleLanguage, const VideoTrackList* video,
                                const LanguageTrackList* audio,
                                const LanguageTrackList* subtitles,
                                json::Layout layout = json::Layout::compact);

}  // namespace tracklists
