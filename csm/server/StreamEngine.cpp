// The local streaming server engine: the module chain of a session, its listeners, the
// published playback URL and the session events made from module events.

#include "csm/StreamEngine.h"

#include "csm/ContentRouter.h"
#include "csm/HttpServer.h"
#include "csm/HttpTransport.h"
#include "csm/LocalFile.h"
#include "csm/Memory.h"
#include "csm/MessageClient.h"
#include "csm/Modules.h"
#include "csm/ParamList.h"
#include "csm/PathConfine.h"
#include "csm/PlaylistRewriter.h"
#include "csm/Redirect.h"
#include "csm/SeekRequest.h"
#include "csm/SegmentFetch.h"
#include "csm/StoredPlaylists.h"
#include "csm/TimeShift.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/UpstreamFetch.h"
#include "csm/Url.h"
#include "csm/WebVttPlaceholder.h"

#include <sys/random.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kTimeShiftType = CSM_MODULE_TIME_SHIFT;

struct Endpoint {
  std::string host;
  std::string port;
};

struct Engine {
  csm_engine* e = nullptr;
  csm_server* server = nullptr;
  Endpoint endpoints[CSM_STREAM_ENDPOINTS];
  std::string module_scheme, module_host, module_port;
  uint16_t ports[CSM_STREAM_ENDPOINTS] = {};
  uint16_t module_listener = 0;
  // Role names (the table's; null when the role is not registered).
  const char* router = nullptr;
  const char* segment = nullptr;
  const char* playlist = nullptr;
  const char* caption = nullptr;
  const char* source = nullptr;
  const char* redirect = nullptr;
  const char* range = nullptr;
  const char* transport = nullptr;
  const char* time_shift = nullptr;
  const char* seek = nullptr;
  std::string names[12];  // our copies of the role names (the table's go with their modules)
  int name_count = 0;
  uint32_t ready = 0;
  uint32_t expected = 0;
  bool closing = false;
  bool time_shift_started = false;
  bool ready_reported = false;
  bool starting = false;
  bool home_active = false;
  bool has_duration = false;
  int64_t duration = 0;
  int channel = CSM_NO_HANDLE;
  int serving_mode = 0;
  int source_kind = 0;
};

Engine* engine_of(csm_engine* e) { return e ? static_cast<Engine*>(e->state) : nullptr; }

// ---- options (read under the option list's lock) ----

const csm_option* option(const Engine* g, int64_t number) {
  return csm_options_find(g->e->options, number);
}
int option_int(const Engine* g, int64_t number, int fallback) {
  const csm_option* o = option(g, number);
  return o ? o->value.i32 : fallback;
}
const char* option_text(const Engine* g, int64_t number) {
  const csm_option* o = option(g, number);
  return o && o->kind == csm_option_kind::kText ? o->value.text : nullptr;
}
void* option_pointer(const Engine* g, int64_t number) {
  return csm_engine_option_pointer(g->e, number);
}

// ---- notifications ----

void notify(Engine* g, int category, int code, int64_t detail) {
  csm_engine_notify(g->e, category, code, detail);
}

void on_caption(int code, const char* track, const char* document, size_t length, void* user) {
  auto* g = static_cast<Engine*>(user);
  csm_array_lock(g->e->options);
  if (auto fn =
          reinterpret_cast<csm_session_caption_fn>(option_pointer(g, CSM_OPT_CAPTION_CALLBACK)))
    fn(g->e->session, code == 1 ? 1 : 0, track, document, length,
       option_pointer(g, CSM_OPT_CAPTION_USER));
  csm_array_unlock(g->e->options);
}

void on_transport_headers(const csm_header_list* headers, void* user) {
  auto* g = static_cast<Engine*>(user);
  csm_array_lock(g->e->options);
  if (auto fn =
          reinterpret_cast<csm_session_transport_fn>(option_pointer(g, CSM_OPT_TRANSPORT_CALLBACK)))
    fn(g->e->session, headers, option_pointer(g, CSM_OPT_TRANSPORT_USER));
  csm_array_unlock(g->e->options);
}

