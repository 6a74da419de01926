// The session interface (CSM_*): sessions, their option table, published information and
// engines.

#include "csm/csm.h"

#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/Session.h"
#include "csm/SessionManager.h"
#include "csm/StreamEngine.h"
#include "csm/Strings.h"
#include "csm/Threading.h"

#include <cstring>

namespace {

constexpr const char kBanner[] =
    "@(#)Sentrava streaming library 32.14.4396.2.R4456.(0) built " __DATE__ " " __TIME__
    " [TLS disabled]";

struct Session {
  csm_array* options;
  csm_array* info;
  csm_engine* engine;
  int table;
  uint32_t kind;
};

bool g_initialised = false;
const csm_engine_ops* g_engines[3] = {};

Session* session_of(int handle) { return csm_handle_payload<Session>(handle, CSM_HANDLE_SESSION); }

bool is_live(int64_t option) {
  switch (option) {
    case 3:
    case 4:
    case 7:
    case 8:
    case 25:
    case 26:
    case 27:
    case 28:
    case 35:
    case 36:
    case CSM_OPT_BLOBS: return true;
    default: return false;
  }
}

void clear_list(csm_array* list) {
  if (!list) return;
  csm_array_lock(list);
  for (int i = 0; i < list->count; ++i) {
    void* at = nullptr;
    csm_array_at(list, i, &at);
    csm_option_clear(static_cast<csm_option*>(at));
  }
  list->count = 0;
  csm_array_unlock(list);
}

csm_option* entry(csm_array* list, int64_t number) {
  for (int i = 0; list && i < list->count; ++i) {
    void* at = nullptr;
    csm_array_at(list, i, &at);
    if (static_cast<csm_option*>(at)->number == number) return static_cast<csm_option*>(at);
  }
  return nullptr;
}

// Ends the engine and the module table; the session can be configured again.
void reset(Session* s) {
  if (s->engine) {
    csm_engine_destroy(s->engine);
    s->engine = nullptr;
  }
  if (s->table != CSM_NO_HANDLE) {
    csm_module_table_destroy(s->table);
    s->table = CSM_NO_HANDLE;
  }
  clear_list(s->info);
  clear_list(s->options);
}

int control(int handle, int code) {
  Session* s = session_of(handle);
  if (!s) return 2;
  if (!s->engine) return 1;
  return csm_engine_control(s->engine, code);
}

}  // namespace

// ---- engines ----

int csm_engine_register(int choice, const csm_engine_ops* ops) {
  if (choice < 0 || choice > 2) return 1;
  g_engines[choice] = ops;
  return 0;
}

int csm_engine_create(csm_array* options, csm_array* info, csm_engine** out) {
  if (!options || !out) return 1;
  const csm_option* engine = entry(options, CSM_OPT_ENGINE);
  if (!engine) return 1;
  int choice = engine->value.i32;
  if (choice < 0 || choice > 2) return 1;
  // The library's own engines unless a test has put one of its own in place.
  const csm_engine_ops* ops = g_engines[choice];
  if (!ops) ops = choice == 0 ? csm_stream_engine_ops() : csm_manager_engine_ops();
  if (!ops) return 1;
  auto* e = static_cast<csm_engine*>(csm_calloc(1, sizeof(csm_engine)));
  if (!e) return 1;
  if (csm_mutex_create(&e->lock) != 0) {
    csm_free(e);
    return 1;
  }
  e->options = options;
  e->info = info;
  e->ops = *ops;
  e->table = CSM_NO_HANDLE;
  *out = e;
  return 0;
}

int csm_engine_prepare(csm_engine* e) { return e && e->ops.prepare ? e->ops.prepare(e) : 1; }
int csm_engine_start(csm_engine* e) { return e && e->ops.start ? e->ops.start(e) : 1; }

int csm_engine_control(csm_engine* e, int code, ...) {
  if (!e) return 1;
  if (!e->ops.control) return 13;
  va_list args;
  va_start(args, code);
  int result = e->ops.control(e, code, args);
  va_end(args);
  return result;
}

int csm_engine_destroy(csm_engine* e) {
  if (!e) return 1;
  int result = e->ops.destroy ? e->ops.destroy(e) : 0;
  csm_mutex_free(e->lock);
  csm_free(e);
  return result;
}

