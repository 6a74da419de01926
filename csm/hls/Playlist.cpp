// The HLS playlist model: entries, queries and builders.

#include "csm/Playlist.h"

#include "PlaylistCopy.h"
#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/Strings.h"

#include <cstring>

namespace {

constexpr const char* kTagTexts[CSM_HLS_TAG_COUNT] = {
    "#EXTM3U",
    "#EXTINF:",
    "#EXT-X-BYTERANGE:",
    "#EXT-X-TARGETDURATION:",
    "#EXT-X-MEDIA-SEQUENCE:",
    "#EXT-X-KEY:",
    nullptr,
    "#EXT-X-PROGRAM-DATE-TIME:",
    "#EXT-X-ALLOW-CACHE:",
    "#EXT-X-PLAYLIST-TYPE:",
    "#EXT-X-ENDLIST",
    "#EXT-X-MEDIA:",
    "#EXT-X-STREAM-INF:",
    "#EXT-X-DISCONTINUITY-SEQUENCE:",
    "#EXT-X-DISCONTINUITY",
    "#EXT-X-I-FRAMES-ONLY",
    "#EXT-X-MAP:",
    "#EXT-X-I-FRAME-STREAM-INF:",
    "#EXT-X-START:",
    "#EXT-X-VERSION:",
    nullptr,
    "#EXT-X-INDEPENDENT-SEGMENTS",
    "#",
    "",
};

using Tag = csm_hls_tag;

int count_tag(const csm_playlist* p, Tag tag) {
  int n = 0;
  for (int i = 0; p && i < p->count; ++i) n += p->entries[i].tag == tag;
  return n;
}

int find_tag(const csm_playlist* p, Tag tag, int from = 0) {
  for (int i = from; i < p->count; ++i)
    if (p->entries[i].tag == tag) return i;
  return -1;
}

// A new entry with an integer payload at index.
int insert_number(csm_playlist* p, int index, Tag tag, int32_t number) {
  csm_playlist_entry e{};
  e.tag = tag;
  e.number = number;
  return csm_playlist_insert_entry(p, index, &e);
}

int insert_bare(csm_playlist* p, int index, Tag tag) { return insert_number(p, index, tag, 0); }

bool in_groups(const char* text, const csm_group_list* groups) {
  if (!text || !groups) return false;
  for (int i = 0; i < groups->count; ++i)
    if (groups->ids[i] && std::strcmp(groups->ids[i], text) == 0) return true;
  return false;
}

// A group text of a new variant: copied only when the group list names it.
bool copy_group(char** out, const char* text, const csm_group_list* groups) {
  *out = nullptr;
  return !in_groups(text, groups) || (*out = csm_strdup(text)) != nullptr;
}

}  // namespace

const char* csm_hls_tag_text(csm_hls_tag tag) {
  auto i = static_cast<int>(tag);
  return i >= 0 && i < CSM_HLS_TAG_COUNT ? kTagTexts[i] : nullptr;
}

// ---- copies and frees of payload records ----

bool csm_hls_dup(char** out, const char* text) {
  *out = text ? csm_strdup(text) : nullptr;
  return !text || *out;
}

void csm_hls_key_clear(csm_hls_key* k) {
  csm_free(k->uri);
  csm_free(k->iv);
  csm_free(k->key_format);
  csm_free(k->key_format_versions);
  *k = {};
}

bool csm_hls_key_copy(csm_hls_key* out, const csm_hls_key& k) {
  *out = {};
  out->method = k.method;
  out->marked = k.marked;
  if (csm_hls_dup(&out->uri, k.uri) && csm_hls_dup(&out->iv, k.iv) &&
      csm_hls_dup(&out->key_format, k.key_format) &&
      csm_hls_dup(&out->key_format_versions, k.key_format_versions))
    return true;
  csm_hls_key_clear(out);
  return false;
}

void csm_hls_media_clear(csm_hls_media* m) {
  csm_free(m->uri);
  csm_free(m->group_id);
  csm_free(m->language);
  csm_free(m->name);
  csm_free(m->characteristics);
  csm_free(m->assoc_language);
  *m = {};
}

