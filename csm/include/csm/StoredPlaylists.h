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

// ---- preparing a stored folder for the local server ----

// The names a prepared folder holds (the download engine writes the same top-level pair):
// the two top-level playlists (one variant each), the media playlist with byte ranges into
// the stored media file, the rewritten segment list, and the new name of the media file of a
// folder described by "all.m3u8".
inline constexpr const char* CSM_STORED_MAIN = "stored_main.m3u8";
inline constexpr const char* CSM_STORED_SECOND = "stored_copy.m3u8";
inline constexpr const char* CSM_STORED_MEDIA_PLAYLIST = "stored_media00.m3u8";
inline constexpr const char* CSM_STORED_SEGMENT_LIST = "stored_list00.m3u8";
inline constexpr const char* CSM_STORED_DATA = "stored_data00.ts";

// Kinds of stored description and the masks that admit them.
enum csm_stored_kind { CSM_STORED_MPD = 1, CSM_STORED_M3U8 = 2 };

// Result codes: 0, 1 no space or a manifest that does not convert, 2 access refused or exists,
// 3 not found, 4 another file failure.
// 0 when target is null or exists; 1 with "all.mpd", 2 with "all.m3u8" of target's folder
// (its path in *manifest); 0 when neither is there. A preparation looks only for the kinds
// of its mask.
int csm_find_stored_manifest(const char* target, std::string* manifest);
int csm_prepare_stored_playlists(const char* target, int kind_mask, uint64_t bandwidth);
int csm_prepare_download_playlists(const char* target, uint64_t bandwidth);  // mask 2
int csm_prepare_local_playlists(const char* target, uint64_t bandwidth);     // mask 3
// The stored-content store's HLS open: target's folder prepared from its "all.m3u8" (only
// that description) with the 64-bit number as the variant's bandwidth; 0 when the folder has
// none or target exists already. The flag is 1 for every caller.
int csm_stored_open_hls(const char* path, int flag, uint32_t number_low, uint32_t number_high);
// The text of the two top-level playlists, and the localised media playlist of a parsed
// stored playlist text (segments "...?RANGE=length-offset" as byte ranges of `data_name`).
std::string csm_variant_playlist_text(uint64_t bandwidth, const char* media_name);
int csm_localised_media_playlist(const std::string& stored, const char* data_name,
                                 std::string* out);
