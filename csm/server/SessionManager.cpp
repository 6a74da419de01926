// The session manager engine: a child session of the streaming server engine, an HTTP
// transport and a stored-content generator, their events merged into the client's.

#include "csm/SessionManager.h"

#include "csm/DownloadEngine.h"
#include "csm/Generator.h"
#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/OneShotTimer.h"
#include "csm/StoredPlaylists.h"
#include "csm/StreamEngine.h"
#include "csm/Threading.h"
#include "csm/Upstream.h"
#include "csm/Url.h"
#include "csm/csm.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kTransportReady = 1, kChildReady = 2;
constexpr int kChildDone = 1, kOtherDone = 2;

struct Manager {
  csm_engine* e = nullptr;
  int variant = 1;
  std::string transport;
  int child = -1;
  std::string child_name;
  std::string location;
  csm_upstream* upstream = nullptr;
  csm_generator* generator = nullptr;
  int ready = 0;
  // Outcome: which halves are finished, the kind and what was stored.
  int finished = 0;
  int outcome_kind = 0;
  int stored_category = 0;
  int stored_code = -1;
  int64_t stored_value = 0;
  csm_timer* timer = nullptr;
  bool timer_fired = false;  // the pending timer has reported: the next outcome needs a new one
  std::vector<csm_timer*> retired;  // fired timers to join outside the engine lock
  bool closing = false;
};

Manager* manager_of(csm_engine* e) { return e ? static_cast<Manager*>(e->state) : nullptr; }

const csm_option* option(const Manager* m, int64_t number) {
  return csm_options_find(m->e->options, number);
}
const char* option_text(const Manager* m, int64_t number) {
  const csm_option* o = option(m, number);
  return o && o->kind == csm_option_kind::kText ? o->value.text : nullptr;
}
void* option_pointer(const Manager* m, int64_t number) {
  return csm_engine_option_pointer(m->e, number);
}

void notify(Manager* m, int category, int code, int64_t detail) {
  csm_engine_notify(m->e, category, code, detail);
}

std::string child_url(Manager* m) {
  const char* url = nullptr;
  CSM_Get_Option(m->child, CSM_INFO_URL, &url);
  return url ? url : "";
}

// ---- the outcome ----

void report_outcome(Manager* m) {
  int kind, category, code;
  int64_t value;
  csm_mutex_lock(m->e->lock);
  kind = m->outcome_kind;
  category = m->stored_category;
  code = m->stored_code;
  value = m->stored_value;
  m->finished = 0;
  m->outcome_kind = 0;
  m->stored_code = -1;
  csm_mutex_unlock(m->e->lock);
  if (kind == 1) {
    notify(m, 0, CSM_EVENT_TRANSFER_FAILED, value);
  } else if (kind == 0) {
    if (code >= 0)
      notify(m, category, code, value);
    else
      notify(m, 0, CSM_EVENT_TRANSFER_FAILED, value);
  } else {
    csm_info_publish(m->e->info, CSM_INFO_VALUE_15, kind);
    notify(m, 0, CSM_EVENT_HTTP_STATUS, kind);
  }
}

void on_timer(csm_timer* timer, void* user) {
  auto* m = static_cast<Manager*>(user);
  csm_mutex_lock(m->e->lock);
  // A timer taken away meanwhile (both halves finished, or the generator stopped) belongs to
  // whoever took it: that one reports, or nobody does.
  bool mine = m->timer == timer;
  if (mine) m->timer_fired = true;
  csm_mutex_unlock(m->e->lock);
  if (mine) report_outcome(m);
}

// Joins and frees the timers that have fired (never under the engine lock: a fired timer's
// thread may still be reporting).
void reap_timers(Manager* m) {
  std::vector<csm_timer*> done;
  csm_mutex_lock(m->e->lock);
  done.swap(m->retired);
  csm_mutex_unlock(m->e->lock);
  for (csm_timer* t : done) csm_timer_cancel(t);
}

// Marks one half finished (engine lock held by the caller); reports at once when both are,
// else within 7 seconds. True when the caller is to report now. A timer that has fired is
// retired, so that every later outcome gets its own 7 seconds; the caller reaps it.
bool check_done(Manager* m, int half) {
  m->finished |= half;
  if (m->timer && m->timer_fired) {
    m->retired.push_back(m->timer);
    m->timer = nullptr;
    m->timer_fired = false;
  }
  if (m->finished == (kChildDone | kOtherDone)) return true;
  if (!m->timer && !m->closing) {
    csm_clock delay{7, 0};
    csm_timer_start(&m->timer, &delay, on_timer, m);
  }
  return false;
}

