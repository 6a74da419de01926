#pragma once
// Local playlists for stored content: the media playlist of a stored "all.ts" made from the
// DASH manifest "all.mpd" stored beside it (its segment timeline and its "all.ts?RANGE=" byte
// ranges). Byte ranges are 64-bit and texts grow as needed.

#include <cstdint>
#include <string>
#include <vector>

struct csm_stored_segment {
  int64_t duration_ms;
  uint64_t length;  // the first number of "RANGE=length-offset"
  uint64_t offset;  // the byte offset of the segment in "all.ts"
};

// 0 and the media playlist text; 1 when the manifest has no durations, a range that does not
// read, or not as many ranges as durations.
int csm_mpd_to_media_playlist(const char* manifest, std::string* playlist);
// The segments the conversion finds (the same rules), for callers that need them.
int csm_mpd_segments(const char* manifest, std::vector<csm_stored_segment>* segments,
                     int64_t* largest_ms);
// "#EXTM3U", version 3, target duration (largest / 1000), media sequence 0, per segment
// "#EXTINF:s.mmm," and "all.ts?RANGE=length-offset", "#EXT-X-ENDLIST"; lines end with CR LF.
std::string csm_write_media_playlist(const std::vector<csm_stored_segment>& segments,
                                     int64_t largest_ms);
