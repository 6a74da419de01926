// Playlist URI rewriting for the local server and the key insertion.

#include "csm/PlaylistRewrite.h"

#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Url.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

namespace names = csm_param_names;
namespace words = csm_rewrite_words;
using Tag = csm_hls_tag;

// The context a relative URI takes over from its playlist's URL: where the playlist came
// from upstream.
constexpr const char* kCarried[] = {names::kHost,          names::kScheme,   names::kPort,
                                    names::kMapSchemes,    names::kMapHosts, names::kMapPorts,
                                    names::kMapLocalPorts, names::kPath};

// Segment kinds whose encrypted byte ranges are widened to whole cipher blocks.
constexpr const char* kBlockKinds[] = {words::kVideo, words::kAudio, words::kVideoRendition};

struct UrlHolder {
  csm_url* url = nullptr;
  UrlHolder() { csm_url_create(&url); }
  ~UrlHolder() { csm_url_free(url); }
  const char* part(int which) const { return url ? url->parts[which] : nullptr; }
};

struct ListHolder {
  csm_param_list* list = nullptr;
  ListHolder() { csm_param_list_create(&list); }
  ~ListHolder() { csm_param_list_free(list); }
};

// The playlist's own URL, read once per pass.
struct Base {
  UrlHolder url;
  ListHolder query;
  bool ok = false;
  explicit Base(const char* text) {
    if (!text || !url.url || !query.list || csm_url_parse(url.url, text) != 0) return;
    const char* q = url.part(CSM_URL_QUERY);
    ok = !q || csm_param_list_parse(query.list, q) == 0;
  }
  const char* path() const { return url.part(CSM_URL_PATH) ? url.part(CSM_URL_PATH) : ""; }
  const char* get(const char* name) const {
    const char* value = nullptr;
    return csm_param_list_get(query.list, name, &value) == 0 ? value : nullptr;
  }
};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == ':';
}
bool unsafe_in_a_line(unsigned char c) { return c < 0x20 || c == 0x7F || c == '"'; }

// A copy of text with the characters `escape` picks percent-encoded.
char* percent_encode(const char* text, bool (*escape)(unsigned char)) {
  size_t n = std::strlen(text);
  auto* out = static_cast<char*>(csm_malloc(3 * n + 1));
  if (!out) return nullptr;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (escape(c)) {
      std::snprintf(out + k, 4, "%%%02X", c);
      k += 3;
    } else {
      out[k++] = static_cast<char>(c);
    }
  }
  out[k] = 0;
  return out;
}

// A text from a playlist as a query value: only unreserved characters and ":" stay, so it
// never adds parameters of its own.
char* encode_value(const char* text) {
  return percent_encode(text, [](unsigned char c) { return !unreserved(c); });
}

// A value taken over from the playlist's URL with its control characters and double quotes
// encoded, so it can never break a playlist line or a quoted attribute.
char* clean_value(const char* text) { return percent_encode(text, unsafe_in_a_line); }

// Sets (or adds) name to a cleaned copy of value; false when memory runs out.
bool put_clean(csm_param_list* list, const char* name, const char* value, bool replace) {
  char* clean = value ? clean_value(value) : nullptr;
  if (value && !clean) return false;
  int result =
      replace ? csm_param_list_set(list, name, clean) : csm_param_list_add(list, name, clean);
  csm_free(clean);
  return result == 0 || (!replace && result == 1);  // add: 1 is a name already there
}

char* serialize(const csm_param_list* list) {
  size_t length = 0;
  csm_param_list_serialize(list, nullptr, &length);
  auto* text = static_cast<char*>(csm_malloc(length + 1));
  if (!text) return nullptr;
  text[0] = 0;
  if (length > 0 && csm_param_list_serialize(list, text, &length) != 0) {
    csm_free(text);
    return nullptr;
  }
  return text;
}

// The URI with the list as its query (scheme, user, host and port dropped) in place of *uri.
int store(char** uri, csm_url* url, const csm_param_list* list) {
  if (csm_param_list_count(list) > 0) {
    char* query = serialize(list);
    if (!query) return 1;
    for (int part : {CSM_URL_SCHEME, CSM_URL_USERINFO, CSM_URL_HOST, CSM_URL_PORT})
      csm_url_set_part(url, part, nullptr);
    int failed = csm_url_set_part(url, CSM_URL_QUERY, query);
    csm_free(query);
    if (failed) return 1;
  }
  char* text = csm_url_text(url);
  if (!text) return 1;
  csm_free(*uri);
  *uri = text;
  return 0;
}

