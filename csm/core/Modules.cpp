// Module tables, the type factory and message routes.

#include "csm/Modules.h"

#include "csm/ContentRouter.h"
#include "csm/HttpTransport.h"
#include "csm/LocalFile.h"
#include "csm/Redirect.h"
#include "csm/SeekRequest.h"
#include "csm/TimeShift.h"
#include "csm/SegmentFetch.h"
#include "csm/UpstreamFetch.h"
#include "csm/Memory.h"
#include "csm/MultipartFilter.h"
#include "csm/PlaylistRewriter.h"
#include "csm/WebVttPlaceholder.h"
#include "csm/Strings.h"
#include "csm/Threading.h"

#include <cstdio>
#include <cstring>

int csm_module_factory(int type, csm_module_ops* ops, const char** base_name) {
  const csm_module_ops* found = nullptr;
  const char* name = nullptr;
  switch (type) {
    case CSM_MODULE_HTTP_TRANSPORT:
      found = csm_http_transport_ops();
      name = CSM_HTTP_TRANSPORT_NAME;
      break;
    case CSM_MODULE_MULTIPART_FILTER:
      found = csm_multipart_filter_ops();
      name = CSM_MULTIPART_FILTER_NAME;
      break;
    case CSM_MODULE_CONTENT_ROUTER:
      found = csm_content_router_ops();
      name = CSM_CONTENT_ROUTER_NAME;
      break;
    case CSM_MODULE_PLAYLIST:
      found = csm_playlist_rewriter_ops();
      name = CSM_PLAYLIST_REWRITER_NAME;
      break;
    case CSM_MODULE_SEEK_REQUEST:
      found = csm_seek_request_ops();
      name = CSM_SEEK_REQUEST_NAME;
      break;
    case CSM_MODULE_TIME_SHIFT:
      found = csm_time_shift_ops();
      name = CSM_TIME_SHIFT_NAME;
      break;
    case CSM_MODULE_SEGMENT_FETCH:
      found = csm_segment_fetch_ops();
      name = CSM_SEGMENT_FETCH_NAME;
      break;
    case CSM_MODULE_UPSTREAM_FETCH:
      found = csm_upstream_fetch_ops();
      name = CSM_UPSTREAM_FETCH_NAME;
      break;
    case CSM_MODULE_REDIRECT:
      found = csm_redirect_ops();
      name = CSM_REDIRECT_NAME;
      break;
    case CSM_MODULE_LOCAL_FILE:
      found = csm_local_file_ops();
      name = CSM_LOCAL_FILE_NAME;
      break;
    case CSM_MODULE_WEBVTT_PLACEHOLDER:
      found = csm_webvtt_placeholder_ops();
      name = CSM_WEBVTT_PLACEHOLDER_NAME;
      break;
    default: return 2;
  }
  if (ops) *ops = *found;
  if (base_name) *base_name = name;
  return 0;
}

// ---- module table ----

namespace {

struct Cell {
  csm_module* module;
  int next;  // slot of the next cell of the chain, -1 for none
};

struct ModuleTable {
  Cell* slots[CSM_MODULE_SLOTS];
  int count;
};

ModuleTable* table_of(int table) {
  return csm_handle_payload<ModuleTable>(table, CSM_HANDLE_MODULE_TABLE);
}

int find_slot(const ModuleTable* t, const char* name) {
  if (!name) return -1;
  int slot = csm_module_slot_of(name);
  // Every chain is acyclic and at most as long as the table holds modules.
  for (int steps = 0; slot >= 0 && t->slots[slot] && steps < CSM_MODULE_SLOTS; ++steps) {
    if (std::strcmp(t->slots[slot]->module->name, name) == 0) return slot;
    slot = t->slots[slot]->next;
  }
  return -1;
}

// Puts the cell into the chain of its name's home slot. Every empty slot has no link
// pointing at it, so the chains stay separate and every module stays reachable from home.
void insert_cell(ModuleTable* t, Cell* cell) {
  int home = csm_module_slot_of(cell->module->name);
  cell->next = -1;
  if (!t->slots[home]) {
    t->slots[home] = cell;
    return;
  }
  int last = home;
  while (t->slots[last]->next >= 0) last = t->slots[last]->next;
  int free_slot = 0;
  while (t->slots[free_slot]) ++free_slot;
  t->slots[last]->next = free_slot;
  t->slots[free_slot] = cell;
}

// Takes the cell in `slot` out of its chain; the cells behind it go back in by their own
// names, so every remaining module is still found from its home slot.
Cell* unlink_cell(ModuleTable* t, int slot) {
  Cell* cell = t->slots[slot];
  for (int i = 0; i < CSM_MODULE_SLOTS; ++i)
    if (t->slots[i] && t->slots[i]->next == slot) t->slots[i]->next = -1;
  t->slots[slot] = nullptr;
  Cell* followers[CSM_MODULE_SLOTS];
  int n = 0;
  for (int next = cell->next; next >= 0;) {
    Cell* follower = t->slots[next];
    t->slots[next] = nullptr;
    followers[n++] = follower;
    next = follower->next;
  }
  for (int i = 0; i < n; ++i) insert_cell(t, followers[i]);
  return cell;
}

void free_module(csm_module* module) {
  csm_free(module->name);
  csm_free(module);
}

}  // namespace

