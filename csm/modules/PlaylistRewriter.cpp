// The playlist rewriting module: collects a playlist whole and answers with it rewritten.

#include "csm/PlaylistRewriter.h"

#include "csm/ContentRouter.h"
#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Playlist.h"
#include "csm/PlaylistRewrite.h"
#include "csm/PlaylistText.h"
#include "csm/Session.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct KeyRecord {
  char* url;
  int mode;  // 1 insert the local key, 2 keep keys of the local key format
};

struct State {
  char* next;
  KeyRecord* key;
  int start_ms;
  bool start_given;
  csm_blob_list* blobs;  // the module's own deep copy of the session's blob list
};

struct Record {
  csm_module* module;
  csm_callbacks client;
  void* client_context;
  int message;
  char* request_url;
  csm_response* saved;
  char* body;  // a reference-counted buffer
  size_t length;
  bool pass_through;
};

void free_record(Record* r) {
  csm_free(r->request_url);
  csm_response_free(r->saved);
  if (r->body) csm_buffer_unref(r->body);
  csm_free(r);
}

void free_key(State* s) {
  if (!s->key) return;
  csm_free(s->key->url);
  csm_free(s->key);
  s->key = nullptr;
}

// "bytes first-last/total" written back as "bytes first-last/*".
void hide_total(csm_response* r) {
  const char* range = nullptr;
  if (csm_response_find_header(r, csm_http_names::kContentRange, &range) != 0) return;
  long long first = 0, last = 0, total = 0;
  if (std::sscanf(range, "bytes %lld-%lld/%lld", &first, &last, &total) != 3) return;
  char text[96];
  std::snprintf(text, sizeof(text), "bytes %lld-%lld/*", first, last);
  csm_response_set_header(r, csm_http_names::kContentRange, text);
}

int on_headers(int table, int message, const csm_response* response, void* context) {
  auto* r = static_cast<Record*>(context);
  csm_response_free(r->saved);
  r->saved = nullptr;
  if (csm_response_create(&r->saved) != 0 || csm_response_copy(r->saved, response) != 0) return 1;
  if (response->status < 200 || response->status > 299) r->pass_through = true;
  if (r->pass_through) {
    if (r->saved->status == 206) hide_total(r->saved);
    return r->client.headers ? r->client.headers(table, message, r->saved, r->client_context) : 0;
  }
  int64_t length = response->content_length;
  size_t size = length <= 0 ? 4096 : size_t(length) + 1;
  if (r->body) csm_buffer_unref(r->body);
  r->body = static_cast<char*>(csm_buffer_alloc(size));
  r->length = 0;
  return 0;
}

int on_data(int table, int message, const void* bytes, size_t length, int flag, void* context) {
  auto* r = static_cast<Record*>(context);
  if (r->pass_through)
    return r->client.data ? r->client.data(table, message, bytes, length, flag, r->client_context)
                          : 0;
  return csm_buffer_append(&r->body, &r->length, bytes, length);
}

// Reports the origin of one URI text when it names a host (quoted or not).
void report_origin(csm_module* m, const char* text) {
  if (!m->event || !text) return;
  std::string uri = text;
  if (uri.size() >= 2 && uri.front() == '"' && uri.back() == '"')
    uri = uri.substr(1, uri.size() - 2);
  csm_url* url = nullptr;
  if (csm_url_create(&url) == 0 && csm_url_parse(url, uri.c_str()) == 0 &&
      url->parts[CSM_URL_HOST]) {
    const char* origin[3] = {url->parts[CSM_URL_SCHEME] ? url->parts[CSM_URL_SCHEME] : "http",
                             url->parts[CSM_URL_HOST], url->parts[CSM_URL_PORT]};
    m->event(m->name, CSM_REWRITER_EVENT_ORIGIN, origin, m->event_user);
  }
  csm_url_free(url);
}