bool csm_hls_media_copy(csm_hls_media* out, const csm_hls_media& m) {
  *out = m;
  out->uri = out->group_id = out->language = out->name = out->characteristics =
      out->assoc_language = nullptr;
  if (csm_hls_dup(&out->uri, m.uri) && csm_hls_dup(&out->group_id, m.group_id) &&
      csm_hls_dup(&out->language, m.language) && csm_hls_dup(&out->name, m.name) &&
      csm_hls_dup(&out->characteristics, m.characteristics) &&
      csm_hls_dup(&out->assoc_language, m.assoc_language))
    return true;
  csm_hls_media_clear(out);
  return false;
}

void csm_hls_stream_inf_clear(csm_hls_stream_inf* v) {
  csm_free(v->codecs);
  csm_free(v->audio);
  csm_free(v->video);
  csm_free(v->subtitles);
  csm_free(v->closed_captions);
  csm_free(v->uri_attribute);
  *v = {};
}

bool csm_hls_stream_inf_copy(csm_hls_stream_inf* out, const csm_hls_stream_inf& v) {
  *out = v;
  out->codecs = out->audio = out->video = out->subtitles = out->closed_captions =
      out->uri_attribute = nullptr;
  if (csm_hls_dup(&out->codecs, v.codecs) && csm_hls_dup(&out->audio, v.audio) &&
      csm_hls_dup(&out->video, v.video) && csm_hls_dup(&out->subtitles, v.subtitles) &&
      csm_hls_dup(&out->closed_captions, v.closed_captions) &&
      csm_hls_dup(&out->uri_attribute, v.uri_attribute))
    return true;
  csm_hls_stream_inf_clear(out);
  return false;
}

void csm_playlist_entry_clear(csm_playlist_entry* e) {
  switch (e->tag) {
    case Tag::kExtInf:
      csm_free(e->inf.duration);
      csm_free(e->inf.title);
      break;
    case Tag::kKey: csm_hls_key_clear(&e->key); break;
    case Tag::kProgramDateTime:
    case Tag::kComment:
    case Tag::kUri: csm_free(e->text); break;
    case Tag::kMedia: csm_hls_media_clear(&e->media); break;
    case Tag::kStreamInf:
    case Tag::kIFrameStreamInf: csm_hls_stream_inf_clear(&e->variant); break;
    case Tag::kMap: csm_free(e->map.uri); break;
    default: break;
  }
  Tag tag = e->tag;
  *e = {};
  e->tag = tag;
}

// ---- life and queries ----

int csm_playlist_create(csm_playlist** out) {
  if (!out) return 1;
  *out = static_cast<csm_playlist*>(csm_calloc(1, sizeof(csm_playlist)));
  return *out ? 0 : 1;
}

int csm_playlist_free(csm_playlist* p) {
  if (!p) return 1;
  for (int i = 0; i < p->count; ++i) csm_playlist_entry_clear(&p->entries[i]);
  csm_free(p->entries);
  if (p->source) csm_buffer_unref(p->source);
  csm_free(p->key_format_filter);
  csm_free(p);
  return 0;
}

int csm_playlist_reserve(csm_playlist* p, int extra) {
  if (!p || extra < 0 || p->count > INT32_MAX - extra) return 1;
  if (p->count + extra <= p->capacity) return 0;
  int64_t capacity = p->capacity ? p->capacity : CSM_PLAYLIST_FIRST_CAPACITY;
  while (capacity < p->count + extra) capacity *= 2;
  if (capacity > INT32_MAX / 2) return 1;
  auto* grown = static_cast<csm_playlist_entry*>(
      csm_realloc(p->entries, static_cast<size_t>(capacity) * sizeof(csm_playlist_entry)));
  if (!grown) return 1;
  p->entries = grown;
  p->capacity = static_cast<int>(capacity);
  return 0;
}

int csm_playlist_insert_entry(csm_playlist* p, int index, const csm_playlist_entry* entry) {
  if (!p || !entry || index < 0 || index > p->count) return 1;
  if (csm_playlist_reserve(p, 1) != 0) return 1;
  csm_memmove(&p->entries[index + 1], &p->entries[index],
              static_cast<size_t>(p->count - index) * sizeof(csm_playlist_entry));
  p->entries[index] = *entry;
  ++p->count;
  return 0;
}