// Sets one query parameter of a URI text in place; a URI that does not read stays.
int set_uri_param(char** uri, const char* name, const char* value) {
  UrlHolder url;
  ListHolder query;
  if (!url.url || !query.list) return 1;
  if (csm_url_parse(url.url, *uri) != 0) return 0;
  const char* q = url.part(CSM_URL_QUERY);
  if ((q && csm_param_list_parse(query.list, q) != 0) || !put_clean(query.list, name, value, true))
    return 1;
  char* text = serialize(query.list);
  int failed = !text || csm_url_set_part(url.url, CSM_URL_QUERY, text) != 0;
  csm_free(text);
  char* made = failed ? nullptr : csm_url_text(url.url);
  if (!made) return 1;
  csm_free(*uri);
  *uri = made;
  return 0;
}

const char* method_word(csm_hls_key_method method) {
  switch (method) {
    case csm_hls_key_method::kNone: return words::kKeyNone;
    case csm_hls_key_method::kAes128: return "aes-128";
    case csm_hls_key_method::kSampleAes: return "sample-aes";
    case csm_hls_key_method::kAes128Ctr: return "aes-128-ctr";
  }
  return words::kKeyNone;
}

int rewrite(char** uri, const csm_hls_key* key, const Base& base, const char* kind, bool master,
            const csm_hls_byte_range* range, const char* subtitle_format, const char* date_time) {
  if (!uri || !*uri) return 1;
  UrlHolder u;
  ListHolder list;
  if (!u.url || !list.list) return 1;
  if (csm_url_parse(u.url, *uri) != 0) return 0;  // not a URI we can read: left as it is
  const char* path = u.part(CSM_URL_PATH);
  if (path && path[0] == '/') {
    // An absolute path, made relative to the playlist's folder. A relative path already
    // resolves against that folder and stays as it is.
    size_t k = csm_common_dir_length(base.path(), path);
    size_t ups = 0;
    for (const char* c = base.path() + k; *c; ++c) ups += *c == '/';
    size_t rest = std::strlen(path + k);
    auto* made = static_cast<char*>(csm_malloc(3 * ups + rest + 1));
    if (!made) return 1;
    for (size_t i = 0; i < ups; ++i) std::memcpy(made + 3 * i, "../", 3);
    std::memcpy(made + 3 * ups, path + k, rest + 1);
    int failed = csm_url_set_part(u.url, CSM_URL_PATH, made);
    csm_free(made);
    if (failed) return 1;
  }
  bool carries = path && !u.part(CSM_URL_HOST);
  if (const char* q = u.part(CSM_URL_QUERY); q && csm_param_list_parse(list.list, q) != 0) return 1;
  csm_param_list* l = list.list;
  if (u.part(CSM_URL_HOST)) {
    // An absolute URI: its origin goes into the context parameters, since the local URI
    // loses scheme, host and port.
    const char* scheme = u.part(CSM_URL_SCHEME) ? u.part(CSM_URL_SCHEME) : "http";
    if (!put_clean(l, names::kScheme, scheme, true) ||
        !put_clean(l, names::kHost, u.part(CSM_URL_HOST), true) ||
        (u.part(CSM_URL_PORT) ? !put_clean(l, names::kPort, u.part(CSM_URL_PORT), true)
                              : csm_param_list_remove(l, names::kPort) > 1))
      return 1;
  }
  if (key) csm_param_list_add(l, names::kKeyMethod, method_word(key->method));
  if (range && range->length > 0) {
    uint64_t offset = range->offset == CSM_HLS_NO_OFFSET ? 0 : range->offset;
    char first[24], last[24];
    std::snprintf(first, sizeof(first), "%" PRIu64, offset);
    std::snprintf(last, sizeof(last), "%" PRIu64, offset + range->length - 1);
    if (csm_param_list_set(l, names::kRangeStart, first) != 0 ||
        csm_param_list_set(l, names::kRangeEnd, last) != 0)
      return 1;
  }
  if (carries)
    for (const char* name : kCarried) {
      const char* value = nullptr;
      if (csm_param_list_get(base.query.list, name, &value) == 0 &&
          !put_clean(l, name, value, false))
        return 1;
    }
  if (master) csm_param_list_add(l, names::kMaster, "1");
  if (kind && !put_clean(l, names::kKind, kind, true)) return 1;
  if (subtitle_format && !put_clean(l, names::kSubtitleFormat, subtitle_format, true)) return 1;
  if (date_time && subtitle_format &&
      csm_strcasecmp(subtitle_format, words::kDateTimeFormat) == 0) {
    char* encoded = encode_value(date_time);
    int failed = !encoded || csm_param_list_set(l, names::kDateTime, encoded) != 0;
    csm_free(encoded);
    if (failed) return 1;
  }
  return store(uri, u.url, l);
}