void report_origins(csm_module* m, const csm_playlist* p) {
  for (int i = 0; i < p->count; ++i) {
    const csm_playlist_entry& e = p->entries[i];
    switch (e.tag) {
      case csm_hls_tag::kUri: report_origin(m, e.text); break;
      case csm_hls_tag::kMedia: report_origin(m, e.media.uri); break;
      case csm_hls_tag::kStreamInf:
      case csm_hls_tag::kIFrameStreamInf: report_origin(m, e.variant.uri_attribute); break;
      case csm_hls_tag::kMap: report_origin(m, e.map.uri); break;
      default: break;
    }
  }
}

// Whether the playlist's segments go to the subtitle placeholder (the request asks for the
// conversion, which its segment URIs carry on): those answers are never encrypted, so such a
// playlist announces no local key.
bool lists_placeholders(const char* request_url) {
  csm_url* url = nullptr;
  csm_param_list* query = nullptr;
  bool yes = csm_url_create(&url) == 0 && csm_param_list_create(&query) == 0 &&
             csm_url_parse(url, request_url) == 0 && url->parts[CSM_URL_QUERY] &&
             csm_param_list_parse(query, url->parts[CSM_URL_QUERY]) == 0 &&
             csm_router_is_caption_request(query);
  csm_param_list_free(query);
  csm_url_free(url);
  return yes;
}

// The collected playlist rewritten; null when it cannot be.
csm_playlist_text* rewrite(const State* s, const Record* r) {
  csm_playlist* p = nullptr;
  if (!r->body || csm_playlist_create(&p) != 0) return nullptr;
  csm_playlist_text* text = nullptr;
  bool ok = csm_playlist_parse(p, r->body, r->length) == 0;
  if (ok) report_origins(r->module, p);
  ok = ok && csm_playlist_rewrite_uris(p, r->request_url) == 0;
  if (ok) {
    if (!s->key) {
      ok = csm_playlist_set_key_mode(p, 1, nullptr) == 0;
    } else if (s->key->mode == 1) {
      if (!std::strstr(r->request_url, CSM_REWRITER_CLEAR_MARKER) &&
          !lists_placeholders(r->request_url))
        csm_playlist_insert_key(p, csm_hls_key_method::kAes128, s->key->url ? s->key->url : "",
                                CSM_REWRITER_LOCAL_IV,
                                r->request_url);  // a master playlist has no segment
    } else if (s->key->mode == 2) {
      ok = csm_playlist_set_key_mode(p, 2, CSM_REWRITER_KEY_FORMAT) == 0;
    }
  }
  // The start offset goes into media playlists only: in a master playlist ffmpeg's demuxer
  // takes the tag for a second rendition of every stream.
  bool media = false;
  for (int i = 0; i < p->count && !media; ++i) media = p->entries[i].tag == csm_hls_tag::kExtInf;
  if (ok && s->start_given && media) ok = csm_playlist_set_start(p, s->start_ms) == 0;
  if (ok) ok = csm_playlist_write(p, &text) == 0;
  csm_playlist_free(p);
  return ok ? text : nullptr;
}

int on_complete(int table, int message, int status, void* context) {
  auto* r = static_cast<Record*>(context);
  auto* s = static_cast<State*>(r->module->state);
  if (status == 0 && !r->pass_through && s) {
    if (!r->saved && csm_response_create(&r->saved) == 0) r->saved->status = 200;
    csm_playlist_text* text = rewrite(s, r);
    if (r->saved) {
      if (text) {
        r->saved->content_length = int64_t(text->length);
      } else {
        r->saved->status = 500;
        r->saved->content_length = 0;
      }
      if (r->client.headers) r->client.headers(table, message, r->saved, r->client_context);
      if (text && r->client.data)
        r->client.data(table, message, text->text, text->length, 0, r->client_context);
    }
    csm_playlist_text_free(text);
  }
  csm_message_remove_module(message, r->module);
  int result =
      r->client.complete ? r->client.complete(table, message, status, r->client_context) : 0;
  free_record(r);
  return result;
}

const csm_callbacks kForward = {on_headers, on_data, on_complete};

int rewriter_init(csm_module* module) {
  module->state = csm_calloc(1, sizeof(State));
  return module->state ? 0 : 1;
}