void finish_now(Manager* m) {
  csm_timer* pending = nullptr;
  csm_mutex_lock(m->e->lock);
  pending = m->timer;
  m->timer = nullptr;
  m->timer_fired = false;
  csm_mutex_unlock(m->e->lock);
  if (pending) csm_timer_cancel(pending);
  report_outcome(m);
}

// ---- events ----

void start_generator(Manager* m) {
  csm_generator_set_option(m->generator, CSM_GENERATOR_URL, child_url(m).c_str());
  if (csm_generator_start(m->generator) != 0) notify(m, 0, CSM_EVENT_FAILED, 0);
}

int on_module_event(const char* name, int code, void*, void* user) {
  auto* m = static_cast<Manager*>(user);
  bool start = false, failed = false, report = false;
  csm_mutex_lock(m->e->lock);
  if (m->closing || !m->generator) {
    csm_mutex_unlock(m->e->lock);
    return 0;
  }
  bool from_child = name && m->child_name == name;
  if (code == 1) {
    int before = m->ready;
    m->ready |= from_child ? kChildReady : kTransportReady;
    start = before != m->ready && m->ready == (kChildReady | kTransportReady);
  } else if (!from_child && (code == 4 || code == 8)) {
    failed = true;
  } else if (!from_child && (code == 2 || code == 3)) {
    report = check_done(m, kOtherDone);
  }
  csm_mutex_unlock(m->e->lock);
  reap_timers(m);
  if (start) start_generator(m);
  if (failed) notify(m, 0, CSM_EVENT_FAILED, 0);
  if (report) finish_now(m);
  return 0;
}

void on_child_event(Manager* m, int category, int code, int64_t value) {
  if (category == 0 && code == CSM_EVENT_READY) {
    on_module_event(m->child_name.c_str(), 1, nullptr, m);
    return;
  }
  bool report = false, pass = false;
  csm_mutex_lock(m->e->lock);
  if (category == 0 && code == CSM_EVENT_HTTP_STATUS) {
    m->outcome_kind = int(value);
    m->stored_value = value;
    report = check_done(m, kChildDone);
  } else if (category == 0 && code == CSM_EVENT_TRANSFER_FAILED) {
    m->outcome_kind = 1;
    m->stored_value = value;
    report = check_done(m, kChildDone);
  } else {
    m->stored_category = category;
    m->stored_code = code;
    m->stored_value = value;
    if (m->ready == (kChildReady | kTransportReady))
      report = check_done(m, kChildDone);
    else
      pass = true;
  }
  csm_mutex_unlock(m->e->lock);
  reap_timers(m);
  if (report) finish_now(m);
  if (pass) notify(m, category, code, value);
}

void child_event(int session, int category, int code, void* user) {
  auto* m = static_cast<Manager*>(user);
  int64_t value = 0;
  if (category == 0 && code == CSM_EVENT_HTTP_STATUS) {
    int32_t v = 0;
    CSM_Get_Option(session, CSM_INFO_VALUE_15, &v);
    value = v;
  }
  on_child_event(m, category, code, value);
}

void child_event_detail(int, int category, int code, int64_t detail, void* user) {
  on_child_event(static_cast<Manager*>(user), category, code, detail);
}

void child_source_event(int, const char* value, const char* length, void* user) {
  auto* m = static_cast<Manager*>(user);
  csm_array_lock(m->e->options);
  if (auto fn = reinterpret_cast<csm_session_source_event_fn>(
          option_pointer(m, CSM_OPT_SOURCE_EVENT_CALLBACK)))
    fn(m->e->session, value, length, option_pointer(m, CSM_OPT_SOURCE_EVENT_USER));
  csm_array_unlock(m->e->options);
}

void on_generator_event(const char*, int code, void* data, void* user) {
  auto* m = static_cast<Manager*>(user);
  // The lists travel as published information: what is offered, what is missing.
  if (data && (code == 112 || code == 115))
    csm_info_publish(m->e->info, code == 112 ? CSM_INFO_RENDITIONS_5 : CSM_INFO_RENDITIONS_4,
                     static_cast<const csm_rendition_list*>(data));
  if (data && code == 116)
    csm_info_publish(m->e->info, CSM_INFO_VARIANTS, static_cast<const csm_variant_list*>(data));
  csm_manager_notice n = csm_manager_generator_notice(code, m->e->kind);
  if (n.code >= 0) notify(m, n.category, n.code, 0);
}