int rewrite_quoted(char** uri, const Base& base, const char* kind, bool master) {
  if (!uri || !*uri) return 1;
  size_t n = std::strlen(*uri);
  if (n < 2 || (*uri)[0] != '"' || (*uri)[n - 1] != '"') return 0;
  char* inner = csm_strndup(*uri + 1, n - 2);
  if (!inner) return 1;
  char* old = csm_strdup(inner);
  int failed = !old || rewrite(&inner, nullptr, base, kind, master, nullptr, nullptr, nullptr);
  if (!failed && std::strcmp(old, inner) != 0) {
    size_t k = std::strlen(inner);
    auto* quoted = static_cast<char*>(csm_malloc(k + 3));
    if (!quoted) {
      failed = 1;
    } else {
      quoted[0] = '"';
      std::memcpy(quoted + 1, inner, k);
      quoted[k + 1] = '"';
      quoted[k + 2] = 0;
      csm_free(*uri);
      *uri = quoted;
    }
  }
  csm_free(old);
  csm_free(inner);
  return failed ? 1 : 0;
}

const char* rendition_kind(csm_hls_media_type type) {
  switch (type) {
    case csm_hls_media_type::kAudio: return words::kAudio;
    case csm_hls_media_type::kVideo: return words::kVideoRendition;
    case csm_hls_media_type::kSubtitles: return words::kSubtitles;
    default: return nullptr;
  }
}

}  // namespace

size_t csm_common_dir_length(const char* base_path, const char* path) {
  if (!base_path || !path) return 0;
  size_t common = 0;
  while (base_path[common] && base_path[common] == path[common]) ++common;
  while (common > 0 && base_path[common - 1] != '/') --common;
  return common;
}

int csm_rewrite_uri(char** uri, const csm_hls_key* key, const char* base_url, const char* kind,
                    bool master, const csm_hls_byte_range* byte_range, const char* subtitle_format,
                    const char* date_time) {
  Base base(base_url);
  if (!base.ok) return 1;
  return rewrite(uri, key, base, kind, master, byte_range, subtitle_format, date_time);
}

int csm_rewrite_quoted_uri(char** uri, const char* base_url, const char* kind, bool master) {
  Base base(base_url);
  if (!base.ok) return 1;
  return rewrite_quoted(uri, base, kind, master);
}

int csm_playlist_rewrite_uris(csm_playlist* p, const char* base_url) {
  if (!p || !base_url) return 1;
  Base base(base_url);
  if (!base.ok) return 1;
  const char* segment_kind = base.get(names::kKind) ? base.get(names::kKind) : words::kVideo;
  const char* subtitle_format = base.get(names::kSubtitleFormat);
  uint64_t expected_offset = 0;
  const csm_hls_byte_range* range = nullptr;
  const char* date_time = nullptr;
  bool master = false;
  csm_hls_key none{};
  bool key_is_none = true;
  for (int i = 0; i < p->count; ++i) {
    csm_playlist_entry& e = p->entries[i];
    int failed = 0;
    switch (e.tag) {
      case Tag::kByteRange:
        if (e.range.offset == CSM_HLS_NO_OFFSET) e.range.offset = expected_offset;
        expected_offset = e.range.offset + e.range.length;
        range = &e.range;
        break;
      case Tag::kKey:
        key_is_none = e.key.method == csm_hls_key_method::kNone;
        if (!key_is_none) e.key.marked = 1;
        break;
      case Tag::kProgramDateTime: date_time = e.text; break;
      case Tag::kMedia: {
        master = true;
        const char* kind = rendition_kind(e.media.type);
        const char* format = nullptr;
        if (e.media.type == csm_hls_media_type::kSubtitles)
          format = e.media.subtitle_format == csm_hls_subtitle_format::kSmpteTt ? words::kSmpteTt
                                                                                : words::kWebVtt;
        if (e.media.uri)
          failed = rewrite(&e.media.uri, nullptr, base, kind, true, nullptr, format, nullptr);
        break;
      }
      case Tag::kStreamInf:
      case Tag::kIFrameStreamInf:
        master = true;
        if (e.variant.uri_attribute)
          failed = rewrite_quoted(&e.variant.uri_attribute, base,
                                  e.tag == Tag::kStreamInf ? words::kStream : words::kIFrame, true);
        break;
      case Tag::kMap:
        if (e.map.uri) failed = rewrite_quoted(&e.map.uri, base, words::kMap, false);
        break;
      case Tag::kUri:
        failed = rewrite(&e.text, key_is_none ? &none : nullptr, base, segment_kind, master, range,
                         subtitle_format, date_time);
        range = nullptr;
        date_time = nullptr;
        break;
      default: break;
    }
    if (failed) return 1;
  }
  return 0;
}