void source_event(Engine* g, const char* value, const char* length) {
  csm_array_lock(g->e->options);
  if (auto fn = reinterpret_cast<csm_session_source_event_fn>(
          option_pointer(g, CSM_OPT_SOURCE_EVENT_CALLBACK)))
    fn(g->e->session, value, length, option_pointer(g, CSM_OPT_SOURCE_EVENT_USER));
  csm_array_unlock(g->e->options);
}

// The resource-record callback (27, 28) with {class, value, value}, then the resource-event
// callback (5, 6) with (value, class).
void resource_event(Engine* g, const csm_upstream_resource& resource) {
  csm_resource_record record{csm_stream_resource_class(resource.type), resource.value,
                             resource.value};
  csm_array_lock(g->e->options);
  if (auto fn = reinterpret_cast<csm_session_resource_record_fn>(
          option_pointer(g, CSM_OPT_RESOURCE_RECORD_CALLBACK)))
    fn(g->e->session, &record, option_pointer(g, CSM_OPT_RESOURCE_RECORD_USER));
  if (auto fn = reinterpret_cast<csm_session_resource_event_fn>(
          option_pointer(g, CSM_OPT_RESOURCE_EVENT_CALLBACK)))
    fn(g->e->session, record.value, record.resource_class,
       option_pointer(g, CSM_OPT_RESOURCE_EVENT_USER));
  csm_array_unlock(g->e->options);
}

// ---- module events ----

bool is(const char* role, const char* name) { return role && name && std::strcmp(role, name) == 0; }

uint32_t bit_of(const Engine* g, const char* name) {
  const std::pair<const char*, uint32_t> roles[] = {
      {g->router, CSM_ROLE_ROUTER},   {g->transport, CSM_ROLE_TRANSPORT},
      {g->segment, CSM_ROLE_SEGMENT}, {g->playlist, CSM_ROLE_PLAYLIST},
      {g->source, CSM_ROLE_SOURCE},   {g->redirect, CSM_ROLE_REDIRECT},
      {g->seek, CSM_ROLE_SEEK},       {g->time_shift, CSM_ROLE_TIME_SHIFT},
      {g->caption, CSM_ROLE_CAPTION}, {g->range, CSM_ROLE_RANGE}};
  uint32_t bits = 0;
  for (const auto& [role, bit] : roles)
    if (is(role, name)) bits |= bit;
  return bits;
}

// What one event asks of the client, worked out under the engine lock and sent after it.
struct Notice {
  int category = 0;
  int code = -1;
  int64_t detail = 0;
};