const csm_option* csm_options_find(csm_array* options, int64_t number) {
  return entry(options, number);
}

void* csm_engine_option_pointer(csm_engine* e, int64_t number) {
  const csm_option* o = e ? entry(e->options, number) : nullptr;
  return o ? o->value.pointer : nullptr;
}

void csm_engine_notify(csm_engine* e, int category, int code, int64_t detail) {
  if (!e) return;
  csm_array_lock(e->options);
  void* user = csm_engine_option_pointer(e, CSM_OPT_EVENT_USER);
  if (e->kind < CSM_KIND_DETAIL_EVENTS) {
    if (auto fn = reinterpret_cast<csm_session_event_fn>(
            csm_engine_option_pointer(e, CSM_OPT_EVENT_CALLBACK)))
      fn(e->session, category, code, user);
  } else if (auto fn = reinterpret_cast<csm_session_event_detail_fn>(
                 csm_engine_option_pointer(e, CSM_OPT_EVENT_CALLBACK_DETAIL))) {
    fn(e->session, category, code, detail, user);
  }
  csm_array_unlock(e->options);
}

int csm_info_publish(csm_array* info, int32_t id, ...) {
  if (!info) return 1;
  csm_option o{};
  o.number = id;
  va_list args;
  va_start(args, id);
  int failed = 0;
  switch (id) {
    case CSM_INFO_URL: {
      o.kind = csm_option_kind::kText;
      const char* text = va_arg(args, const char*);
      failed = text && !(o.value.text = csm_strdup(text));
      break;
    }
    case CSM_INFO_VALUE_15:
    case CSM_INFO_CHANNEL:
      o.kind = csm_option_kind::kInt32;
      o.value.i32 = va_arg(args, int);
      break;
    case CSM_INFO_VALUE_27:
      o.kind = csm_option_kind::kInt64;
      o.value.i64 = va_arg(args, long long);
      break;
    case CSM_INFO_VARIANTS: {
      o.kind = csm_option_kind::kVariants;
      auto* list = va_arg(args, const csm_variant_list*);
      failed = !list || csm_variant_list_copy(list, &o.value.variants) != 0;
      break;
    }
    case CSM_INFO_RENDITIONS_4:
    case CSM_INFO_RENDITIONS_5: {
      o.kind = csm_option_kind::kRenditions;
      auto* list = va_arg(args, const csm_rendition_list*);
      failed = !list || csm_rendition_list_copy(list, &o.value.renditions) != 0;
      break;
    }
    default: failed = 1;
  }
  va_end(args);
  if (failed) {
    csm_option_clear(&o);
    return 1;
  }
  csm_array_lock(info);
  bool replaces = id == CSM_INFO_VALUE_15 || id == CSM_INFO_VALUE_27 || id == CSM_INFO_URL;
  csm_option* old = replaces ? entry(info, id) : nullptr;
  if (old) {
    csm_option_clear(old);
    *old = o;
  } else if (csm_array_append(info, &o) != 0) {
    failed = 1;
  }
  csm_array_unlock(info);
  if (failed) csm_option_clear(&o);
  return failed;
}

csm_engine* csm_session_engine(int handle) {
  Session* s = session_of(handle);
  return s ? s->engine : nullptr;
}

// ---- the exported functions ----

