#pragma once
// The HLS playlist model: a flat, ordered list of tag entries, one per playlist line, with
// the builders the playlist generators use and the accessors that read parsed playlists
// back. Plain records and flat functions returning 0 on success and 1 on failure; nothing
// locks, and a playlist belongs to one thread at a time. The playlist owns every string of
// its entries.

#include <cstddef>
#include <cstdint>

// Tag numbers; they index the one table of tag texts the reader matches and the writer
// prints (csm_hls_tag_text).
enum class csm_hls_tag : int32_t {
  kExtM3u = 0,
  kExtInf = 1,
  kByteRange = 2,
  kTargetDuration = 3,
  kMediaSequence = 4,
  kKey = 5,
  kUnused6 = 6,  // no text: never read, never written
  kProgramDateTime = 7,
  kAllowCache = 8,
  kPlaylistType = 9,
  kEndList = 10,
  kMedia = 11,
  kStreamInf = 12,
  kDiscontinuitySequence = 13,
  kDiscontinuity = 14,
  kIFramesOnly = 15,
  kMap = 16,
  kIFrameStreamInf = 17,
  kStart = 18,
  kVersion = 19,
  kUnused20 = 20,  // as kUnused6
  kIndependentSegments = 21,
  kComment = 22,  // the text after "#"
  kUri = 23,      // the line as written
};
inline constexpr int CSM_HLS_TAG_COUNT = 24;
// The tag's text ("#EXTINF:", ...); null for the two unused numbers.
const char* csm_hls_tag_text(csm_hls_tag tag);

enum class csm_hls_key_method : int32_t { kNone = 0, kAes128 = 1, kSampleAes = 2, kAes128Ctr = 3 };
enum class csm_hls_media_type : int32_t {
  kAudio = 0,
  kVideo = 1,
  kSubtitles = 2,
  kClosedCaptions = 3
};
enum class csm_hls_subtitle_format : int32_t { kWebVtt = 0, kSmpteTt = 1 };
enum class csm_hls_playlist_type : int32_t { kEvent = 0, kVod = 1 };

inline constexpr uint64_t CSM_HLS_NO_OFFSET = ~uint64_t{0};

struct csm_hls_key {
  csm_hls_key_method method;
  char* uri;                  // without quotes
  char* iv;                   // up to 32 hexadecimal digits, without "0x"
  char* key_format;           // without quotes
  char* key_format_versions;  // without quotes
  uint8_t marked;             // set by the URI rewriting on keys whose method is not NONE
};

// EXT-X-MEDIA payload and the free-standing rendition record. Texts without quotes.
struct csm_hls_media {
  char* uri;
  csm_hls_media_type type;
  char* group_id;
  char* language;
  char* name;
  uint8_t is_default;
  uint8_t autoselect;
  uint8_t forced;
  char* characteristics;
  csm_hls_subtitle_format subtitle_format;
  char* assoc_language;
  int32_t instream_id;  // 1-4 for "CC1" to "CC4", 0 none
};

// EXT-X-STREAM-INF and EXT-X-I-FRAME-STREAM-INF payload.
struct csm_hls_stream_inf {
  uint64_t bandwidth;
  int32_t program_id;  // -1 absent
  char* codecs;
  int32_t width;  // 0 absent
  int32_t height;
  char* audio;
  char* video;
  char* subtitles;
  char* closed_captions;  // a group id, or NONE
  char* uri_attribute;    // I-frame variants; kept with its quotes
};

// The free-standing variant: the tag's fields and the URI line that follows it.
struct csm_hls_variant {
  csm_hls_stream_inf inf;
  char* uri;
};

// Presence flags of a segment record.
enum csm_hls_segment_flags : uint32_t {
  CSM_SEGMENT_URI = 0x1,
  CSM_SEGMENT_EXTINF = 0x2,
  CSM_SEGMENT_KEY = 0x4,
  CSM_SEGMENT_BYTERANGE = 0x8,
  CSM_SEGMENT_DATE_TIME = 0x10,
  CSM_SEGMENT_DISCONTINUITY = 0x20,
};

struct csm_hls_segment {
  char* uri;
  uint32_t flags;
  uint64_t range_length;
  uint64_t range_offset;
  char* title;
  char* duration;
  csm_hls_key key;
  char* date_time;
};

// EXT-X-START: seconds and milliseconds, both carrying the sign of the offset (-0.5 is
// {0, -500}).
struct csm_hls_start {
  int32_t seconds;
  int32_t milliseconds;
  uint8_t precise;
};

enum csm_hls_header_flags : uint32_t {
  CSM_HEADER_EXTM3U = 0x1,
  CSM_HEADER_VERSION = 0x2,
  CSM_HEADER_TARGET_DURATION = 0x4,
  CSM_HEADER_MEDIA_SEQUENCE = 0x8,
  CSM_HEADER_PLAYLIST_TYPE = 0x10,
  CSM_HEADER_ALLOW_CACHE = 0x20,
  CSM_HEADER_DISCONTINUITY_SEQUENCE = 0x40,
  CSM_HEADER_INDEPENDENT_SEGMENTS = 0x80,
  CSM_HEADER_START = 0x100,
};

