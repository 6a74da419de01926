#pragma once
// Playlist URI rewriting for the local server: every URI of a parsed playlist is turned
// into a URI relative to the playlist's own local URL that carries the context the server
// needs (kind, master marker, byte range, subtitle format, date-time, key method, and the
// upstream of the playlist); and the key insertion for locally stored encrypted content.
// The parameter names are those of csm_param_names.

#include "csm/Playlist.h"

// The values of the context parameters.
namespace csm_rewrite_words {
inline constexpr const char* kStream = "stream";
inline constexpr const char* kIFrame = "iframe";
inline constexpr const char* kMap = "map";
inline constexpr const char* kAudio = "audio";
inline constexpr const char* kVideoRendition = "videotrack";
inline constexpr const char* kSubtitles = "subtitles";
inline constexpr const char* kVideo = "video";  // a segment whose playlist names no kind
inline constexpr const char* kWebVtt = "webvtt";
inline constexpr const char* kSmpteTt = "smptett";
inline constexpr const char* kDateTimeFormat = kWebVtt;  // the format that carries date-times
inline constexpr const char* kKeyNone = "none";
inline constexpr const char* kKeyRequestDefault = "default";
}  // namespace csm_rewrite_words

// The rewriting pass over all entries; base_url is the playlist's URL as the client asked
// for it. 1 for null arguments or no memory.
int csm_playlist_rewrite_uris(csm_playlist* playlist, const char* base_url);

// Rewrites one URI text in place (*uri is replaced by a new string). key, kind, byte_range,
// subtitle_format and date_time may be null.
int csm_rewrite_uri(char** uri, const csm_hls_key* key, const char* base_url, const char* kind,
                    bool master, const csm_hls_byte_range* byte_range, const char* subtitle_format,
                    const char* date_time);
// For URI attributes stored with their quotes.
int csm_rewrite_quoted_uri(char** uri, const char* base_url, const char* kind, bool master);

// The length of the longest common prefix of the two paths, cut back to just after the
// last "/" within it.
size_t csm_common_dir_length(const char* base_path, const char* path);

// Inserts an EXT-X-KEY before the first EXTINF and widens the byte ranges of encrypted
// segments to whole cipher blocks; 1 when the playlist has no EXTINF entry.
int csm_playlist_insert_key(csm_playlist* playlist, csm_hls_key_method method,
                            const char* key_base_url, const char* iv, const char* request_url);
