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

#include "common/TrackListsJson.h"

namespace player {

// The document's records and writer are the shared ones (common/TrackListsJson.h).
using VideoTrack = tracklists::VideoTrack;
using LanguageTrack = tracklists::LanguageTrack;
using VideoTrackList = tracklists::VideoTrackList;
using LanguageTrackList = tracklists::LanguageTrackList;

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

// Writes the document in the JSON layer's compact layout (tracklists::writeTrackListsJson).
std::string buildTrackListsJson(const std::string& audioLanguage,
                                const std::string& subtitleLanguage,
                                const std::shared_ptr<const VideoTrackList>& video,
                                const std::shared_ptr<const LanguageTrackList>& audio,
                                const std::shared_ptr<const LanguageTrackList>& subtitles);

}  // namespace player
