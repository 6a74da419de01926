#pragma once
// Modules, module tables and message routes. A module is a record of seven operations
// registered by a unique name in a table; a message (one request and its response) travels
// along a chain of modules, each recording itself with its own context in the message's
// route, so a cancel finds the module that holds the message now.

#include "csm/Buffers.h"

#include <cstdarg>
#include <cstdint>

struct csm_module;
struct csm_sem;
struct csm_url;

// Completion results every module reports, exactly once per accepted message.
enum csm_completion {
  CSM_DONE = 0,
  CSM_ABORTED = 1,
  CSM_FAILED = 3,
  CSM_TIMED_OUT = 4,
  CSM_READ_FAILED = 5,
};

// Cancel modes.
enum csm_cancel_mode {
  CSM_CANCEL_ABORT = 0,
  CSM_CANCEL_PAUSE = 1,
  CSM_CANCEL_RESUME = 2,
};

enum csm_method {
  CSM_METHOD_GET = 0,
  CSM_METHOD_POST = 1,
  CSM_METHOD_HEAD = 2,
  CSM_METHOD_PUT = 3,
  CSM_METHOD_DELETE = 4,
  CSM_METHOD_OPTIONS = 5,  // RTSP
  CSM_METHOD_PLAY = 6,
  CSM_METHOD_SETUP = 7,
  CSM_METHOD_TEARDOWN = 8,
  CSM_METHOD_DESCRIBE = 9,
  CSM_METHOD_PAUSE = 10,
};

struct csm_header_ref {
  const char* name;
  const char* value;
};

// What a module receives in send; valid only during the call (modules copy what they keep).
struct csm_request {
  csm_url* url;
  int32_t method;
  const void* body;
  int32_t body_length;
  const uint64_t* range;  // {first, last}, or null
  csm_header_ref headers[CSM_MAX_HEADERS];
  int32_t header_count;
  int32_t timeout_ms;
  // The URL's path percent-decoded, for matching against local names (the URL keeps the
  // path as the client wrote it, for forwarding); null when it is the URL's path.
  const char* local_path;
};

// The callbacks a module calls on the module in front of it.
struct csm_callbacks {
  int (*headers)(int table, int message, const csm_response* response, void* context);
  // flag 1: the bytes are valid only during the call.
  int (*data)(int table, int message, const void* bytes, size_t length, int flag, void* context);
  int (*complete)(int table, int message, int status, void* context);
};

// Events a module reports to its creator: (module name, event, data, user value).
using csm_module_event_fn = int (*)(const char* module, int event, void* data, void* user);

struct csm_module_ops {
  int (*init)(csm_module* module);
  // 0: the semaphore is posted once the module's work has ended.
  int (*destroy)(csm_module* module, csm_sem* done);
  int (*set_option)(csm_module* module, int option, va_list args);
  int (*get_option)(csm_module* module, int option, va_list args);
  int (*send)(csm_module* module, int message, const csm_request* request,
              const csm_callbacks* callbacks, void* context);
  int (*cancel)(csm_module* module, int message, int mode);
  int (*start)(csm_module* module);
};

struct csm_module {
  int table;
  char* name;
  csm_module_ops ops;
  csm_module_event_fn event;
  void* event_user;
  void* state;
};

enum csm_module_type {
  CSM_MODULE_CONTENT_ROUTER = 1,
  CSM_MODULE_SEGMENT_FETCH = 2,
  CSM_MODULE_PLAYLIST = 3,
  CSM_MODULE_HTTP_TRANSPORT = 4,
  CSM_MODULE_MULTIPART_FILTER = 7,
  CSM_MODULE_LOCAL_FILE = 15,
  CSM_MODULE_WEBVTT_PLACEHOLDER = 18,
};

inline constexpr int CSM_MODULE_SLOTS = 256;
inline constexpr int CSM_ROUTE_ENTRIES = 32;

// Fills the operations and base name of a module type; 2 for unknown types.
int csm_module_factory(int type, csm_module_ops* ops, const char** base_name);

int csm_module_table_create(int* table);
int csm_module_table_destroy(int table);
int csm_module_register(int table, int type, csm_module_event_fn event, void* event_user,
                        const char** name);
int csm_module_unique_name(int table, const char* base_name, char** name);
// The module and its slot, or 1 when none has that name.
int csm_module_find(int table, const char* name, csm_module** module, int* slot);
int csm_module_count(int table);
int csm_module_set_option(int table, const char* name, int option, ...);
int csm_module_get_option(int table, const char* name, int option, ...);
int csm_module_start(int table, const char* name);
int csm_module_send(int table, int message, const char* name, const csm_request* request,
                    const csm_callbacks* callbacks, void* context);
// With a null name, the first module in the message's route.
int csm_module_cancel(int table, int message, const char* name, int mode);
// The start of a module that only passes requests on: event 1 (started) to its event
// function; 1 when it has no state.
int csm_module_report_started(csm_module* module);
// The front of the per-message record of a module that passes messages on: the client's
// callbacks and context. Such a module hands its record to the next module as a csm_relay*,
// so csm_relay_data can pass body bytes to the client unchanged.
struct csm_relay {
  csm_module* module;
  csm_callbacks client;
  void* client_context;
};
int csm_relay_data(int table, int message, const void* bytes, size_t length, int flag, void* relay);
// The cancel of such a module: 1 when the message holds no context of it, otherwise the
// cancel goes on to `next` with the same mode and the result is 0.
int csm_module_cancel_next(csm_module* module, int message, const char* next, int mode);
int csm_module_unregister(int table, const char* name);
// The home slot of a module name.
int csm_module_slot_of(const char* name);

// Message handles (an unknown handle gives 3).
int csm_message_create(int* message);
int csm_message_destroy(int message);
int csm_message_set_context(int message, csm_module* module, void* context);
int csm_message_get_context(int message, csm_module* module, void** context);
int csm_message_remove_module(int message, csm_module* module);
int csm_message_first_module(int message, csm_module** module);
int csm_message_route_length(int message, int* length);
void csm_message_lock_init();
void csm_message_lock_free();