extern "C" {

int CSM_Init(void) {
  csm_mutex* lock = csm_global_lock_get();
  csm_mutex_lock(lock);
  int result = 8;
  if (!g_initialised) {
    csm_handle_table_acquire();
    csm_message_lock_init();
    g_initialised = true;
    result = 0;
  }
  csm_mutex_unlock(lock);
  return result;
}

int CSM_Destroy(void) {
  csm_mutex* lock = csm_global_lock_get();
  csm_mutex_lock(lock);
  int result = 1;
  if (g_initialised) {
    csm_message_lock_free();
    csm_handle_table_release();
    g_initialised = false;
    result = 0;
  }
  csm_mutex_unlock(lock);
  return result;
}

int CSM_Get_Version(char* buffer, int* length) {
  if (!length) return 1;
  int needed = static_cast<int>(sizeof(kBanner));
  if (buffer && *length < needed) {
    *length = needed;
    return 3;
  }
  if (buffer) std::memcpy(buffer, kBanner, sizeof(kBanner));
  *length = needed;
  return 0;
}

int CSM_Check_API_30(int version) { return version == 30 ? 0 : 1; }

int CSM_Create_Session(int* session, unsigned kind) {
  if (kind < 25 || kind > 32) return 11;
  if (!session) return 1;
  *session = CSM_NO_HANDLE;
  Session fresh{};
  fresh.table = CSM_NO_HANDLE;
  fresh.kind = kind;
  if (csm_array_create(&fresh.options, 12, sizeof(csm_option), true) != 0 ||
      csm_array_create(&fresh.info, 4, sizeof(csm_option), true) != 0) {
    csm_array_free(fresh.options);
    return 3;
  }
  void* payload = nullptr;
  if (csm_handle_alloc(CSM_HANDLE_SESSION, sizeof(Session), session, &payload) != 0) {
    csm_array_free(fresh.options);
    csm_array_free(fresh.info);
    *session = CSM_NO_HANDLE;
    return 3;
  }
  *static_cast<Session*>(payload) = fresh;
  return 0;
}

int CSM_Set_Option(int session, int option, ...) {
  Session* s = session_of(session);
  if (!s) return 2;
  int64_t number = static_cast<uint32_t>(option);
  if (csm_option_kind_of(number, nullptr) != 0) return 1;
  if (s->engine && !is_live(number)) return 13;
  csm_option value{};
  va_list args;
  va_start(args, option);
  int parsed = csm_parse_option_value(number, args, &value);
  va_end(args);
  if (parsed != 0) return parsed == 3 ? 3 : 1;
  csm_array_lock(s->options);
  int result = 0;
  if (csm_option* old = entry(s->options, number)) {
    csm_option_clear(old);
    *old = value;
  } else if (csm_array_append(s->options, &value) != 0) {
    csm_option_clear(&value);
    result = 1;
  }
  if (result == 0 && s->engine) csm_engine_control(s->engine, CSM_CONTROL_LIVE_OPTION, number);
  csm_array_unlock(s->options);
  return result;
}

int CSM_Get_Option(int session, int id, void* out) {
  Session* s = session_of(session);
  if (!s) return 2;
  if (!out) return 1;
  csm_array_lock(s->info);
  if (const csm_option* o = entry(s->info, id)) {
    switch (o->kind) {
      case csm_option_kind::kText: *static_cast<const char**>(out) = o->value.text; break;
      case csm_option_kind::kInt32: *static_cast<int32_t*>(out) = o->value.i32; break;
      case csm_option_kind::kInt64: *static_cast<int64_t*>(out) = o->value.i64; break;
      default: *static_cast<void**>(out) = o->value.pointer; break;
    }
  }
  csm_array_unlock(s->info);
  return 0;
}

int CSM_Start(int session) {
  Session* s = session_of(session);
  if (!s) return 2;
  if (s->engine) return 13;
  if (s->table == CSM_NO_HANDLE && csm_module_table_create(&s->table) != 0) return 1;
  csm_array_lock(s->options);
  int result = csm_engine_create(s->options, s->info, &s->engine);
  if (result == 0) {
    s->engine->table = s->table;
    s->engine->session = session;
    s->engine->kind = s->kind;
    result = csm_engine_prepare(s->engine);
    if (result == 0)
      result = csm_engine_start(s->engine) == 0 ? 0 : 1;
    else
      result = 1;
  } else {
    result = 1;
  }
  csm_array_unlock(s->options);
  return result;
}

int CSM_Suspend_Session(int session) { return control(session, CSM_CONTROL_SUSPEND); }
int CSM_Resume_Session(int session) { return control(session, CSM_CONTROL_RESUME); }

int CSM_Reset_Session(int session) {
  Session* s = session_of(session);
  if (!s) return 2;
  reset(s);
  return 0;
}

int CSM_Destroy_Session(int session) {
  Session* s = session_of(session);
  if (!s) return 2;
  reset(s);
  csm_array_free(s->options);
  csm_array_free(s->info);
  csm_handle_free(session);
  return 0;
}

int CSM_Set_Global_Option(unsigned option, ...) { return option >= 3 && option <= 5 ? 1 : 0; }

}  // extern "C"