int on_module_event(const char* name, int code, void* data, void* user) {
  auto* g = static_cast<Engine*>(user);
  if (!g || !name) return 0;
  Notice n[2];
  bool start_time_shift = false;
  csm_mutex_lock(g->e->lock);
  if (g->closing) {
    csm_mutex_unlock(g->e->lock);
    return 0;
  }
  if (code == 1) {
    g->ready |= bit_of(g, name);
    uint32_t others = g->expected & ~uint32_t(CSM_ROLE_TIME_SHIFT);
    if (g->time_shift && !g->time_shift_started && (g->ready & others) == others) {
      g->time_shift_started = true;
      start_time_shift = true;
    }
    if (!g->ready_reported && (g->ready & g->expected) == g->expected) {
      g->ready_reported = true;
      n[1].code = CSM_EVENT_READY;
    }
  } else if (code == 2) {
    int value = data ? *static_cast<const int*>(data) : 0;
    csm_info_publish(g->e->info, CSM_INFO_VALUE_15, value);
    if (!g->home_active) n[0] = {0, CSM_EVENT_HTTP_STATUS, value};
  } else if (code >= 3 && code <= 8) {
    int64_t value = data && code == 3 ? *static_cast<const int*>(data) : 0;
    static constexpr int kCodes[] = {22, 1, 30, 32, 33, 1};  // events 3 to 8
    n[0] = {0, kCodes[code - 3], value};
  } else if (is(name, g->playlist) && code == CSM_REWRITER_EVENT_ORIGIN && g->source && data) {
    // A genuine upstream playlist names this origin (a CDN): its segments may be fetched.
    auto* origin = static_cast<const char* const*>(data);
    csm_module_set_option(g->e->table, g->source, CSM_UPSTREAM_ALLOW_ORIGIN, origin[0], origin[1],
                          origin[2]);
  } else if (is(name, g->source) && code == CSM_UPSTREAM_EVENT_RESOURCE && data) {
    csm_upstream_resource resource = *static_cast<const csm_upstream_resource*>(data);
    csm_mutex_unlock(g->e->lock);
    resource_event(g, resource);
    return 0;
  } else if (is(name, g->source) && code == CSM_UPSTREAM_EVENT_REPORTED && data) {
    char* end = nullptr;
    long long value = std::strtoll(static_cast<const char*>(data), &end, 10);
    if (end != data && (!g->has_duration || g->duration != value)) {
      g->has_duration = true;
      g->duration = value;
      csm_info_publish(g->e->info, CSM_INFO_VALUE_27, value);
      n[0] = {0, CSM_EVENT_DURATION, value};
    }
  } else if (is(name, g->seek)) {
    if (code == CSM_SEEK_EVENT_TEXT && data) {
      auto* texts = static_cast<const char* const*>(data);
      csm_mutex_unlock(g->e->lock);
      source_event(g, texts[0], texts[1]);
      return 0;
    }
    if (code == 1002) n[0].code = 28;
    if (code == 1003) n[0].code = 29;
    if (code == CSM_SEEK_EVENT_HEX) {
      g->home_active = true;
      n[0] = {2, data ? int(*static_cast<const unsigned*>(data)) : 0, 0};
    }
    if (code == CSM_SEEK_EVENT_HEX_ABSENT) g->home_active = false;
  } else if (is(name, g->time_shift)) {
    if (code == 1002) n[0].code = 31;
    if (code == 1003) n[0].code = 24;
  } else if (is(name, g->transport) && code >= 1001 && code <= 1004) {
    if (g->e->kind < CSM_KIND_DETAIL_EVENTS)
      n[0].code = code == 1002 ? CSM_EVENT_TRANSFER_17 : CSM_EVENT_TRANSFER_18;
    else
      n[0] = {3, code == 1001 ? 2 : code == 1002 ? 4 : code == 1003 ? 1 : 0, 0};
  }
  csm_mutex_unlock(g->e->lock);
  if (start_time_shift && csm_module_start(g->e->table, g->time_shift) != 0)
    notify(g, 0, CSM_EVENT_TIME_SHIFT_FAILED, 0);
  for (const Notice& each : n)
    if (each.code >= 0) notify(g, each.category, each.code, each.detail);
  return 0;
}

// ---- prepare ----

int register_role(Engine* g, int type, const char** name, uint32_t bit) {
  const char* registered = nullptr;
  int r = csm_module_register(g->e->table, type, on_module_event, g, &registered);
  if (r != 0) return r;
  csm_mutex_lock(g->e->lock);
  g->names[g->name_count] = registered;
  *name = g->names[g->name_count++].c_str();
  g->expected |= bit;
  csm_mutex_unlock(g->e->lock);
  return 0;
}

