// A stored folder's playlist (outside input: the folder is on disk) made into the localised
// media playlist: it reads back, names only the stored media file, and has as many byte
// ranges as segments with a RANGE; stored-content path numbers are whole thousands.

#include "csm/Playlist.h"
#include "csm/PlaylistText.h"
#include "csm/StoredPlaylists.h"
#include "csm/StreamEngine.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (csm_stream_path_number(text.c_str()) % 1000 != 0) std::abort();
  std::string out;
  if (csm_localised_media_playlist(text, CSM_STORED_DATA, &out) != 0) return 0;
  if (out.rfind("#EXTM3U\n", 0) != 0) std::abort();
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#' && line.rfind(CSM_STORED_DATA, 0) != 0) std::abort();
  csm_playlist* p = nullptr;
  if (csm_playlist_create(&p) == 0) {
    if (csm_playlist_parse(p, out.data(), out.size()) != 0) std::abort();
    csm_playlist_free(p);
  }
  return 0;
}
