// The free-standing playlist records: segments, variants, renditions and headers.

#include "PlaylistCopy.h"
#include "csm/Memory.h"
#include "csm/Playlist.h"
#include "csm/Strings.h"
#include "csm/Threading.h"

#include <ctime>

namespace {
template <typename T>
int create_zeroed(T** out) {
  if (!out) return 1;
  *out = static_cast<T*>(csm_calloc(1, sizeof(T)));
  return *out ? 0 : 1;
}

template <typename T>
int hand_out(const T* record, char* T::*field, const char** out) {
  if (!record || !out) return 1;
  if (record->*field) *out = record->*field;
  return 0;
}
int hand_out_text(const char* text, const char** out) {
  if (!out) return 1;
  if (text) *out = text;
  return 0;
}
}  // namespace

// ---- segments ----

int csm_hls_segment_create(csm_hls_segment** out) { return create_zeroed(out); }

int csm_hls_segment_free(csm_hls_segment* s) {
  if (!s) return 1;
  csm_hls_segment_clear(s);
  csm_free(s);
  return 0;
}

int csm_hls_segment_clear(csm_hls_segment* s) {
  if (!s) return 1;
  csm_free(s->uri);
  csm_free(s->title);
  csm_free(s->duration);
  csm_free(s->date_time);
  csm_hls_key_clear(&s->key);
  *s = {};
  return 0;
}

int csm_hls_segment_set_uri(csm_hls_segment* s, const char* uri) {
  if (!s || !uri || csm_str_replace(&s->uri, uri) != 0) return 1;
  s->flags |= CSM_SEGMENT_URI;
  return 0;
}

int csm_hls_segment_set_duration_ms(csm_hls_segment* s, uint64_t ms) {
  if (!s) return 1;
  char text[32];
  csm_snprintf(text, sizeof(text), "%llu.%03u", static_cast<unsigned long long>(ms / 1000),
               static_cast<unsigned>(ms % 1000));
  if (csm_str_replace(&s->duration, text) != 0) return 1;
  s->flags |= CSM_SEGMENT_EXTINF;
  return 0;
}

int csm_hls_segment_set_byterange(csm_hls_segment* s, uint64_t offset, uint64_t length) {
  if (!s) return 1;
  s->range_offset = offset;
  s->range_length = length;
  s->flags |= CSM_SEGMENT_BYTERANGE;
  return 0;
}

int csm_hls_segment_set_discontinuity(csm_hls_segment* s, int on) {
  if (!s) return 1;
  if (on > 0)
    s->flags |= CSM_SEGMENT_DISCONTINUITY;
  else
    s->flags &= ~uint32_t{CSM_SEGMENT_DISCONTINUITY};
  return 0;
}

int csm_hls_segment_set_program_date_time(csm_hls_segment* s, int64_t time) {
  if (!s) return 1;
  struct tm utc {};
  if (csm_gmtime(static_cast<time_t>(time), &utc) != 0) return 1;
  char text[64];
  csm_snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
               utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (csm_str_replace(&s->date_time, text) != 0) return 1;
  s->flags |= CSM_SEGMENT_DATE_TIME;
  return 0;
}

int csm_hls_segment_set_key(csm_hls_segment* s, const char* uri, const char* iv,
                            const char* key_format, const char* key_format_versions,
                            csm_hls_key_method method) {
  if (!s) return 1;
  if (!uri && method != csm_hls_key_method::kNone) {
    s->flags &= ~uint32_t{CSM_SEGMENT_KEY};
    return 0;
  }
  csm_hls_key fresh{};
  fresh.method = method;
  if (!csm_hls_dup(&fresh.uri, uri) || !csm_hls_dup(&fresh.iv, iv) ||
      !csm_hls_dup(&fresh.key_format, key_format) ||
      !csm_hls_dup(&fresh.key_format_versions, key_format_versions)) {
    csm_hls_key_clear(&fresh);
    return 1;
  }
  csm_hls_key_clear(&s->key);
  s->key = fresh;
  s->flags |= CSM_SEGMENT_KEY;
  return 0;
}

int csm_hls_segment_get_key(const csm_hls_segment* s, const char** uri, const char** iv,
                            const char** key_format, const char** key_format_versions,
                            csm_hls_key_method* method) {
  if (!s) return 1;
  if (uri) *uri = s->key.uri;
  if (iv) *iv = s->key.iv;
  if (key_format) *key_format = s->key.key_format;
  if (key_format_versions) *key_format_versions = s->key.key_format_versions;
  if (method) *method = s->key.method;
  return 0;
}

int csm_hls_segment_get_uri(const csm_hls_segment* s, const char** out) {
  return hand_out(s, &csm_hls_segment::uri, out);
}

int csm_hls_segment_get_duration_ms(const csm_hls_segment* s, uint64_t* out) {
  if (!s || !out) return 1;
  uint64_t ms = csm_parse_duration_ms(s->duration);
  if (ms == 0) return 1;
  *out = ms;
  return 0;
}

int csm_hls_segment_get_duration(const csm_hls_segment* s, uint64_t* seconds, uint32_t* ms) {
  uint64_t total = 0;
  if (csm_hls_segment_get_duration_ms(s, &total) != 0) return 1;
  if (seconds) *seconds = total / 1000;
  if (ms) *ms = static_cast<uint32_t>(total % 1000);
  return 0;
}

// ---- variants ----

int csm_hls_variant_create(csm_hls_variant** out) { return create_zeroed(out); }

int csm_hls_variant_free(csm_hls_variant* v) {
  if (!v) return 1;
  csm_hls_stream_inf_clear(&v->inf);
  csm_free(v->uri);
  csm_free(v);
  return 0;
}