int register_modules(Engine* g) {
  int s = g->source_kind;
  if (register_role(g, CSM_MODULE_SEGMENT_FETCH, &g->segment, CSM_ROLE_SEGMENT) != 0 ||
      register_role(g, CSM_MODULE_PLAYLIST, &g->playlist, CSM_ROLE_PLAYLIST) != 0 ||
      register_role(g, CSM_MODULE_WEBVTT_PLACEHOLDER, &g->caption, CSM_ROLE_CAPTION) != 0 ||
      register_role(g, CSM_MODULE_CONTENT_ROUTER, &g->router, CSM_ROLE_ROUTER) != 0)
    return 1;
  if (s == CSM_SOURCE_STORED)
    return register_role(g, CSM_MODULE_LOCAL_FILE, &g->transport, CSM_ROLE_TRANSPORT);
  if (register_role(g, CSM_MODULE_UPSTREAM_FETCH, &g->source, CSM_ROLE_SOURCE) != 0 ||
      register_role(g, CSM_MODULE_LOCAL_FILE, &g->range, CSM_ROLE_RANGE) != 0 ||
      register_role(g, CSM_MODULE_REDIRECT, &g->redirect, CSM_ROLE_REDIRECT) != 0)
    return 1;
  // Type 5 (a second HTTP client) and type 6 are not part of this library: the HTTP
  // transport (type 4) serves every kind.
  if ((s == CSM_SOURCE_HOME_NETWORK ||
       register_role(g, 5, &g->transport, CSM_ROLE_TRANSPORT) != 0) &&
      register_role(g, CSM_MODULE_HTTP_TRANSPORT, &g->transport, CSM_ROLE_TRANSPORT) != 0 &&
      register_role(g, 6, &g->transport, CSM_ROLE_TRANSPORT) != 0)
    return 1;
  if (s == CSM_SOURCE_HOME_NETWORK &&
      (register_role(g, kTimeShiftType, &g->time_shift, CSM_ROLE_TIME_SHIFT) != 0 ||
       register_role(g, CSM_MODULE_SEEK_REQUEST, &g->seek, CSM_ROLE_SEEK) != 0))
    return 1;
  return 0;
}

int set_name(Engine* g, const char* module, int number, const char* target) {
  return csm_module_set_option(g->e->table, module, number, target);
}

int wire_modules(Engine* g) {
  int failed = set_name(g, g->router, CSM_ROUTER_PLAYLIST_TARGET, g->playlist) |
               set_name(g, g->router, CSM_ROUTER_DEFAULT_TARGET, g->segment) |
               set_name(g, g->router, CSM_ROUTER_CAPTION_TARGET, g->caption);
  const char* front = g->source ? g->redirect : g->transport;
  failed |= set_name(g, g->playlist, CSM_REWRITER_NEXT_MODULE, front) |
            set_name(g, g->segment, CSM_SEGMENT_NEXT_MODULE, front) |
            set_name(g, g->caption, CSM_WEBVTT_NEXT_MODULE, front);
  if (g->source)
    failed |= set_name(g, g->redirect, CSM_REDIRECT_NEXT_MODULE, g->source) |
              set_name(g, g->source, CSM_UPSTREAM_NEXT_MODULE, g->transport) |
              set_name(g, g->source, CSM_UPSTREAM_LOCAL_MODULE, g->range);
  if (g->time_shift)
    failed |= set_name(g, g->time_shift, 1, g->seek) |
              set_name(g, g->seek, CSM_SEEK_NEXT_MODULE, g->transport) |
              set_name(g, g->segment, CSM_SEGMENT_NEXT_MODULE, g->time_shift) |
              set_name(g, g->playlist, CSM_REWRITER_NEXT_MODULE, g->time_shift);
  return failed ? 1 : 0;
}

void placeholder_endpoints(Engine* g) {
  for (int i = 0; i < CSM_STREAM_ENDPOINTS; ++i)
    g->endpoints[i] = {"localhost", std::to_string(i + 1)};
  g->module_scheme = "http";
  g->module_host = "localhost";
  g->module_port = "65536";
}

int add_listener(Engine* g, uint16_t* port) {
  csm_listener_config config{};
  config.table = g->e->table;
  config.entry = g->router;
  if (csm_server_add_listener(g->server, &config) != 0) return 1;
  *port = config.port;
  return 0;
}