int csm_playlist_remove_entry(csm_playlist* p, int index) {
  if (!p || index < 0 || index >= p->count) return 1;
  csm_playlist_entry_clear(&p->entries[index]);
  csm_memmove(&p->entries[index], &p->entries[index + 1],
              static_cast<size_t>(p->count - index - 1) * sizeof(csm_playlist_entry));
  --p->count;
  return 0;
}

int csm_playlist_entry_count(const csm_playlist* p, int* out) {
  if (!p || !out) return 1;
  *out = p->count;
  return 0;
}

int csm_playlist_segment_count(const csm_playlist* p, int* out) {
  if (!out) return 1;
  *out = count_tag(p, Tag::kExtInf);
  return 0;
}

int csm_playlist_variant_count(const csm_playlist* p, int* out) {
  if (!out) return 1;
  *out = count_tag(p, Tag::kStreamInf);
  return 0;
}

int csm_playlist_media_count(const csm_playlist* p, int* out) {
  if (!out) return 1;
  *out = count_tag(p, Tag::kMedia);
  return 0;
}

int csm_playlist_has_endlist(const csm_playlist* p) { return count_tag(p, Tag::kEndList) > 0; }

int csm_playlist_is_master(const csm_playlist* p) {
  return count_tag(p, Tag::kMedia) + count_tag(p, Tag::kStreamInf) +
             count_tag(p, Tag::kIFrameStreamInf) >
         0;
}

int csm_playlist_get_master_header(const csm_playlist* p, csm_hls_master_header* h) {
  if (!p || !h) return 1;
  for (int i = 0; i < p->count; ++i) {
    const csm_playlist_entry& e = p->entries[i];
    if (e.tag == Tag::kExtM3u) {
      h->extm3u = 1;
      h->flags |= CSM_HEADER_EXTM3U;
    } else if (e.tag == Tag::kVersion) {
      h->version = e.number;
      h->flags |= CSM_HEADER_VERSION;
    }
  }
  return h->flags & CSM_HEADER_EXTM3U ? 0 : 1;
}

int csm_playlist_get_header(const csm_playlist* p, csm_hls_header* h) {
  if (!p || !h) return 1;
  for (int i = 0; i < p->count; ++i) {
    const csm_playlist_entry& e = p->entries[i];
    switch (e.tag) {
      case Tag::kExtM3u:
        h->extm3u = 1;
        h->flags |= CSM_HEADER_EXTM3U;
        break;
      case Tag::kTargetDuration:
        h->target_duration = e.number;
        h->flags |= CSM_HEADER_TARGET_DURATION;
        break;
      case Tag::kMediaSequence:
        h->media_sequence = e.number;
        h->flags |= CSM_HEADER_MEDIA_SEQUENCE;
        break;
      case Tag::kAllowCache:
        h->allow_cache = e.number;
        h->flags |= CSM_HEADER_ALLOW_CACHE;
        break;
      case Tag::kPlaylistType:
        h->playlist_type = e.number;
        h->flags |= CSM_HEADER_PLAYLIST_TYPE;
        break;
      case Tag::kDiscontinuitySequence:
        h->discontinuity_sequence = e.number;
        h->flags |= CSM_HEADER_DISCONTINUITY_SEQUENCE;
        break;
      case Tag::kStart:
        h->start = e.start;
        h->flags |= CSM_HEADER_START;
        break;
      case Tag::kVersion:
        h->version = e.number;
        h->flags |= CSM_HEADER_VERSION;
        break;
      case Tag::kIndependentSegments:
        h->independent_segments = 1;
        h->flags |= CSM_HEADER_INDEPENDENT_SEGMENTS;
        break;
      default: break;
    }
  }
  return h->flags & CSM_HEADER_EXTM3U ? 0 : 1;
}