int csm_hls_variant_set_bandwidth(csm_hls_variant* v, uint64_t bandwidth) {
  if (!v) return 1;
  v->inf.bandwidth = bandwidth;
  return 0;
}

int csm_hls_variant_set_program_id(csm_hls_variant* v, int32_t program_id) {
  if (!v) return 1;
  v->inf.program_id = program_id;
  return 0;
}

int csm_hls_variant_set_uri(csm_hls_variant* v, const char* uri) {
  return v && uri && csm_str_replace(&v->uri, uri) == 0 ? 0 : 1;
}

int csm_hls_variant_get_bandwidth(const csm_hls_variant* v, uint64_t* out) {
  if (!v || !out) return 1;
  *out = v->inf.bandwidth;
  return 0;
}

int csm_hls_variant_get_codecs(const csm_hls_variant* v, const char** out) {
  return v ? hand_out_text(v->inf.codecs, out) : 1;
}

int csm_hls_variant_get_uri(const csm_hls_variant* v, const char** out) {
  return v ? hand_out_text(v->uri, out) : 1;
}

int csm_hls_variant_get_resolution(const csm_hls_variant* v, int* has, int32_t* width,
                                   int32_t* height) {
  if (!v) return 1;
  if (width) *width = v->inf.width;
  if (height) *height = v->inf.height;
  if (has) *has = v->inf.width > 0 && v->inf.height > 0;
  return 0;
}

// ---- renditions ----

int csm_hls_media_free(csm_hls_media* m) {
  if (!m) return 1;
  csm_hls_media_clear(m);
  csm_free(m);
  return 0;
}

int csm_hls_media_get_uri(const csm_hls_media* m, const char** out) {
  return hand_out(m, &csm_hls_media::uri, out);
}
int csm_hls_media_get_group_id(const csm_hls_media* m, const char** out) {
  return hand_out(m, &csm_hls_media::group_id, out);
}
int csm_hls_media_get_language(const csm_hls_media* m, const char** out) {
  return hand_out(m, &csm_hls_media::language, out);
}
int csm_hls_media_get_name(const csm_hls_media* m, const char** out) {
  return hand_out(m, &csm_hls_media::name, out);
}
int csm_hls_media_get_characteristics(const csm_hls_media* m, const char** out) {
  return hand_out(m, &csm_hls_media::characteristics, out);
}
int csm_hls_media_get_assoc_language(const csm_hls_media* m, const char** out) {
  return hand_out(m, &csm_hls_media::assoc_language, out);
}

int csm_hls_media_get_type(const csm_hls_media* m, csm_hls_media_type* out) {
  if (!m || !out) return 1;
  auto type = static_cast<int32_t>(m->type);
  if (type >= 0 && type <= 3) *out = m->type;
  return 0;
}

int csm_hls_media_get_default(const csm_hls_media* m) { return m && m->is_default ? 1 : 0; }
int csm_hls_media_get_autoselect(const csm_hls_media* m) { return m && m->autoselect ? 1 : 0; }
int csm_hls_media_get_forced(const csm_hls_media* m) { return m && m->forced ? 1 : 0; }

int csm_hls_media_set_uri(csm_hls_media* m, const char* uri) {
  if (!m || !uri) return 1;
  if (!m->uri) return 0;
  return csm_str_replace(&m->uri, uri) == 0 ? 0 : 1;
}

// ---- headers ----

int csm_hls_header_create(csm_hls_header** out) { return create_zeroed(out); }
int csm_hls_header_free(csm_hls_header* h) {
  if (!h) return 1;
  csm_free(h);
  return 0;
}
int csm_hls_master_header_create(csm_hls_master_header** holder) { return create_zeroed(holder); }
int csm_hls_master_header_free(csm_hls_master_header* h) {
  if (!h) return 1;
  csm_free(h);
  return 0;
}

int csm_hls_header_set(csm_hls_header* h, csm_hls_header_field field, int64_t value) {
  if (!h) return 1;
  using F = csm_hls_header_field;
  auto as_int = static_cast<int32_t>(value);
  switch (field) {
    case F::kExtM3u:
      h->extm3u = value != 0;
      if (value)
        h->flags |= CSM_HEADER_EXTM3U;
      else
        h->flags &= ~uint32_t{CSM_HEADER_EXTM3U};
      return 0;
    case F::kVersion:
      h->version = as_int;
      h->flags |= CSM_HEADER_VERSION;
      return 0;
    case F::kTargetDuration:
      h->target_duration = as_int;
      h->flags |= CSM_HEADER_TARGET_DURATION;
      return 0;
    case F::kMediaSequence:
      h->media_sequence = as_int;
      h->flags |= CSM_HEADER_MEDIA_SEQUENCE;
      return 0;
    case F::kPlaylistType:
      h->playlist_type = as_int;
      h->flags |= CSM_HEADER_PLAYLIST_TYPE;
      return 0;
    case F::kAllowCache:
      h->allow_cache = as_int;
      h->flags |= CSM_HEADER_ALLOW_CACHE;
      return 0;
    case F::kIndependentSegments:
      h->independent_segments = value != 0;
      if (value)
        h->flags |= CSM_HEADER_INDEPENDENT_SEGMENTS;
      else
        h->flags &= ~uint32_t{CSM_HEADER_INDEPENDENT_SEGMENTS};
      return 0;
    case F::kStartMs:
      h->start = {static_cast<int32_t>(value / 1000), static_cast<int32_t>(value % 1000), 0};
      h->flags |= CSM_HEADER_START;
      return 0;
  }
  return 1;
}