int add_listeners(Engine* g) {
  if (csm_server_create(&g->server, g->e) != 0) return 1;
  int result = 0;
  for (int i = 0; i < CSM_STREAM_ENDPOINTS; ++i) {
    result = add_listener(g, &g->ports[i]);
    char text[8];
    std::snprintf(text, sizeof text, "%hu", g->ports[i]);
    g->endpoints[i] = {"localhost", text};
  }
  return result;
}

int add_module_listener(Engine* g) {
  if (!g->server || add_listener(g, &g->module_listener) != 0) return 1;
  char text[8];
  std::snprintf(text, sizeof text, "%hu", g->module_listener);
  g->module_scheme = "http";
  g->module_host = "localhost";
  g->module_port = text;
  return 0;
}

// The base URL of the modules' own resources (the key): scheme://host:port/token, the token
// 16 random bytes in the URL-safe base64 alphabet (RFC 4648, 5) without padding.
int set_base_url(Engine* g) {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return 1;
  char* token = nullptr;
  if (csm_base64_encode(bytes, sizeof bytes, &token) != 0 || !token) return 1;
  std::string t = token;
  csm_free(token);
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (char& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string url = g->module_scheme + "://" + g->module_host + ":" + g->module_port + "/" + t;
  int table = g->e->table;
  int failed = csm_module_set_option(table, g->segment, CSM_SEGMENT_ENCRYPTION, 1) |
               csm_module_set_option(table, g->segment, CSM_SEGMENT_KEY_URL, url.c_str()) |
               csm_module_set_option(table, g->playlist, CSM_REWRITER_KEY_MODE, 1) |
               csm_module_set_option(table, g->playlist, CSM_REWRITER_KEY_URL, url.c_str());
  return failed ? 1 : 0;
}

int setup_mode(Engine* g) {
  int m = g->serving_mode;
  int mode = m == CSM_SERVING_CLEAR ? 2 : m == CSM_SERVING_BLOBS ? 3 : 0;
  int table = g->e->table;
  csm_module_set_option(table, g->playlist, CSM_REWRITER_KEY_MODE, mode);
  if (mode == 3 && m == CSM_SERVING_BLOBS) {
    // The module keeps a deep copy: the option's list goes when the option changes.
    const csm_option* blobs = option(g, CSM_OPT_BLOBS);
    csm_module_set_option(table, g->playlist, CSM_REWRITER_BLOBS,
                          blobs ? static_cast<void*>(blobs->value.blobs) : nullptr);
  }
  // The segment module encrypts only for mode 1.
  csm_module_set_option(table, g->segment, CSM_SEGMENT_ENCRYPTION, mode);
  return 0;
}

int setup_source(Engine* g) {
  const char* source = option_text(g, CSM_OPT_SOURCE_URL);
  csm_url* url = nullptr;
  if (!source || csm_url_create(&url) != 0 || csm_url_parse(url, source) != 0) {
    csm_url_free(url);
    return 1;
  }
  csm_url_set_part(url, CSM_URL_QUERY, option_text(g, CSM_OPT_SOURCE_QUERY));
  csm_url_set_part(url, CSM_URL_PATH, nullptr);
  int r = csm_module_set_option(g->e->table, g->source, CSM_UPSTREAM_DEFAULTS, url);
  csm_url_free(url);
  int form = option_int(g, CSM_OPT_PLAYLIST_FORM, 0);
  return r != 0 || form == 2 || form == 3 ? 1 : 0;
}

// The path of the published URL by the playlist form F, the source kind S and the name N.
int published_path(const Engine* g, const char* p, std::string* out) {
  int f = option_int(g, CSM_OPT_PLAYLIST_FORM, 0);
  int s = g->source_kind;
  const char* n = option_text(g, CSM_OPT_CONTENT_NAME);
  std::string path = p && *p ? p : "/";
  bool slash_end = !path.empty() && path.back() == '/';
  std::string sep = slash_end ? "" : "/";
  if (f == 0 && s == CSM_SOURCE_HOME_NETWORK) {
    *out = (path[0] == '/' ? "" : "/") + path + "/hn_vod.m3u8";
  } else if (f == 1 && (s == 0 || s == 1)) {
    if (!n) return 1;
    *out = s == 0 ? path + sep + n + "/latest.m3u8" : path + sep + n + "/" + n + ".m3u8";
  } else if ((f == 1 || f == 2) && s == CSM_SOURCE_STORED) {
    *out = path + sep + CSM_STREAM_STORED_FILE;
  } else {
    *out = path;
  }
  return 0;
}

int publish_url(Engine* g) {
  const char* source = option_text(g, CSM_OPT_SOURCE_URL);
  csm_url* src = nullptr;
  csm_url* url = nullptr;
  csm_param_list* query = nullptr;
  int failed = csm_url_create(&src) | csm_url_create(&url) | csm_param_list_create(&query);
  if (!failed && source) failed = csm_url_parse(src, source);
  std::string path;
  if (!failed) failed = published_path(g, src->parts[CSM_URL_PATH], &path);
  if (!failed) {
    if (src->parts[CSM_URL_QUERY]) csm_param_list_parse(query, src->parts[CSM_URL_QUERY]);
    csm_param_list_set(query, csm_param_names::kMaster, "1");
    size_t length = 0;
    csm_param_list_serialize(query, nullptr, &length);
    std::string text(length + 1, '\0');
    csm_param_list_serialize(query, text.data(), &length);
    text.resize(std::strlen(text.c_str()));
    failed = csm_url_set_part(url, CSM_URL_SCHEME, "http") |
             csm_url_set_part(url, CSM_URL_HOST, g->endpoints[0].host.c_str()) |
             csm_url_set_part(url, CSM_URL_PORT, g->endpoints[0].port.c_str()) |
             csm_url_set_part(url, CSM_URL_PATH, path.c_str()) |
             csm_url_set_part(url, CSM_URL_QUERY, text.c_str());
  }
  char* published = failed ? nullptr : csm_url_text(url);
  if (!published) failed = 1;
  if (!failed) {
    failed = csm_info_publish(g->e->info, CSM_INFO_URL, published);
    csm_module_set_option(g->e->table, g->playlist, CSM_REWRITER_PUBLISHED_URL, published);
  }
  csm_free(published);
  csm_param_list_free(query);
  csm_url_free(url);
  csm_url_free(src);
  return failed ? 1 : 0;
}

// Stored content: the folder of the published path prepared for playing (its number, times
// 1000, is the variant's bandwidth). The folder must lie inside the storage root.
int open_stored(Engine* g) {
  csm_array_lock(g->e->info);
  const csm_option* info = csm_options_find(g->e->info, CSM_INFO_URL);
  std::string text = info && info->value.text ? info->value.text : "";
  csm_array_unlock(g->e->info);
  csm_url* u = nullptr;
  if (csm_url_create(&u) != 0 || csm_url_parse(u, text.c_str()) != 0 || !u->parts[CSM_URL_PATH]) {
    csm_url_free(u);
    return 1;
  }
  std::string path = u->parts[CSM_URL_PATH];
  csm_url_free(u);
  if (path.size() >= 3 && (path[0] == '/' || path[0] == '\\') &&
      std::isalpha((unsigned char)path[1]) && path[2] == ':')
    path.erase(0, 1);
  const char* root = option_text(g, CSM_OPT_STORAGE_ROOT);
  std::string resolved;
  if (!root || csm_path_confine_new(root, path.c_str(), &resolved) != 0) return 1;
  return csm_prepare_local_playlists(resolved.c_str(), csm_stream_path_number(path.c_str())) == 0
             ? 0
             : 1;
}

int stream_prepare(csm_engine* e) {
  auto* g = new (std::nothrow) Engine;
  if (!g) return 3;
  g->e = e;
  e->state = g;
  g->source_kind = option_int(g, CSM_OPT_SOURCE_KIND, 0);
  if (register_modules(g) != 0 || wire_modules(g) != 0) return 1;
  g->serving_mode = option_int(g, CSM_OPT_SERVING_MODE, 0);
  int m = g->serving_mode;
  int table = e->table;
  if (option_int(g, CSM_OPT_PUBLISH_CHANNEL, 0) == 1 || m == CSM_SERVING_CHANNEL) {
    placeholder_endpoints(g);
    if (csm_channel_attach(&g->channel, g->router, table) != 0) return 1;
    if (option_int(g, CSM_OPT_PUBLISH_CHANNEL, 0) == 1)
      csm_info_publish(e->info, CSM_INFO_CHANNEL, g->channel);
  } else if (add_listeners(g) != 0) {
    return 1;
  }
  if (m == CSM_SERVING_LOCAL_KEY && add_module_listener(g) != 0) return 1;
  if (m == CSM_SERVING_LOCAL_KEY || m == CSM_SERVING_CHANNEL ? set_base_url(g) : setup_mode(g))
    return 1;
  csm_module_set_option(table, g->playlist, CSM_REWRITER_OPTION_13,
                        option_int(g, CSM_OPT_PLAYLIST_37, 0));
  csm_module_set_option(table, g->caption, CSM_WEBVTT_DOCUMENT_CALLBACK, on_caption);
  csm_module_set_option(table, g->caption, CSM_WEBVTT_DOCUMENT_USER, g);
  // Files only inside the configured storage root (no root: no file).
  const char* root = option_text(g, CSM_OPT_STORAGE_ROOT);
  if (g->range && root) csm_module_set_option(table, g->range, CSM_LOCAL_FILE_ROOT, root);
  if (g->source_kind == CSM_SOURCE_STORED && root)
    csm_module_set_option(table, g->transport, CSM_LOCAL_FILE_ROOT, root);
  if (g->source && setup_source(g) != 0) return 1;
  if (g->redirect) {
    csm_module_set_option(table, g->transport, CSM_HTTP_FOLLOW_REDIRECTS, 0);
    const char* ports[CSM_STREAM_ENDPOINTS];
    for (int i = 0; i < CSM_STREAM_ENDPOINTS; ++i) ports[i] = g->endpoints[i].port.c_str();
    if (csm_module_set_option(table, g->redirect, CSM_REDIRECT_LOCAL_PORTS,
                              static_cast<const char* const*>(ports), CSM_STREAM_ENDPOINTS) != 0)
      return 1;
  }
  if (g->seek) {
    if (option(g, CSM_OPT_HOME_20))
      csm_module_set_option(table, g->seek, CSM_SEEK_DEVICE_ID, option_int(g, CSM_OPT_HOME_20, 0));
    if (const char* text = option_text(g, CSM_OPT_HOME_29))
      csm_module_set_option(table, g->seek, CSM_SEEK_CLIENT_TEXT, text);
  }
  if (g->time_shift) {
    // The box's stream and where playing starts (option 19, milliseconds).
    csm_module_set_option(table, g->time_shift, CSM_TIME_SHIFT_URL,
                          option_text(g, CSM_OPT_SOURCE_URL));
    if (option(g, CSM_OPT_HOME_19))
      csm_module_set_option(table, g->time_shift, CSM_TIME_SHIFT_START_MS,
                            option_int(g, CSM_OPT_HOME_19, 0));
  }
  if (g->source_kind != CSM_SOURCE_STORED) {
    if (g->source_kind == CSM_SOURCE_HOME_NETWORK)
      csm_module_set_option(table, g->transport, CSM_HTTP_RAW_TRANSFER_CODING, 1);
    csm_module_set_option(table, g->transport, CSM_HTTP_HEADER_OBSERVER,
                          static_cast<csm_http_header_observer>(on_transport_headers));
    csm_module_set_option(table, g->transport, CSM_HTTP_HEADER_OBSERVER_USER, g);
    csm_module_set_option(table, g->transport, CSM_HTTP_PROXY_LOOKUP, 0);
  } else {
    csm_module_set_option(table, g->playlist, CSM_REWRITER_START_OFFSET, 0);
  }
  if (publish_url(g) != 0) return 1;
  return g->source_kind == CSM_SOURCE_STORED ? open_stored(g) : 0;
}

int stream_start(csm_engine* e) {
  Engine* g = engine_of(e);
  if (!g) return 1;
  g->starting = true;
  int result = g->server ? csm_server_start(g->server) : 0;
  for (const char* name : {g->router, g->segment, g->caption, g->playlist, g->transport, g->source,
                           g->redirect, g->seek, g->range}) {
    if (result == 0 && name) result = csm_module_start(e->table, name);
  }
  g->starting = false;
  return result;
}

int stream_control(csm_engine* e, int code, va_list args) {
  Engine* g = engine_of(e);
  if (!g || code != CSM_CONTROL_LIVE_OPTION) return 13;
  int64_t number = va_arg(args, int64_t);
  if (number == CSM_OPT_BLOBS && g->serving_mode == CSM_SERVING_BLOBS) {
    const csm_option* blobs = option(g, CSM_OPT_BLOBS);
    csm_module_set_option(e->table, g->playlist, CSM_REWRITER_BLOBS,
                          blobs ? static_cast<void*>(blobs->value.blobs) : nullptr);
  }
  return 0;
}

int stream_destroy(csm_engine* e) {
  Engine* g = engine_of(e);
  if (!g) return 0;
  csm_mutex_lock(e->lock);
  g->closing = true;  // no more client events
  csm_mutex_unlock(e->lock);
  if (g->server) csm_server_destroy(g->server);
  if (g->channel != CSM_NO_HANDLE) cmc_destroy(g->channel);
  // Every module goes now: their threads report to this engine.
  if (g->time_shift) csm_module_unregister(e->table, g->time_shift);
  for (const char* name : {g->router, g->segment, g->caption, g->playlist, g->seek, g->redirect,
                           g->source, g->range, g->transport}) {
    if (name) csm_module_unregister(e->table, name);
  }
  delete g;
  e->state = nullptr;
  return 0;
}

const csm_engine_ops kOps = {stream_prepare, stream_start, stream_control, stream_destroy};

}  // namespace

