// A stored "all.mpd" turned into a media playlist: found segments and the written text agree.

#include "csm/StoredPlaylists.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<csm_stored_segment> segments;
  int64_t largest = 0;
  if (csm_mpd_segments(text.c_str(), &segments, &largest) != 0) return 0;
  std::string playlist = csm_write_media_playlist(segments, largest);
  size_t lines = 0;
  for (size_t at = playlist.find("#EXTINF:"); at != std::string::npos;
       at = playlist.find("#EXTINF:", at + 1))
    ++lines;
  if (lines != segments.size() || segments.empty()) std::abort();
  return 0;
}