int csm_module_slot_of(const char* name) {
  return static_cast<int>(csm_murmur3_32(name, std::strlen(name), 0) & 0xFF);
}

int csm_module_table_create(int* table) {
  if (!table) return 1;
  void* payload = nullptr;
  if (csm_handle_alloc(CSM_HANDLE_MODULE_TABLE, sizeof(ModuleTable), table, &payload) != 0) {
    *table = CSM_NO_HANDLE;
    return 1;
  }
  return 0;
}

int csm_module_unique_name(int table, const char* base_name, char** name) {
  ModuleTable* t = table_of(table);
  if (!t) return 2;
  if (!base_name || !name) return 1;
  if (find_slot(t, base_name) < 0) return (*name = csm_strdup(base_name)) ? 0 : 1;
  size_t size = std::strlen(base_name) + 4;
  auto* candidate = static_cast<char*>(csm_malloc(size));
  if (!candidate) return 1;
  for (int i = 1; i <= 97; ++i) {
    std::snprintf(candidate, size, "%s_%02d", base_name, i);
    if (find_slot(t, candidate) < 0) {
      *name = candidate;
      return 0;
    }
  }
  csm_free(candidate);
  return 1;
}

int csm_module_register(int table, int type, csm_module_event_fn event, void* event_user,
                        const char** name) {
  ModuleTable* t = table_of(table);
  if (!t) return 2;
  if (t->count >= CSM_MODULE_SLOTS) return 1;
  auto* module = static_cast<csm_module*>(csm_calloc(1, sizeof(csm_module)));
  auto* cell = static_cast<Cell*>(csm_calloc(1, sizeof(Cell)));
  if (!module || !cell) {
    csm_free(module);
    csm_free(cell);
    return 1;
  }
  const char* base_name = nullptr;
  int result = csm_module_factory(type, &module->ops, &base_name);
  if (result == 0) {
    module->table = table;
    module->event = event;
    module->event_user = event_user;
    result = csm_module_unique_name(table, base_name, &module->name);
  }
  if (result == 0) result = module->ops.init ? module->ops.init(module) : 0;
  if (result != 0) {
    free_module(module);
    csm_free(cell);
    return result;
  }
  cell->module = module;
  insert_cell(t, cell);
  ++t->count;
  if (name) *name = module->name;
  return 0;
}

int csm_module_find(int table, const char* name, csm_module** module, int* slot) {
  ModuleTable* t = table_of(table);
  if (!t) return 2;
  int at = find_slot(t, name);
  if (at < 0) return 1;
  if (module) *module = t->slots[at]->module;
  if (slot) *slot = at;
  return 0;
}

int csm_module_count(int table) {
  ModuleTable* t = table_of(table);
  return t ? t->count : 0;
}

int csm_module_set_option(int table, const char* name, int option, ...) {
  csm_module* module = nullptr;
  if (int bad = csm_module_find(table, name, &module, nullptr)) return bad;
  if (!module->ops.set_option) return 1;
  va_list args;
  va_start(args, option);
  int result = module->ops.set_option(module, option, args);
  va_end(args);
  return result;
}

int csm_module_get_option(int table, const char* name, int option, ...) {
  csm_module* module = nullptr;
  if (int bad = csm_module_find(table, name, &module, nullptr)) return bad;
  if (!module->ops.get_option) return 1;
  va_list args;
  va_start(args, option);
  int result = module->ops.get_option(module, option, args);
  va_end(args);
  return result;
}

int csm_module_start(int table, const char* name) {
  csm_module* module = nullptr;
  if (int bad = csm_module_find(table, name, &module, nullptr)) return bad;
  return module->ops.start ? module->ops.start(module) : 1;
}

int csm_module_send(int table, int message, const char* name, const csm_request* request,
                    const csm_callbacks* callbacks, void* context) {
  csm_module* module = nullptr;
  if (int bad = csm_module_find(table, name, &module, nullptr)) return bad;
  return module->ops.send ? module->ops.send(module, message, request, callbacks, context) : 1;
}

int csm_module_cancel(int table, int message, const char* name, int mode) {
  csm_module* module = nullptr;
  if (name) {
    if (csm_module_find(table, name, &module, nullptr) != 0) return 1;
  } else if (csm_message_first_module(message, &module) != 0) {
    return 1;
  }
  return module && module->ops.cancel ? module->ops.cancel(module, message, mode) : 1;
}

int csm_module_report_started(csm_module* module) {
  if (!module || !module->state) return 1;
  if (module->event) module->event(module->name, 1, nullptr, module->event_user);
  return 0;
}