struct csm_hls_header {
  uint8_t extm3u;
  int32_t version;
  int32_t media_sequence;
  int32_t target_duration;
  int32_t discontinuity_sequence;
  int32_t playlist_type;
  int32_t allow_cache;
  uint8_t independent_segments;
  csm_hls_start start;
  uint32_t flags;
};

struct csm_hls_master_header {
  uint8_t extm3u;
  int32_t version;
  uint32_t flags;  // CSM_HEADER_EXTM3U, CSM_HEADER_VERSION
};

// Fields of csm_hls_header_set.
enum class csm_hls_header_field : int32_t {
  kExtM3u = 0,
  kVersion = 1,
  kTargetDuration = 2,
  kMediaSequence = 3,
  kPlaylistType = 4,
  kAllowCache = 5,
  kIndependentSegments = 6,
  kStartMs = 7,
};

// An EXT-X-BYTERANGE payload.
struct csm_hls_byte_range {
  uint64_t length;
  uint64_t offset;  // CSM_HLS_NO_OFFSET when none was given
};

struct csm_playlist_entry {
  csm_hls_tag tag;
  union {
    struct {
      char* duration;  // as written
      char* title;     // null when the line has none
    } inf;
    csm_hls_byte_range range;
    int32_t number;  // target duration, sequences, version, allow-cache, playlist type
    csm_hls_key key;
    char* text;  // program date-time, comment, URI line
    csm_hls_media media;
    csm_hls_stream_inf variant;
    struct {
      char* uri;  // kept with its quotes
      uint64_t length;
      uint64_t offset;
    } map;
    csm_hls_start start;
  };
};

struct csm_playlist {
  csm_playlist_entry* entries;
  int count;
  int capacity;
  char* source;  // a reference-counted buffer: the text the playlist was parsed from
  size_t source_length;
  uint8_t key_mode;  // see csm_playlist_set_key_mode
  char* key_format_filter;
};

struct csm_group_list {
  int count;
  char** ids;
};

inline constexpr int CSM_PLAYLIST_FIRST_CAPACITY = 10000;

// Life and queries.
int csm_playlist_create(csm_playlist** out);
int csm_playlist_free(csm_playlist* playlist);
int csm_playlist_entry_count(const csm_playlist* playlist, int* out);
int csm_playlist_segment_count(const csm_playlist* playlist, int* out);
int csm_playlist_variant_count(const csm_playlist* playlist, int* out);
int csm_playlist_media_count(const csm_playlist* playlist, int* out);
int csm_playlist_has_endlist(const csm_playlist* playlist);
int csm_playlist_is_master(const csm_playlist* playlist);
int csm_playlist_get_master_header(const csm_playlist* playlist, csm_hls_master_header* header);
int csm_playlist_get_header(const csm_playlist* playlist, csm_hls_header* header);
int csm_playlist_total_duration_ms(const csm_playlist* playlist, uint64_t* out);
int csm_playlist_byterange_end(const csm_playlist* playlist, uint64_t* out);
int csm_playlist_get_segment(const csm_playlist* playlist, int n, csm_hls_segment* segment);
int csm_playlist_get_variant(const csm_playlist* playlist, int n, csm_hls_variant* variant);
int csm_playlist_get_media(const csm_playlist* playlist, int n, csm_hls_media** media);
int csm_playlist_find_variant_uri(const csm_playlist* playlist, uint64_t bandwidth,
                                  const char** out);
int csm_playlist_find_variant_uri_kbps(const csm_playlist* playlist, uint64_t kbps,
                                       const char** out);
int csm_group_list_create(csm_group_list** holder, int count);
int csm_group_list_free(csm_group_list* list);
int csm_playlist_get_group_ids(const csm_playlist* playlist, csm_group_list* list);

// Builders. Each allocates the first entry array when the playlist has none; every one
// fails with 1 when memory runs out, leaving the playlist as it was.
int csm_playlist_insert_media(csm_playlist* playlist, int index, const csm_hls_media* media);
int csm_playlist_add_media(csm_playlist* playlist, const csm_hls_media* media);
int csm_playlist_insert_variant(csm_playlist* playlist, int index, const csm_hls_variant* variant,
                                const csm_group_list* groups);
int csm_playlist_add_variant(csm_playlist* playlist, const csm_hls_variant* variant,
                             const csm_group_list* groups);
int csm_playlist_insert_segment(csm_playlist* playlist, int index, const csm_hls_segment* segment);
int csm_playlist_add_segment(csm_playlist* playlist, const csm_hls_segment* segment);
int csm_playlist_insert_segment_after(csm_playlist* playlist, int n,
                                      const csm_hls_segment* segment);