void on_progress(const csm_session_progress* progress, void* user) {
  auto* m = static_cast<Manager*>(user);
  csm_array_lock(m->e->options);
  if (auto fn =
          reinterpret_cast<csm_session_progress_fn>(option_pointer(m, CSM_OPT_PROGRESS_CALLBACK)))
    fn(m->e->session, progress, option_pointer(m, CSM_OPT_PROGRESS_USER));
  csm_array_unlock(m->e->options);
}

// ---- prepare ----

int create_child(Manager* m) {
  csm_engine* e = m->e;
  if (CSM_Create_Session(&m->child, e->kind) != 0) return 1;
  int c = m->child;
  int failed = CSM_Set_Option(c, CSM_OPT_ENGINE, 0);
  if (e->kind < CSM_KIND_DETAIL_EVENTS)
    failed |= CSM_Set_Option(c, CSM_OPT_EVENT_CALLBACK, &child_event);
  else
    failed |= CSM_Set_Option(c, CSM_OPT_EVENT_CALLBACK_DETAIL, &child_event_detail);
  failed |= CSM_Set_Option(c, CSM_OPT_EVENT_USER, m);
  failed |= CSM_Set_Option(c, CSM_OPT_SOURCE_EVENT_CALLBACK, &child_source_event);
  failed |= CSM_Set_Option(c, CSM_OPT_SOURCE_EVENT_USER, m);
  failed |= CSM_Set_Option(c, CSM_OPT_SERVING_MODE, CSM_SERVING_CLEAR);
  const char* source = option_text(m, CSM_OPT_SOURCE_URL);
  const csm_option* form = option(m, CSM_OPT_PLAYLIST_FORM);
  const csm_option* kind = option(m, CSM_OPT_SOURCE_KIND);
  if (!source || !form || !kind) return 1;
  failed |= CSM_Set_Option(c, CSM_OPT_SOURCE_URL, source);
  failed |= CSM_Set_Option(c, CSM_OPT_PLAYLIST_FORM, form->value.i32);
  if (m->variant == 1) {
    const csm_option* number = option(m, CSM_OPT_CONTENT_NUMBER);
    const char* text = option_text(m, CSM_OPT_CONTENT_NUMBER_TEXT);
    if (number)
      failed |= CSM_Set_Option(c, CSM_OPT_CONTENT_NUMBER, number->value.i64);
    else if (text)
      failed |= CSM_Set_Option(c, CSM_OPT_CONTENT_NUMBER_TEXT, text);
    else
      return 1;
  }
  failed |= CSM_Set_Option(c, CSM_OPT_SOURCE_KIND, kind->value.i32);
  const char* name = option_text(m, CSM_OPT_CONTENT_NAME);
  if ((form->value.i32 == 1 || form->value.i32 == 2) && !name) return 1;
  if (name) failed |= CSM_Set_Option(c, CSM_OPT_CONTENT_NAME, name);
  if (const csm_option* o = option(m, CSM_OPT_HOME_19))
    failed |= CSM_Set_Option(c, CSM_OPT_HOME_19, o->value.i32);
  if (const char* t = option_text(m, CSM_OPT_HOME_29))
    failed |= CSM_Set_Option(c, CSM_OPT_HOME_29, t);
  if (const char* t = option_text(m, CSM_OPT_SOURCE_QUERY))
    failed |= CSM_Set_Option(c, CSM_OPT_SOURCE_QUERY, t);
  // The child's local files stay inside this session's storage root.
  if (const char* root = option_text(m, CSM_OPT_STORAGE_ROOT))
    failed |= CSM_Set_Option(c, CSM_OPT_STORAGE_ROOT, root);
  char text[32];
  std::snprintf(text, sizeof text, "CSM_HANDLE_%u", unsigned(c));
  m->child_name = text;
  return failed ? 1 : 0;
}

int publish_location(Manager* m) {
  const char* root = option_text(m, CSM_OPT_STORAGE_ROOT);
  if (!root) return 1;
  std::string folder = root;
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string content;
  if (const csm_option* number = option(m, CSM_OPT_CONTENT_NUMBER)) {
    char t[32];
    std::snprintf(t, sizeof t, "%llu", (unsigned long long)number->value.i64);
    content = t;
  } else if (const char* t = option_text(m, CSM_OPT_CONTENT_NUMBER_TEXT)) {
    content = t;
  }
  // Outside input must not climb out of the storage root.
  if (content.empty() || content.find('/') != std::string::npos || content == "." ||
      content == "..")
    return 1;
  m->location = folder + "/download_content/" + content;
  return csm_info_publish(m->e->info, CSM_INFO_URL, m->location.c_str());
}