int csm_relay_data(int, int message, const void* bytes, size_t length, int flag, void* relay) {
  auto* r = static_cast<csm_relay*>(relay);
  return r->client.data(r->module->table, message, bytes, length, flag, r->client_context);
}

int csm_module_cancel_next(csm_module* module, int message, const char* next, int mode) {
  void* context = nullptr;
  if (!module || csm_message_get_context(message, module, &context) != 0 || !context) return 1;
  csm_module_cancel(module->table, message, next, mode);
  return 0;
}

int csm_module_unregister(int table, const char* name) {
  ModuleTable* t = table_of(table);
  if (!t) return 2;
  int slot = find_slot(t, name);
  if (slot < 0) return 1;
  csm_module* module = t->slots[slot]->module;
  csm_sem* done = nullptr;
  if (csm_sem_create(&done, 0, t->count) != 0) return 1;
  if (module->ops.destroy && module->ops.destroy(module, done) == 0) csm_sem_wait(done);
  csm_sem_free(done);
  csm_free(unlink_cell(t, find_slot(t, module->name)));
  free_module(module);
  --t->count;
  return 0;
}

int csm_module_table_destroy(int table) {
  ModuleTable* t = table_of(table);
  if (!t) return 2;
  csm_sem* done = nullptr;
  if (csm_sem_create(&done, 0, t->count > 0 ? t->count : 1) != 0) return 1;
  int waits = 0;
  for (Cell* cell : t->slots)
    if (cell && cell->module->ops.destroy && cell->module->ops.destroy(cell->module, done) == 0)
      ++waits;
  for (int i = 0; i < waits; ++i) csm_sem_wait(done);
  csm_sem_free(done);
  for (Cell*& cell : t->slots) {
    if (!cell) continue;
    free_module(cell->module);
    csm_free(cell);
    cell = nullptr;
  }
  t->count = 0;
  csm_handle_free(table);
  return 0;
}

// ---- message handles ----

namespace {

struct RouteEntry {
  csm_module* module;
  int sequence;
  void* context;
};

struct Message {
  RouteEntry route[CSM_ROUTE_ENTRIES];
  int count;
  int sequence;
  int handle;
};

csm_mutex* message_lock() {
  static csm_static_mutex messages;
  return &messages.lock;
}

// Runs `body` on the message under the message lock; 3 for an unknown handle.
template <typename Body>
int with_message(int message, Body body) {
  csm_mutex* lock = message_lock();
  csm_mutex_lock(lock);
  void* payload = nullptr;
  int result = csm_handle_lookup(message, CSM_HANDLE_MESSAGE, &payload) == 0
                   ? body(*static_cast<Message*>(payload))
                   : 3;
  csm_mutex_unlock(lock);
  return result;
}

int entry_of(const Message& m, const csm_module* module) {
  for (int i = 0; i < m.count; ++i)
    if (m.route[i].module == module) return i;
  return -1;
}

}  // namespace

void csm_message_lock_init() { message_lock(); }
void csm_message_lock_free() {}

int csm_message_create(int* message) {
  if (!message) return 1;
  void* payload = nullptr;
  if (csm_handle_alloc(CSM_HANDLE_MESSAGE, sizeof(Message), message, &payload) != 0) {
    *message = CSM_NO_HANDLE;
    return 1;
  }
  static_cast<Message*>(payload)->handle = *message;
  return 0;
}

int csm_message_destroy(int message) {
  csm_mutex* lock = message_lock();
  csm_mutex_lock(lock);
  int result =
      csm_handle_lookup(message, CSM_HANDLE_MESSAGE, nullptr) == 0 ? csm_handle_free(message) : 3;
  csm_mutex_unlock(lock);
  return result;
}

int csm_message_set_context(int message, csm_module* module, void* context) {
  return with_message(message, [&](Message& m) {
    int i = entry_of(m, module);
    if (i >= 0) {
      m.route[i].context = context;
      return 0;
    }
    if (m.count >= CSM_ROUTE_ENTRIES) return 1;
    m.route[m.count++] = {module, m.sequence++, context};
    return 0;
  });
}

int csm_message_get_context(int message, csm_module* module, void** context) {
  return with_message(message, [&](Message& m) {
    int i = entry_of(m, module);
    if (i < 0) return 1;
    if (context) *context = m.route[i].context;
    return 0;
  });
}

int csm_message_remove_module(int message, csm_module* module) {
  return with_message(message, [&](Message& m) {
    int i = entry_of(m, module);
    if (i < 0) return 1;
    m.route[i] = m.route[m.count - 1];
    m.route[--m.count] = {};
    return 0;
  });
}

int csm_message_first_module(int message, csm_module** module) {
  return with_message(message, [&](Message& m) {
    for (int i = 0; i < m.count; ++i)
      if (m.route[i].module) {
        if (module) *module = m.route[i].module;
        return 0;
      }
    return 1;
  });
}

int csm_message_route_length(int message, int* length) {
  return with_message(message, [&](Message& m) {
    if (length) *length = m.count;
    return 0;
  });
}