uint64_t csm_parse_duration_ms(const char* text) {
  if (!text) return 0;
  uint64_t seconds = 0;
  const char* c = text;
  // Digits beyond what 64 bits hold saturate instead of wrapping.
  for (; *c >= '0' && *c <= '9'; ++c)
    seconds = seconds > (UINT64_MAX - 9) / 10 ? UINT64_MAX : seconds * 10 + uint64_t(*c - '0');
  uint64_t ms = 0;
  if (*c == '.') {
    ++c;
    for (int digit = 0; digit < 3; ++digit) {
      ms *= 10;
      if (*c >= '0' && *c <= '9')
        ms += uint64_t(*c++ - '0');
      else
        c = "";  // pad on the right with zeros
    }
  }
  if (seconds > (UINT64_MAX - ms) / 1000) return UINT64_MAX;
  return seconds * 1000 + ms;
}

int csm_playlist_total_duration_ms(const csm_playlist* p, uint64_t* out) {
  if (!out) return 1;
  uint64_t total = 0;
  for (int i = 0; p && i < p->count; ++i)
    if (p->entries[i].tag == Tag::kExtInf) {
      uint64_t ms = csm_parse_duration_ms(p->entries[i].inf.duration);
      total = ms > UINT64_MAX - total ? UINT64_MAX : total + ms;
    }
  *out = total;
  return 0;
}

int csm_playlist_byterange_end(const csm_playlist* p, uint64_t* out) {
  if (!out) return 1;
  *out = 0;
  for (int i = p ? p->count - 1 : -1; i >= 0; --i)
    if (p->entries[i].tag == Tag::kByteRange) {
      uint64_t offset =
          p->entries[i].range.offset == CSM_HLS_NO_OFFSET ? 0 : p->entries[i].range.offset;
      *out = offset + p->entries[i].range.length;
      break;
    }
  return 0;
}

int csm_playlist_get_segment(const csm_playlist* p, int n, csm_hls_segment* s) {
  if (!p || !s || n < 0) return 1;
  int segments = 0;
  csm_playlist_segment_count(p, &segments);
  if (n >= segments) return 1;
  const csm_playlist_entry *inf = nullptr, *range = nullptr, *date = nullptr, *key = nullptr;
  bool discontinuity = false;
  int uri_lines = 0;
  for (int i = 0; i < p->count; ++i) {
    const csm_playlist_entry& e = p->entries[i];
    switch (e.tag) {
      case Tag::kExtInf: inf = &e; break;
      case Tag::kByteRange: range = &e; break;
      case Tag::kProgramDateTime: date = &e; break;
      case Tag::kKey: key = &e; break;
      case Tag::kDiscontinuity: discontinuity = true; break;
      case Tag::kUri:
        if (uri_lines++ != n) {
          inf = range = date = nullptr;
          discontinuity = false;
          break;
        }
        csm_hls_segment_clear(s);
        if (!csm_hls_dup(&s->uri, e.text)) return 1;
        s->flags |= CSM_SEGMENT_URI;
        if (key) {
          if (!csm_hls_key_copy(&s->key, key->key)) return 1;
          s->flags |= CSM_SEGMENT_KEY;
        }
        if (inf) {
          if (!csm_hls_dup(&s->duration, inf->inf.duration) ||
              !csm_hls_dup(&s->title, inf->inf.title))
            return 1;
          s->flags |= CSM_SEGMENT_EXTINF;
        }
        if (range) {
          s->range_length = range->range.length;
          s->range_offset = range->range.offset;
          s->flags |= CSM_SEGMENT_BYTERANGE;
        }
        if (date) {
          if (!csm_hls_dup(&s->date_time, date->text)) return 1;
          s->flags |= CSM_SEGMENT_DATE_TIME;
        }
        if (discontinuity) s->flags |= CSM_SEGMENT_DISCONTINUITY;
        return 0;
      default: break;
    }
  }
  return 1;
}