int csm_playlist_insert_key(csm_playlist* p, csm_hls_key_method method, const char* key_base_url,
                            const char* iv, const char* request_url) {
  if (!p || !key_base_url) return 1;
  auto first_inf = [p] {
    for (int i = 0; i < p->count; ++i)
      if (p->entries[i].tag == Tag::kExtInf) return i;
    return -1;
  };
  if (first_inf() < 0) return 1;
  if (csm_playlist_ensure_version(p, 2) != 0) return 1;
  Base request(request_url ? request_url : "");
  const char* key_request = request.get(names::kKeyRequest);
  if (!key_request) key_request = words::kKeyRequestDefault;
  size_t size =
      std::strlen(key_base_url) + std::strlen(names::kKeyRequest) + std::strlen(key_request) + 3;
  csm_playlist_entry e{};
  e.tag = Tag::kKey;
  e.key.method = method;
  e.key.uri = static_cast<char*>(csm_malloc(size));
  if (!e.key.uri || (iv && !(e.key.iv = csm_strdup(iv)))) {
    csm_playlist_entry_clear(&e);
    return 1;
  }
  std::snprintf(e.key.uri, size, "%s?%s=%s", key_base_url, names::kKeyRequest, key_request);
  if (csm_playlist_insert_entry(p, first_inf(), &e) != 0) {
    csm_playlist_entry_clear(&e);
    return 1;
  }
  // Every segment names the key slot it is encrypted under.
  for (int i = 0; i < p->count; ++i) {
    csm_playlist_entry& u = p->entries[i];
    if (u.tag == Tag::kUri && set_uri_param(&u.text, names::kKeyRequest, key_request) != 0)
      return 1;
  }

  // Block alignment: a stored AES-128 range is longer than the clear one by the fill.
  for (int i = 0; i < p->count; ++i) {
    csm_playlist_entry& r = p->entries[i];
    if (r.tag != Tag::kByteRange) continue;
    int u = i + 1;
    while (u < p->count && p->entries[u].tag != Tag::kUri) ++u;
    if (u >= p->count) break;
    UrlHolder url;
    ListHolder query;
    if (!url.url || !query.list || csm_url_parse(url.url, p->entries[u].text) != 0) continue;
    const char* q = url.part(CSM_URL_QUERY);
    const char* kind = nullptr;
    if (!q || csm_param_list_parse(query.list, q) != 0 ||
        csm_param_list_get(query.list, names::kKind, &kind) != 0 || !kind)
      continue;
    bool applies = false;
    for (const char* word : kBlockKinds) applies = applies || csm_strcasecmp(kind, word) == 0;
    if (!applies) continue;
    uint64_t offset = r.range.offset == CSM_HLS_NO_OFFSET ? 0 : r.range.offset;
    uint64_t length = r.range.length;
    if (length == 0 || length > UINT64_MAX - 16) continue;
    char first[24], last[24];
    std::snprintf(first, sizeof(first), "%" PRIu64, offset);
    std::snprintf(last, sizeof(last), "%" PRIu64, offset + length - 1);
    if (csm_param_list_set(query.list, names::kBlockStart, first) != 0 ||
        csm_param_list_set(query.list, names::kBlockEnd, last) != 0)
      return 1;
    char* text = serialize(query.list);
    if (!text) return 1;
    int failed = csm_url_set_part(url.url, CSM_URL_QUERY, text);
    csm_free(text);
    char* made = failed ? nullptr : csm_url_text(url.url);
    if (!made) return 1;
    csm_free(p->entries[u].text);
    p->entries[u].text = made;
    r.range.length = length + (16 - length % 16);
  }

  for (int i = p->count - 1; i >= 0; --i)
    if (p->entries[i].tag == Tag::kKey && p->entries[i].key.method == csm_hls_key_method::kNone)
      csm_playlist_remove_entry(p, i);
  return 0;
}
