#pragma once
// The local HTTP and RTSP server: listeners on 127.0.0.1 only, one accept thread, a capped
// pool of workers, request heads read and parsed here and relayed into a module chain whose
// response comes back through a per-connection queue. Only error responses are made here.

#include "csm/Modules.h"

#include <cstddef>
#include <cstdint>

struct csm_server;

struct csm_listener_config {
  uint16_t port;      // 0 asks the system for a free port; the bound port is written back
  int table;          // module table of the entry module
  const char* entry;  // entry module name (copied)
  int secure;         // refused: this library has no TLS
};

inline constexpr int CSM_SERVER_FIRST_WORKERS = 10;
inline constexpr int CSM_SERVER_DEFAULT_MAX_WORKERS = 64;
inline constexpr int CSM_SERVER_ACCEPT_SLOTS = 20;
inline constexpr size_t CSM_SERVER_HEAD_BYTES = 16384;
// A request head must be whole this long (process clock) after its first byte, else the
// connection gets 408 and is closed; its first byte must come within the idle limit (14 s).
inline constexpr int CSM_SERVER_HEAD_LIMIT_MS = 10000;

int csm_server_create(csm_server** out, void* engine);
// The most workers the pool grows to (at least 10); beyond it accepted connections wait in
// the accept queue, and beyond that in the listener's backlog, while the worker that has
// waited longest for a request head (an idle kept connection, a slow client) closes its
// connection and takes the next, one at a time. Only before the start.
int csm_server_set_max_workers(csm_server* server, int max_workers);
int csm_server_add_listener(csm_server* server, csm_listener_config* config);
int csm_server_start(csm_server* server);
int csm_server_destroy(csm_server* server);
// The pool's size and how many workers serve a connection now.
int csm_server_worker_counts(csm_server* server, int* workers, int* busy);
// How many connections have begun a request head that is not whole yet.
int csm_server_partial_heads(csm_server* server, int* count);

// RFC 2616's reason phrases; "Unknown" for other codes.
const char* csm_http_reason(int code);

// ---- request heads (no socket needed: the parsing the workers do) ----

enum class csm_protocol : int32_t { kHttp = 0, kRtsp = 1 };

struct csm_http_request {
  const char* method;
  int32_t method_number;  // csm_method
  const char* target;
  const char* version;  // the text after "HTTP/" or "RTSP/"
  csm_protocol protocol;
  csm_header_ref headers[CSM_MAX_HEADERS];
  int32_t header_count;
};

// The length of the head up to and including its blank line; 0 while it is incomplete,
// -1 when a control character other than CR and LF came first (bytes from 0x80 are allowed).
long csm_find_header_end(const char* bytes, size_t length);
// Parses a complete head in place (NUL bytes are written into it). 0, 400 for a request that
// is not one (bad line, method, protocol or target), 505 for a version other than 1.0 and 1.1.
int csm_http_parse_head(char* head, size_t length, csm_http_request* out);
// The first header of that name (without case), or null.
const char* csm_http_header(const csm_http_request* request, const char* name);
bool csm_http_keep_alive(const csm_http_request* request);
// The announced body length: -1 without one; false when the value is no decimal length.
bool csm_http_body_length(const csm_http_request* request, int64_t* length);
// Whether the Host header names this server: 127.0.0.1 or localhost (any case) with the
// listener's port.
bool csm_http_host_allowed(const csm_http_request* request, uint16_t port);
// Splits a target into its path and query and decodes the path (a plus sign stays); false
// when the decoded path holds a NUL byte or a ".." segment, so it could leave a served root.
bool csm_http_split_target(const char* target, char** raw_path, char** decoded_path, char** query);
