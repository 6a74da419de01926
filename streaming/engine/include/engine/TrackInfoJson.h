#pragma once
// The tracks information the engine hands to the element: the selected audio and subtitle
// languages, the video renditions ("channels") with bitrate, height, width and whether each is
// enabled, and the audio and subtitle tracks with language and name, as one JSON text in the
// JSON layer's indented layout (the one the player's track lists read).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/TrackListsJson.h"

namespace orbel::abr {

// The shared records of the document (common/TrackListsJson.h).
using VideoRendition = tracklists::VideoTrack;
using LanguageDetails = tracklists::LanguageTrack;
using VideoRenditionList = tracklists::VideoTrackList;
using LanguageList = tracklists::LanguageTrackList;

// tracklists::writeTrackListsJson in the indented layout: members present only when their
// input is not empty; "{}" when all are; the empty text when building fails (allocation).
std::string buildTrackInfoJson(const std::string& audioLanguage,
                               const std::string& subtitleLanguage,
                               std::shared_ptr<const VideoRenditionList> videos,
                               std::shared_ptr<const LanguageList> audios,
                               std::shared_ptr<const LanguageList> subtitles);

}  // namespace orbel::abr