// Stored content already in the download folder ("all.m3u8" beside its media file) is
// prepared for the local server under the name the download engine gives its master.
int open_stored(Manager* m) {
  const csm_option* n = option(m, CSM_OPT_CONTENT_NUMBER);
  uint64_t number = csm_manager_stored_number(n ? &n->value.i64 : nullptr,
                                              option_text(m, CSM_OPT_CONTENT_NUMBER_TEXT));
  if (number == 0) return 1;
  std::string path = m->location;
  if (path.size() >= 3 && (path[0] == '/' || path[0] == '\\') &&
      std::isalpha((unsigned char)path[1]) && path[2] == ':')
    path.erase(0, 1);
  path += '/';
  path += CSM_DOWNLOAD_MASTER;
  return csm_stored_open_hls(path.c_str(), 1, uint32_t(number), uint32_t(number >> 32));
}

int configure_generator(Manager* m, csm_generator* g) {
  csm_engine* e = m->e;
  const csm_option* kind = option(m, CSM_OPT_SOURCE_KIND);
  bool home = kind && kind->value.i32 == CSM_SOURCE_HOME_NETWORK;
  csm_generator_set_option(g, CSM_GENERATOR_TABLE, e->table);
  csm_generator_set_option(g, CSM_GENERATOR_TRANSPORT, m->transport.c_str());
  csm_generator_set_option(g, CSM_GENERATOR_UPSTREAM, static_cast<const void*>(m->upstream));
  csm_generator_set_option(g, CSM_GENERATOR_EVENT, &on_generator_event);
  csm_generator_set_option(g, CSM_GENERATOR_EVENT_USER, m);
  csm_generator_set_option(g, CSM_GENERATOR_PARALLEL, home ? 1 : 10);
  const char* name = option_text(m, CSM_OPT_CONTENT_NAME);
  csm_generator_set_option(g, CSM_GENERATOR_NAME,
                           home && (!name || !*name) ? "HOME_NETWORK"
                           : name                    ? name
                                                     : "");
  csm_generator_set_option(g, CSM_GENERATOR_TIMEOUT_MS, 36000000);
  if (const csm_option* r = option(m, CSM_OPT_RENDITIONS))
    csm_generator_set_option(g, CSM_GENERATOR_RENDITIONS, r->value.renditions);
  csm_generator_set_option(g, CSM_GENERATOR_PROBE, m->variant == 2 ? 1 : 0);
  if (m->variant == 1) {
    if (const csm_option* n = option(m, CSM_OPT_CONTENT_NUMBER))
      csm_generator_set_option(g, CSM_GENERATOR_NUMBER, uint64_t(n->value.i64));
    else
      csm_generator_set_option(g, CSM_GENERATOR_NUMBER_TEXT,
                               option_text(m, CSM_OPT_CONTENT_NUMBER_TEXT));
    csm_generator_set_option(g, CSM_GENERATOR_LOCATION, m->location.c_str());
    csm_generator_set_option(g, CSM_GENERATOR_ROOT, option_text(m, CSM_OPT_STORAGE_ROOT));
    csm_generator_set_option(g, CSM_GENERATOR_PROGRESS, &on_progress);
    csm_generator_set_option(g, CSM_GENERATOR_PROGRESS_USER, m);
    csm_generator_set_option(g, CSM_GENERATOR_FLAG_15, home ? 0 : 1);
    if (const csm_option* o = option(m, CSM_OPT_STORED_30))
      csm_generator_set_option(g, CSM_GENERATOR_BANDWIDTH_KBIT, o->value.i32);
  }
  return 0;
}

int manager_prepare(csm_engine* e) {
  auto* m = new (std::nothrow) Manager;
  if (!m) return 3;
  m->e = e;
  e->state = m;
  const csm_option* choice = option(m, CSM_OPT_ENGINE);
  m->variant = choice ? choice->value.i32 : 1;
  const char* name = nullptr;
  if (csm_module_register(e->table, CSM_MODULE_HTTP_TRANSPORT, on_module_event, m, &name) != 0)
    return 1;
  m->transport = name;
  csm_module_set_option(e->table, name, CSM_HTTP_FOLLOW_REDIRECTS, 1);
  csm_module_set_option(e->table, name, CSM_HTTP_PROXY_LOOKUP, 0);
  if (create_child(m) != 0) return 1;
  if (m->variant == 1 && publish_location(m) != 0) return 1;
  const csm_option* form = option(m, CSM_OPT_PLAYLIST_FORM);
  if (csm_manager_setup_upstream(option_text(m, CSM_OPT_SOURCE_URL),
                                 option_text(m, CSM_OPT_SOURCE_QUERY), form ? form->value.i32 : 0,
                                 &m->upstream) != 0)
    return 1;
  if (csm_generator_create(&m->generator) != 0) return 1;
  if (configure_generator(m, m->generator) != 0) return 1;
  return m->variant == 1 ? open_stored(m) : 0;
}