int csm_playlist_get_variant(const csm_playlist* p, int n, csm_hls_variant* v) {
  if (!p || !v) return 1;
  int seen = 0;
  for (int i = 0; i < p->count; ++i) {
    if (p->entries[i].tag != Tag::kStreamInf || seen++ != n) continue;
    const csm_hls_stream_inf& inf = p->entries[i].variant;
    int uri = find_tag(p, Tag::kUri, i + 1);
    csm_hls_variant fresh{};
    fresh.inf.bandwidth = inf.bandwidth;
    fresh.inf.program_id = inf.program_id;
    if (inf.width > 0 && inf.height > 0) {
      fresh.inf.width = inf.width;
      fresh.inf.height = inf.height;
    }
    if (!csm_hls_dup(&fresh.inf.codecs, inf.codecs) || !csm_hls_dup(&fresh.inf.audio, inf.audio) ||
        !csm_hls_dup(&fresh.inf.video, inf.video) ||
        !csm_hls_dup(&fresh.inf.subtitles, inf.subtitles) ||
        !csm_hls_dup(&fresh.inf.closed_captions, inf.closed_captions) ||
        !csm_hls_dup(&fresh.inf.uri_attribute, inf.uri_attribute) ||
        !csm_hls_dup(&fresh.uri, uri >= 0 ? p->entries[uri].text : nullptr)) {
      csm_hls_stream_inf_clear(&fresh.inf);
      csm_free(fresh.uri);
      return 1;
    }
    csm_hls_stream_inf_clear(&v->inf);
    csm_free(v->uri);
    *v = fresh;
    return 0;
  }
  return 0;
}

int csm_playlist_get_media(const csm_playlist* p, int n, csm_hls_media** media) {
  if (!p || !media) return 1;
  int seen = 0;
  for (int i = 0; i < p->count; ++i) {
    if (p->entries[i].tag != Tag::kMedia || seen++ != n) continue;
    auto* m = static_cast<csm_hls_media*>(csm_calloc(1, sizeof(csm_hls_media)));
    if (!m) return 1;
    if (!csm_hls_media_copy(m, p->entries[i].media)) {
      csm_free(m);
      return 1;
    }
    *media = m;
    return 0;
  }
  return 0;
}

namespace {
int find_variant_uri(const csm_playlist* p, const char** out, uint64_t want, bool kbps) {
  if (!p || !out) return 1;
  for (int i = 0; i < p->count; ++i) {
    const csm_playlist_entry& e = p->entries[i];
    if (e.tag != Tag::kStreamInf && e.tag != Tag::kIFrameStreamInf) continue;
    uint64_t have = kbps ? e.variant.bandwidth / 1000 * 1000 : e.variant.bandwidth;
    uint64_t wanted = kbps ? want * 1000 : want;
    if (kbps && want > UINT64_MAX / 1000) return 1;
    if (have != wanted) continue;
    int uri = find_tag(p, Tag::kUri, i);
    if (uri < 0) return 1;
    *out = p->entries[uri].text;
    return 0;
  }
  return 1;
}
}  // namespace

int csm_playlist_find_variant_uri(const csm_playlist* p, uint64_t bandwidth, const char** out) {
  return find_variant_uri(p, out, bandwidth, false);
}

int csm_playlist_find_variant_uri_kbps(const csm_playlist* p, uint64_t kbps, const char** out) {
  return find_variant_uri(p, out, kbps, true);
}

int csm_group_list_create(csm_group_list** holder, int count) {
  if (!holder || count < 0) return 1;
  auto* list = static_cast<csm_group_list*>(csm_calloc(1, sizeof(csm_group_list)));
  auto* ids = static_cast<char**>(csm_calloc(count > 0 ? size_t(count) : 1, sizeof(char*)));
  if (!list || !ids) {
    csm_free(list);
    csm_free(ids);
    return 1;
  }
  list->count = count;
  list->ids = ids;
  *holder = list;
  return 0;
}

int csm_group_list_free(csm_group_list* list) {
  if (!list) return 1;
  for (int i = 0; i < list->count; ++i) csm_free(list->ids[i]);
  csm_free(list->ids);
  csm_free(list);
  return 0;
}

int csm_playlist_get_group_ids(const csm_playlist* p, csm_group_list* list) {
  if (!p || !list) return 1;
  int slot = 0;
  for (int i = 0; i < p->count && slot < list->count; ++i) {
    if (p->entries[i].tag != Tag::kMedia) continue;
    char* copy = nullptr;
    if (!csm_hls_dup(&copy, p->entries[i].media.group_id)) return 1;
    csm_free(list->ids[slot]);
    list->ids[slot++] = copy;
  }
  return 0;
}

// ---- builders ----