int rewriter_destroy(csm_module* module, csm_sem* done) {
  if (auto* s = static_cast<State*>(module->state)) {
    csm_free(s->next);
    free_key(s);
    csm_blob_list_free(s->blobs);
    csm_free(s);
    module->state = nullptr;
  }
  csm_sem_post(done);
  return 0;
}

int rewriter_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<State*>(module->state);
  if (!s) return 1;
  switch (option) {
    case CSM_REWRITER_NEXT_MODULE:
      return csm_str_replace(&s->next, va_arg(args, const char*)) ? 1 : 0;
    case CSM_REWRITER_KEY_MODE: {
      int mode = va_arg(args, int);
      if (mode == 0) {
        free_key(s);
        return 0;
      }
      if (!s->key && !(s->key = static_cast<KeyRecord*>(csm_calloc(1, sizeof(KeyRecord)))))
        return 1;
      s->key->mode = mode;
      return 0;
    }
    case CSM_REWRITER_KEY_URL:
      if (!s->key) return 1;
      return csm_str_replace(&s->key->url, va_arg(args, const char*)) ? 1 : 0;
    case CSM_REWRITER_START_OFFSET:
      s->start_ms = va_arg(args, int);
      s->start_given = true;
      return 0;
    case CSM_REWRITER_PUBLISHED_URL: va_arg(args, void*); return 0;
    case CSM_REWRITER_BLOBS: {
      const auto* list = va_arg(args, const csm_blob_list*);
      csm_blob_list* copy = nullptr;
      if (list && csm_blob_list_copy(list, &copy) != 0) return 3;
      csm_blob_list_free(s->blobs);
      s->blobs = copy;
      return 0;
    }
    case CSM_REWRITER_OPTION_13: va_arg(args, int); return 0;
    default: return 1;
  }
}

int rewriter_get_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<State*>(module->state);
  if (!s || option != CSM_REWRITER_BLOBS) return 1;
  *va_arg(args, const csm_blob_list**) = s->blobs;
  return 0;
}

int rewriter_send(csm_module* module, int message, const csm_request* request,
                  const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<State*>(module->state);
  if (!s || !s->next || !request || !request->url || !callbacks) return 1;
  auto* r = static_cast<Record*>(csm_calloc(1, sizeof(Record)));
  if (!r) return 1;
  r->module = module;
  r->client = *callbacks;
  r->client_context = context;
  r->message = message;
  r->request_url = csm_url_text(request->url);
  if (!r->request_url || csm_message_set_context(message, module, r) != 0) {
    free_record(r);
    return 1;
  }
  csm_request copy = *request;
  copy.header_count = 0;
  bool has_marker_header = false;
  for (int i = 0; i < request->header_count; ++i) {
    const csm_header_ref& h = request->headers[i];
    if (!h.name) continue;
    if (csm_strcasecmp(h.name, "range") == 0) {
      // A probe (0-1) or a range of everything (0-, as ffmpeg asks every file): the whole
      // playlist, rewritten.
      if (h.value &&
          (csm_strcasecmp(h.value, "bytes=0-1") == 0 || csm_strcasecmp(h.value, "bytes=0-") == 0))
        continue;
      r->pass_through = true;
    }
    has_marker_header =
        has_marker_header || csm_strcasecmp(h.name, CSM_REWRITER_REQUEST_HEADER) == 0;
    copy.headers[copy.header_count++] = h;
  }
  if (!has_marker_header && copy.header_count < CSM_MAX_HEADERS)
    copy.headers[copy.header_count++] = {CSM_REWRITER_REQUEST_HEADER, CSM_REWRITER_REQUEST_VALUE};
  int result = csm_module_send(module->table, message, s->next, &copy, &kForward, r);
  if (result != 0) {
    csm_message_remove_module(message, module);
    free_record(r);
  }
  return result;
}

int rewriter_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<State*>(module->state);
  return s ? csm_module_cancel_next(module, message, s->next, mode) : 1;
}

const csm_module_ops kOps = {
    rewriter_init, rewriter_destroy, rewriter_set_option,      rewriter_get_option,
    rewriter_send, rewriter_cancel,  csm_module_report_started};

}  // namespace

const csm_module_ops* csm_playlist_rewriter_ops() { return &kOps; }