const csm_engine_ops* csm_stream_engine_ops() { return &kOps; }

int csm_stream_engine_ports(csm_engine* e, uint16_t ports[CSM_STREAM_ENDPOINTS],
                            uint16_t* module_port) {
  Engine* g = engine_of(e);
  if (!g || e->ops.prepare != stream_prepare) return 1;
  for (int i = 0; i < CSM_STREAM_ENDPOINTS; ++i) ports[i] = g->ports[i];
  if (module_port) *module_port = g->module_listener;
  return 0;
}

csm_server* csm_stream_engine_server(csm_engine* e) {
  Engine* g = engine_of(e);
  return g && e->ops.prepare == stream_prepare ? g->server : nullptr;
}

int32_t csm_stream_resource_class(int32_t type) {
  switch (type) {
    case 0: return 0;
    case 1: return 1;
    case 4: return 3;
    case 5: return 4;
    default: return 2;
  }
}

uint64_t csm_stream_path_number(const char* path) {
  if (!path) return 0;
  std::string p = path;
  if (p.size() >= 3 && (p[0] == '/' || p[0] == '\\') && std::isalpha((unsigned char)p[1]) &&
      p[2] == ':')
    p.erase(0, 1);
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t last = p.rfind('/');
  if (last == std::string::npos || last == 0) return 0;
  size_t before = p.rfind('/', last - 1);
  std::string segment = p.substr(before == std::string::npos ? 0 : before + 1,
                                 last - (before == std::string::npos ? 0 : before + 1));
  if (segment.empty() || segment.size() > 16 ||
      segment.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::strtoull(segment.c_str(), nullptr, 10) * 1000;
}