int csm_playlist_insert_media(csm_playlist* p, int index, const csm_hls_media* media) {
  if (!p || !media) return 1;
  csm_playlist_entry e{};
  e.tag = Tag::kMedia;
  if (!csm_hls_media_copy(&e.media, *media)) return 1;
  if (csm_playlist_insert_entry(p, index, &e) != 0) {
    csm_playlist_entry_clear(&e);
    return 1;
  }
  return 0;
}

int csm_playlist_add_media(csm_playlist* p, const csm_hls_media* media) {
  return p ? csm_playlist_insert_media(p, p->count, media) : 1;
}

int csm_playlist_insert_variant(csm_playlist* p, int index, const csm_hls_variant* v,
                                const csm_group_list* groups) {
  if (!p || !v || index < 0 || index > p->count) return 1;
  csm_playlist_entry tag{}, uri{};
  tag.tag = Tag::kStreamInf;
  uri.tag = Tag::kUri;
  csm_hls_stream_inf& inf = tag.variant;
  inf.bandwidth = v->inf.bandwidth;
  inf.program_id = v->inf.program_id;
  inf.width = v->inf.width;
  inf.height = v->inf.height;
  bool ok = csm_hls_dup(&inf.codecs, v->inf.codecs) &&
            copy_group(&inf.audio, v->inf.audio, groups) &&
            copy_group(&inf.video, v->inf.video, groups) &&
            copy_group(&inf.subtitles, v->inf.subtitles, groups) &&
            copy_group(&inf.closed_captions, v->inf.closed_captions, groups) &&
            csm_hls_dup(&uri.text, v->uri ? v->uri : "");
  // Both entries go in or neither does: room for both first.
  if (ok && csm_playlist_reserve(p, 2) == 0) {
    csm_playlist_insert_entry(p, index, &tag);
    csm_playlist_insert_entry(p, index + 1, &uri);
    return 0;
  }
  csm_playlist_entry_clear(&tag);
  csm_playlist_entry_clear(&uri);
  return 1;
}

int csm_playlist_add_variant(csm_playlist* p, const csm_hls_variant* v,
                             const csm_group_list* groups) {
  return p ? csm_playlist_insert_variant(p, p->count, v, groups) : 1;
}

int csm_playlist_insert_segment(csm_playlist* p, int index, const csm_hls_segment* s) {
  if (!p || !s || index < 0 || index > p->count) return 1;
  csm_playlist_entry made[6]{};
  int n = 0;
  bool ok = true;
  if (s->flags & CSM_SEGMENT_KEY) {
    made[n].tag = Tag::kKey;
    ok = ok && csm_hls_key_copy(&made[n].key, s->key);
    made[n++].key.marked = 0;
  }
  if (s->flags & CSM_SEGMENT_DATE_TIME) {
    made[n].tag = Tag::kProgramDateTime;
    ok = ok && csm_hls_dup(&made[n++].text, s->date_time ? s->date_time : "");
  }
  if (s->flags & CSM_SEGMENT_DISCONTINUITY) made[n++].tag = Tag::kDiscontinuity;
  if (s->flags & CSM_SEGMENT_EXTINF) {
    made[n].tag = Tag::kExtInf;
    ok = ok && csm_hls_dup(&made[n].inf.duration, s->duration) &&
         csm_hls_dup(&made[n].inf.title, s->title);
    ++n;
  }
  if (s->flags & CSM_SEGMENT_BYTERANGE) {
    made[n].tag = Tag::kByteRange;
    made[n].range.length = s->range_length;
    made[n++].range.offset = s->range_offset;
  }
  if (s->flags & CSM_SEGMENT_URI) {
    made[n].tag = Tag::kUri;
    ok = ok && csm_hls_dup(&made[n++].text, s->uri ? s->uri : "");
  }
  // Room for all of them first, so the segment goes in whole or not at all.
  if (ok && csm_playlist_reserve(p, n) == 0) {
    for (int i = 0; i < n; ++i) csm_playlist_insert_entry(p, index + i, &made[i]);
    return 0;
  }
  for (int i = 0; i < n; ++i) csm_playlist_entry_clear(&made[i]);
  return 1;
}

