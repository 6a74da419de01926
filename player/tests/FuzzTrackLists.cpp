// Any bytes: reading never crashes; what reads writes as a text that reads back to the same
// lists (empty lists and languages aside, which the writer leaves out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "player/TrackLists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string audioLanguage, subtitleLanguage;
  auto video = std::make_shared<player::VideoTrackList>();
  auto audio = std::make_shared<player::LanguageTrackList>();
  auto subtitles = std::make_shared<player::LanguageTrackList>();
  if (!player::parseTrackListsJson(text, audioLanguage, subtitleLanguage, video, audio, subtitles))
    return 0;
  const std::string written =
      player::buildTrackListsJson(audioLanguage, subtitleLanguage, video, audio, subtitles);
  if (written.empty()) std::abort();
  std::string a2, s2;
  auto v2 = std::make_shared<player::VideoTrackList>();
  auto au2 = std::make_shared<player::LanguageTrackList>();
  auto su2 = std::make_shared<player::LanguageTrackList>();
  if (!player::parseTrackListsJson(written, a2, s2, v2, au2, su2)) std::abort();
  if (a2 != audioLanguage || s2 != subtitleLanguage || *v2 != *video || *au2 != *audio ||
      *su2 != *subtitles)
    std::abort();
  return 0;
}