int manager_start(csm_engine* e) {
  Manager* m = manager_of(e);
  if (!m || csm_module_start(e->table, m->transport.c_str()) != 0) return 1;
  return CSM_Start(m->child) == 0 ? 0 : 1;
}

// Detaches and frees the generator and any pending timer; `closing` stops all later events.
void stop_generator(Manager* m, bool closing) {
  csm_mutex_lock(m->e->lock);
  m->closing = m->closing || closing;
  csm_generator* g = m->generator;
  csm_timer* t = m->timer;
  m->generator = nullptr;
  m->timer = nullptr;
  m->timer_fired = false;
  csm_mutex_unlock(m->e->lock);
  csm_generator_free(g);
  if (t) csm_timer_cancel(t);
  reap_timers(m);
}

int manager_control(csm_engine* e, int code, va_list) {
  Manager* m = manager_of(e);
  if (!m) return 1;
  if (code == CSM_CONTROL_SUSPEND) {
    stop_generator(m, false);
    return 0;
  }
  if (code == CSM_CONTROL_RESUME) {
    csm_generator* g = nullptr;
    if (csm_generator_create(&g) != 0) return 1;
    configure_generator(m, g);
    csm_generator_set_option(g, CSM_GENERATOR_URL, child_url(m).c_str());
    if (csm_generator_start(g) != 0) {
      csm_generator_free(g);
      return 1;
    }
    csm_mutex_lock(e->lock);
    m->generator = g;
    csm_mutex_unlock(e->lock);
    return 0;
  }
  return code == CSM_CONTROL_LIVE_OPTION ? 0 : 13;
}

int manager_destroy(csm_engine* e) {
  Manager* m = manager_of(e);
  if (!m) return 0;
  stop_generator(m, true);
  if (m->child != -1) CSM_Destroy_Session(m->child);
  csm_module_unregister(e->table, m->transport.c_str());
  csm_upstream_free(m->upstream);
  delete m;
  e->state = nullptr;
  return 0;
}

const csm_engine_ops kOps = {manager_prepare, manager_start, manager_control, manager_destroy};

}  // namespace

const csm_engine_ops* csm_manager_engine_ops() { return &kOps; }

int csm_manager_setup_upstream(const char* source_url, const char* query, int playlist_form,
                               csm_upstream** out) {
  *out = nullptr;
  if (playlist_form == 2 || playlist_form == 3 || !source_url) return 1;
  csm_url* url = nullptr;
  csm_upstream* upstream = nullptr;
  int failed =
      csm_url_create(&url) || csm_url_parse(url, source_url) != 0 ||
      csm_upstream_create(&upstream) != 0 ||
      csm_upstream_set_defaults(upstream, url->parts[CSM_URL_SCHEME], url->parts[CSM_URL_HOST],
                                url->parts[CSM_URL_PORT], query) != 0;
  csm_url_free(url);
  if (failed) {
    if (upstream) csm_upstream_free(upstream);
    return 1;
  }
  *out = upstream;
  return 0;
}

uint64_t csm_manager_stored_number(const int64_t* number, const char* number_text) {
  if (number) return uint64_t(*number);
  if (!number_text || !std::isdigit((unsigned char)number_text[0])) return 0;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(number_text, &end, 10);
  if (errno != 0 || end == number_text || *end != '\0' || value > UINT64_MAX / 1000) return 0;
  return uint64_t(value) * 1000;
}

csm_manager_notice csm_manager_generator_notice(int event, uint32_t kind) {
  bool detail = kind >= CSM_KIND_DETAIL_EVENTS;
  switch (event) {
    case 100: return {0, 7};
    case 101: return {0, 9};
    case 102: return {0, 10};
    case 103: return {0, 16};
    case 105: return {0, 24};
    case 106: return detail ? csm_manager_notice{3, 4} : csm_manager_notice{0, 17};
    case 107: return detail ? csm_manager_notice{3, 1} : csm_manager_notice{0, 18};
    case 108:
    case 109:
    case 115:
    case 116: return {0, -1};
    case 111: return {0, 23};
    case 112: return {0, 20};
    case 113: return detail ? csm_manager_notice{3, 3} : csm_manager_notice{0, 18};
    case 114: return detail ? csm_manager_notice{3, 0} : csm_manager_notice{0, 18};
    default: return {0, 1};
  }
}