int csm_playlist_add_segment(csm_playlist* p, const csm_hls_segment* s) {
  return p ? csm_playlist_insert_segment(p, p->count, s) : 1;
}

int csm_playlist_insert_segment_after(csm_playlist* p, int n, const csm_hls_segment* s) {
  if (!p) return 1;
  int seen = 0;
  for (int i = 0; i < p->count; ++i)
    if (p->entries[i].tag == Tag::kUri && seen++ == n)
      return csm_playlist_insert_segment(p, i + 1, s);
  return csm_playlist_insert_segment(p, p->count, s);
}

int csm_playlist_add_endlist(csm_playlist* p) {
  return p ? insert_bare(p, p->count, Tag::kEndList) : 1;
}

int csm_playlist_add_master_header(csm_playlist* p, const csm_hls_master_header* h) {
  if (!p || !h) return 1;
  if ((h->flags & CSM_HEADER_EXTM3U) && insert_bare(p, p->count, Tag::kExtM3u) != 0) return 1;
  if ((h->flags & CSM_HEADER_VERSION) && insert_number(p, p->count, Tag::kVersion, h->version) != 0)
    return 1;
  return 0;
}

int csm_playlist_add_header(csm_playlist* p, const csm_hls_header* h) {
  if (!p || !h) return 1;
  struct Field {
    uint32_t flag;
    Tag tag;
    int32_t number;
  };
  const Field fields[] = {
      {CSM_HEADER_EXTM3U, Tag::kExtM3u, 0},
      {CSM_HEADER_VERSION, Tag::kVersion, h->version},
      {CSM_HEADER_TARGET_DURATION, Tag::kTargetDuration, h->target_duration},
      {CSM_HEADER_DISCONTINUITY_SEQUENCE, Tag::kDiscontinuitySequence, h->discontinuity_sequence},
      {CSM_HEADER_MEDIA_SEQUENCE, Tag::kMediaSequence, h->media_sequence},
      {CSM_HEADER_ALLOW_CACHE, Tag::kAllowCache, h->allow_cache},
      {CSM_HEADER_PLAYLIST_TYPE, Tag::kPlaylistType, h->playlist_type},
  };
  for (const Field& field : fields)
    if ((h->flags & field.flag) && insert_number(p, p->count, field.tag, field.number) != 0)
      return 1;
  if (h->flags & CSM_HEADER_START) {
    csm_playlist_entry e{};
    e.tag = Tag::kStart;
    e.start = h->start;
    if (csm_playlist_insert_entry(p, p->count, &e) != 0) return 1;
  }
  return 0;
}

int csm_playlist_add_comment(csm_playlist* p, const char* text, int index) {
  if (!p || !text) return 1;
  csm_playlist_entry e{};
  e.tag = Tag::kComment;
  if (!(e.text = csm_strdup(text))) return 1;
  if (csm_playlist_insert_entry(p, index, &e) != 0) {
    csm_free(e.text);
    return 1;
  }
  return 0;
}

int csm_playlist_ensure_version(csm_playlist* p, int32_t version) {
  if (!p) return 1;
  int at = find_tag(p, Tag::kVersion);
  if (at >= 0) {
    if (p->entries[at].number < version) p->entries[at].number = version;
    return 0;
  }
  return insert_number(p, p->count > 0 ? 1 : 0, Tag::kVersion, version);
}

int csm_playlist_set_start(csm_playlist* p, int64_t ms) {
  if (!p || ms / 1000 > INT32_MAX || ms / 1000 < INT32_MIN) return 1;
  csm_hls_start start{static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000), 0};
  int at = find_tag(p, Tag::kStart);
  if (at >= 0) {
    p->entries[at].start = start;
    return 0;
  }
  csm_playlist_entry e{};
  e.tag = Tag::kStart;
  e.start = start;
  return csm_playlist_insert_entry(p, p->count > 0 ? 1 : 0, &e);
}

int csm_playlist_set_key_mode(csm_playlist* p, uint8_t mode, const char* filter) {
  if (!p) return 1;
  if (filter && csm_str_replace(&p->key_format_filter, filter) != 0) return 1;
  p->key_mode = mode;
  return 0;
}