int csm_playlist_add_endlist(csm_playlist* playlist);
int csm_playlist_add_master_header(csm_playlist* playlist, const csm_hls_master_header* header);
int csm_playlist_add_header(csm_playlist* playlist, const csm_hls_header* header);
int csm_playlist_add_comment(csm_playlist* playlist, const char* text, int index);
int csm_playlist_ensure_version(csm_playlist* playlist, int32_t version);
int csm_playlist_set_start(csm_playlist* playlist, int64_t ms);
// Key-tag writing mode: 0 drops marked keys, 2 writes a marked key only when its key format
// equals the filter, any other mode writes them all.
int csm_playlist_set_key_mode(csm_playlist* playlist, uint8_t mode, const char* filter);
// Inserts the entry (its strings now owned by the playlist) at index; 1 on no memory, and
// then the entry's strings are not taken.
int csm_playlist_insert_entry(csm_playlist* playlist, int index, const csm_playlist_entry* entry);
// Removes and frees the entry at index.
int csm_playlist_remove_entry(csm_playlist* playlist, int index);
// Frees the strings of one entry.
void csm_playlist_entry_clear(csm_playlist_entry* entry);
// Grows the entry array, doubling it, until `extra` more entries fit (the first array holds
// 10000 entries).
int csm_playlist_reserve(csm_playlist* playlist, int extra);

// Decimal seconds to milliseconds: the fraction cut after three digits; 0 for null.
uint64_t csm_parse_duration_ms(const char* text);

// Record operations.
int csm_hls_segment_create(csm_hls_segment** out);
int csm_hls_segment_free(csm_hls_segment* segment);
int csm_hls_segment_clear(csm_hls_segment* segment);
int csm_hls_segment_set_uri(csm_hls_segment* segment, const char* uri);
int csm_hls_segment_set_duration_ms(csm_hls_segment* segment, uint64_t ms);
int csm_hls_segment_set_byterange(csm_hls_segment* segment, uint64_t offset, uint64_t length);
int csm_hls_segment_set_discontinuity(csm_hls_segment* segment, int on);
int csm_hls_segment_set_program_date_time(csm_hls_segment* segment, int64_t time);
int csm_hls_segment_set_key(csm_hls_segment* segment, const char* uri, const char* iv,
                            const char* key_format, const char* key_format_versions,
                            csm_hls_key_method method);
int csm_hls_segment_get_key(const csm_hls_segment* segment, const char** uri, const char** iv,
                            const char** key_format, const char** key_format_versions,
                            csm_hls_key_method* method);
int csm_hls_segment_get_uri(const csm_hls_segment* segment, const char** out);
int csm_hls_segment_get_duration(const csm_hls_segment* segment, uint64_t* seconds, uint32_t* ms);
int csm_hls_segment_get_duration_ms(const csm_hls_segment* segment, uint64_t* out);

int csm_hls_variant_create(csm_hls_variant** out);
int csm_hls_variant_free(csm_hls_variant* variant);
int csm_hls_variant_set_bandwidth(csm_hls_variant* variant, uint64_t bandwidth);
int csm_hls_variant_set_program_id(csm_hls_variant* variant, int32_t program_id);
int csm_hls_variant_set_uri(csm_hls_variant* variant, const char* uri);
int csm_hls_variant_get_bandwidth(const csm_hls_variant* variant, uint64_t* out);
int csm_hls_variant_get_codecs(const csm_hls_variant* variant, const char** out);
int csm_hls_variant_get_uri(const csm_hls_variant* variant, const char** out);
int csm_hls_variant_get_resolution(const csm_hls_variant* variant, int* has, int32_t* width,
                                   int32_t* height);

int csm_hls_media_free(csm_hls_media* media);
int csm_hls_media_get_uri(const csm_hls_media* media, const char** out);
int csm_hls_media_get_type(const csm_hls_media* media, csm_hls_media_type* out);
int csm_hls_media_get_group_id(const csm_hls_media* media, const char** out);
int csm_hls_media_get_language(const csm_hls_media* media, const char** out);
int csm_hls_media_get_name(const csm_hls_media* media, const char** out);
int csm_hls_media_get_characteristics(const csm_hls_media* media, const char** out);
int csm_hls_media_get_assoc_language(const csm_hls_media* media, const char** out);
int csm_hls_media_get_default(const csm_hls_media* media);
int csm_hls_media_get_autoselect(const csm_hls_media* media);
int csm_hls_media_get_forced(const csm_hls_media* media);
int csm_hls_media_set_uri(csm_hls_media* media, const char* uri);

int csm_hls_header_create(csm_hls_header** out);
int csm_hls_header_free(csm_hls_header* header);
int csm_hls_master_header_create(csm_hls_master_header** holder);
int csm_hls_master_header_free(csm_hls_master_header* header);
int csm_hls_header_set(csm_hls_header* header, csm_hls_header_field field, int64_t value);
