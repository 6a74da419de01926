// The local HTTP and RTSP server: listeners, the accept thread, the worker pool, serving a
// connection and relaying each request into the module chain.

#include "csm/HttpServer.h"

#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kListenBacklog = 20;
constexpr int kMaxListeners = 64;
constexpr int kRelaySlots = 2000;
constexpr uint32_t kRelayWaitMs = 50;
constexpr int kIdleLimitMs = 14000;
constexpr int kWaitSliceMs = 50;
constexpr size_t kWorkerStack = 64 * 1024;
constexpr size_t kFormatLimit = 102400;

struct Listener {
  int socket;
  csm_listener_config config;  // entry is an owned copy
};

struct Accepted {
  int socket;  // -1: the worker leaves
  const csm_listener_config* config;
};

struct WorkerSlot {
  csm_thread thread;
  int state;  // 0 free, 1 running, 2 finished (to be joined)
  // While the worker waits for a request head (of a new connection, between the requests of
  // a kept one, or of a head that comes slowly): since when, in nanoseconds of the process
  // clock; 0 while it serves a request or has no connection. Set by the worker, read by the
  // accept thread.
  int64_t waiting_since;
  // Set by the accept thread when connections wait and every worker is busy: the worker
  // waiting longest for a head closes its connection and takes the next. Atomic.
  int32_t evict;
  // 1 from the first byte of a head until it is whole (or given up). Atomic.
  int32_t head_begun;
};

}  // namespace

struct csm_server {
  void* engine;
  int32_t stop;  // 0 running, 1 stop requested, 2 stopped (atomic)
  Listener listeners[kMaxListeners];
  int listener_count;
  int busy;
  int workers;
  int max_workers;
  csm_mutex* lock;
  csm_queue* accepted;
  bool started;
  csm_thread accept_thread;
  WorkerSlot* slots;
};

namespace {

bool stopping(const csm_server* s) { return __atomic_load_n(&s->stop, __ATOMIC_ACQUIRE) != 0; }

// Now on the process clock, in nanoseconds (never 0, the slots' "not waiting").
int64_t now_ns() {
  csm_clock now{};
  csm_clock_now(&now);
  int64_t value = now.seconds * 1000000000 + now.nanoseconds;
  return value > 0 ? value : 1;
}

struct WorkerStart {
  csm_server* server;
  int slot;
};

// ---- one connection ----

enum RelayKind { kHead = 0, kData = 1, kDone = 2 };
struct RelayItem {
  int32_t kind;
  void* pointer;
  int64_t value;
};

struct Connection {
  csm_server* server;
  WorkerSlot* slot;
  Accepted accepted;
  char buffer[CSM_SERVER_HEAD_BYTES];
  size_t held;  // bytes in the buffer
  csm_http_request request;
  bool keep_alive;
  bool close_after;
  int status;
  int64_t response_length;  // -1 unknown (chunked)
  int64_t body_sent;
  char* format;
  size_t format_size;
  csm_queue* relay;
};

size_t send_all(int socket, const char* bytes, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    size_t step = length - sent > 0x7FFFFFFF ? 0x7FFFFFFF : length - sent;
    ssize_t n = send(socket, bytes + sent, step, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

// Formats a line in the connection's buffer (doubled until it fits, up to 100 KiB) and
// sends it whole; false when it was not sent whole.
__attribute__((format(printf, 2, 3))) bool conn_printf(Connection* c, const char* format, ...) {
  while (true) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(c->format, c->format_size, format, args);
    va_end(args);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < c->format_size)
      return send_all(c->accepted.socket, c->format, size_t(n)) == size_t(n);
    if (c->format_size > kFormatLimit) return false;
    auto* bigger = static_cast<char*>(csm_realloc(c->format, c->format_size * 2));
    if (!bigger) return false;
    c->format = bigger;
    c->format_size *= 2;
  }
}

const char* connection_word(const Connection* c) {
  return c->keep_alive && !c->close_after ? "keep-alive" : "close";
}

// An error response made here: a plain-text body (never sniffed as markup, since it may
// echo the request) with the code, the reason and the detail, at most 512 bytes.
__attribute__((format(printf, 4, 5))) void send_error(Connection* c, int code, const char* reason,
                                                      const char* detail, ...) {
  char body[513];
  size_t length = 0;
  if (code >= 200 && code != 204 && code != 304) {
    int n = std::snprintf(body, sizeof(body), "Error %d: %s\n", code, reason);
    length = n < 0 ? 0 : size_t(n) < sizeof(body) ? size_t(n) : sizeof(body) - 1;
    va_list args;
    va_start(args, detail);
    int k = std::vsnprintf(body + length, sizeof(body) - length, detail, args);
    va_end(args);
    if (k > 0) length = length + size_t(k) < sizeof(body) ? length + size_t(k) : sizeof(body) - 1;
  }
  body[length] = 0;
  bool rtsp = c->request.protocol == csm_protocol::kRtsp;
  conn_printf(c,
              "%s/1.%d %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\nContent-Length: %zu\r\nConnection: %s\r\n\r\n",
              rtsp ? "RTSP" : "HTTP", rtsp ? 0 : 1, code, reason, length, connection_word(c));
  send_all(c->accepted.socket, body, length);
  c->status = code;
}

bool write_head(Connection* c, const csm_response* r) {
  c->status = r->status;
  c->response_length = r->content_length;
  bool rtsp = c->request.protocol == csm_protocol::kRtsp;
  bool ok = rtsp ? conn_printf(c, "RTSP/1.0 %d %s\r\n", r->status, csm_http_reason(r->status))
                 : conn_printf(c, "HTTP/1.1 %d %s\r\n", r->status, csm_http_reason(r->status));
  bool has_length = false, has_coding = false;
  for (int i = 0; ok && i < r->header_count; ++i) {
    const csm_header& h = r->headers[i];
    if (!h.name || !h.value || csm_strcasecmp(h.name, "Connection") == 0) continue;
    has_length = has_length || csm_strcasecmp(h.name, "Content-Length") == 0;
    has_coding = has_coding || csm_strcasecmp(h.name, "Transfer-Encoding") == 0;
    ok = conn_printf(c, "%s: %s\r\n", h.name, h.value);
  }
  // The body's framing is always announced, whatever the module put in the head.
  if (ok && c->response_length < 0 && !has_coding)
    ok = conn_printf(c, "Transfer-Encoding: chunked\r\n");
  if (ok && c->response_length >= 0 && !has_length)
    ok = conn_printf(c, "Content-Length: %" PRId64 "\r\n", c->response_length);
  return ok && conn_printf(c, "Connection: %s\r\n\r\n", connection_word(c));
}

bool send_chunk(Connection* c, const void* bytes, size_t length) {
  if (length == 0 || c->request.method_number == CSM_METHOD_HEAD)
    return true;  // a head has no body
  bool ok = true;
  if (c->response_length < 0) ok = conn_printf(c, "%zX\r\n", length);
  ok = ok && send_all(c->accepted.socket, static_cast<const char*>(bytes), length) == length;
  if (c->response_length < 0) ok = ok && send_all(c->accepted.socket, "\r\n", 2) == 2;
  c->body_sent += static_cast<int64_t>(length);
  return ok;
}

// ---- relay callbacks (module threads): they only queue ----

int on_headers(int, int, const csm_response* response, void* context) {
  csm_response* copy = nullptr;
  if (csm_response_create(&copy) != 0) return 1;
  if (csm_response_copy(copy, response) != 0) {
    csm_response_free(copy);
    return 1;
  }
  RelayItem item{kHead, copy, 0};
  csm_queue_send(static_cast<csm_queue*>(context), &item, sizeof(item));
  return 0;
}

int on_data(int, int, const void* bytes, size_t length, int flag, void* context) {
  void* buffer = const_cast<void*>(bytes);
  if (flag || csm_buffer_ref(buffer) != 0) {
    buffer = csm_buffer_alloc(length ? length : 1);
    if (!buffer) return 1;
    if (length) csm_memcpy(buffer, bytes, length);
  }
  RelayItem item{kData, buffer, static_cast<int64_t>(length)};
  csm_queue_send(static_cast<csm_queue*>(context), &item, sizeof(item));
  return 0;
}

int on_complete(int, int, int status, void* context) {
  RelayItem item{kDone, nullptr, status};
  csm_queue_send(static_cast<csm_queue*>(context), &item, sizeof(item));
  return 0;
}

const csm_callbacks kRelayCallbacks = {on_headers, on_data, on_complete};

// The client closed (or failed) its side; bytes of a following request are not that.
bool client_gone(int socket) {
  pollfd p{socket, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char byte;
  ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void relay(Connection* c, const char* raw_path, const char* decoded_path, const char* query) {
  const csm_listener_config* config = c->accepted.config;
  int message = CSM_NO_HANDLE;
  csm_url* url = nullptr;
  if (csm_message_create(&message) != 0 || csm_url_create(&url) != 0) {
    csm_message_destroy(message);
    send_error(c, 500, "Internal Server Error", "%s", "");
    return;
  }
  char port[8];
  csm_snprintf(port, sizeof(port), "%u", static_cast<unsigned>(config->port));
  csm_url_set_part(url, CSM_URL_SCHEME, config->secure ? "https" : "http");
  csm_url_set_part(url, CSM_URL_HOST, "localhost");
  csm_url_set_part(url, CSM_URL_PORT, port);
  csm_url_set_part(url, CSM_URL_PATH, raw_path);
  if (query) csm_url_set_part(url, CSM_URL_QUERY, query);
  csm_request request{};
  request.url = url;
  request.method = c->request.method_number;
  request.local_path = decoded_path;
  for (int i = 0; i < c->request.header_count; ++i)
    if (csm_strcasecmp(c->request.headers[i].name, "Connection") != 0)
      request.headers[request.header_count++] = c->request.headers[i];

  if (csm_module_send(config->table, message, config->entry, &request, &kRelayCallbacks,
                      c->relay) != 0) {
    send_error(c, 500, "Internal Server Error", "%s", "");
    csm_url_free(url);
    csm_message_destroy(message);
    return;
  }
  bool head_written = false, cancelled = false, gone = false, failed = false;
  while (true) {
    RelayItem item{};
    if (stopping(c->server) && !cancelled) {
      csm_module_cancel(config->table, message, config->entry, CSM_CANCEL_ABORT);
      cancelled = true;
    }
    if (csm_queue_receive_timed(c->relay, &item, sizeof(item), kRelayWaitMs) != 0) {
      if (!cancelled && c->request.protocol == csm_protocol::kHttp &&
          client_gone(c->accepted.socket)) {
        csm_module_cancel(config->table, message, config->entry, CSM_CANCEL_ABORT);
        cancelled = gone = true;
      }
      continue;
    }
    bool quiet = cancelled || failed;  // items after a cancel are consumed unwritten
    if (item.kind == kHead) {
      auto* response = static_cast<csm_response*>(item.pointer);
      if (!quiet && !head_written) {
        head_written = true;
        if (!write_head(c, response)) failed = true;
      }
      csm_response_free(response);
    } else if (item.kind == kData) {
      if (!quiet && head_written && !send_chunk(c, item.pointer, size_t(item.value))) failed = true;
      csm_buffer_unref(item.pointer);
    } else {
      int status = static_cast<int>(item.value);
      if (gone || failed) {
        c->close_after = true;
      } else if (!head_written) {
        // No head was ever written (a completion of any result before one): a real
        // status line, never a bare chunk terminator.
        c->close_after = true;
        send_error(c, 502, "Bad Gateway", "%s", "");
      } else if (status == 0 && !cancelled) {
        if (c->request.method_number == CSM_METHOD_HEAD)
          ;  // nothing follows the head of a HEAD
        else if (c->response_length < 0)
          send_all(c->accepted.socket, "0\r\n\r\n", 5);
        else if (c->body_sent != c->response_length)
          c->close_after = true;
      } else {
        if (c->response_length < 0) send_all(c->accepted.socket, "10\r\n", 4);  // a broken chunk
        c->close_after = true;
      }
      break;
    }
    if (failed && !cancelled) {
      csm_module_cancel(config->table, message, config->entry, CSM_CANCEL_ABORT);
      cancelled = true;
    }
  }
  csm_url_free(url);
  csm_message_destroy(message);
}

bool evicted(const Connection* c) { return __atomic_load_n(&c->slot->evict, __ATOMIC_ACQUIRE) != 0; }

// Waits until the socket is readable: false when the server stops, the process clock reaches
// `deadline` (ns), or, while it waits for a head, the accept thread has taken the worker for
// a waiting connection.
bool wait_readable(Connection* c, int64_t deadline, bool head = false) {
  while (now_ns() < deadline) {
    if (stopping(c->server) || (head && evicted(c))) return false;
    if (csm_socket_wait_readable(c->accepted.socket, kWaitSliceMs)) return true;
  }
  return false;
}

int64_t idle_deadline() { return now_ns() + int64_t(kIdleLimitMs) * 1000000; }

void set_waiting(Connection* c, bool waiting) {
  __atomic_store_n(&c->slot->waiting_since, waiting ? now_ns() : 0, __ATOMIC_RELEASE);
  __atomic_store_n(&c->slot->head_begun, waiting && c->held > 0 ? 1 : 0, __ATOMIC_RELEASE);
}

// Reads and drops `length` bytes of a request body; false when the client stopped sending.
bool drain_body(Connection* c, int64_t length) {
  char scratch[4096];
  while (length > 0) {
    if (!wait_readable(c, idle_deadline())) return false;
    ssize_t n = recv(c->accepted.socket, scratch,
                     size_t(length) < sizeof(scratch) ? size_t(length) : sizeof(scratch), 0);
    if (n <= 0) return false;
    length -= n;
  }
  return true;
}

void serve_connection(Connection* c) {
  c->held = 0;
  while (!stopping(c->server)) {
    c->request = {};
    c->keep_alive = false;
    c->close_after = false;
    c->status = 0;
    c->response_length = -1;
    c->body_sent = 0;
    long head = csm_find_header_end(c->buffer, c->held);
    bool peer_closed = false;
    // The first byte of a head within the idle limit, the whole head within the head limit
    // from there: a client that sends a byte now and then is closed all the same.
    int64_t deadline = c->held > 0 ? now_ns() + int64_t(CSM_SERVER_HEAD_LIMIT_MS) * 1000000
                                   : idle_deadline();
    set_waiting(c, head == 0);
    while (head == 0 && c->held < sizeof(c->buffer) && !peer_closed) {
      if (!wait_readable(c, deadline, true)) {
        // A head begun and not finished in time: a status line says why, then the close.
        if (c->held > 0 && !stopping(c->server)) {
          c->close_after = true;
          send_error(c, 408, "Request Timeout", "%s", "");
        }
        set_waiting(c, false);
        return;
      }
      size_t before = c->held;
      while (c->held < sizeof(c->buffer)) {
        ssize_t n = recv(c->accepted.socket, c->buffer + c->held, sizeof(c->buffer) - c->held,
                         MSG_DONTWAIT);
        if (n == 0) peer_closed = true;
        if (n <= 0) break;
        c->held += size_t(n);
      }
      if (before == 0 && c->held > 0) {
        deadline = now_ns() + int64_t(CSM_SERVER_HEAD_LIMIT_MS) * 1000000;
        __atomic_store_n(&c->slot->head_begun, 1, __ATOMIC_RELEASE);
      }
      head = csm_find_header_end(c->buffer, c->held);
    }
    set_waiting(c, false);
    if (head == 0 && c->held >= sizeof(c->buffer)) {
      c->close_after = true;
      send_error(c, 413, "Request Too Large", "%s", "");
      return;
    }
    if (head <= 0) return;  // a control character, or the peer closed before a whole head

    size_t head_length = size_t(head);
    char saved[CSM_SERVER_HEAD_BYTES];
    csm_memcpy(saved, c->buffer, head_length);  // the head as received, for the error detail
    int verdict = csm_http_parse_head(c->buffer, head_length, &c->request);
    c->keep_alive = verdict == 0 ? csm_http_keep_alive(&c->request) : false;
    int64_t body = -1;
    bool framed = verdict != 0 || csm_http_body_length(&c->request, &body);
    bool coded = verdict == 0 && csm_http_header(&c->request, "Transfer-Encoding") != nullptr;
    bool rtsp = verdict == 0 && c->request.protocol == csm_protocol::kRtsp;

    // The announced body is read and dropped before the request goes on, so its bytes are
    // never taken for the next request; a body of unknown framing ends the connection.
    size_t rest = c->held - head_length;
    size_t in_buffer = body > 0 ? (size_t(body) < rest ? size_t(body) : rest) : 0;
    int64_t to_drain = body > 0 ? body - int64_t(in_buffer) : 0;
    if (!framed || coded) c->close_after = true;

    if (verdict == 400 || !framed) {
      c->close_after = true;
      send_error(c, 400, "Bad Request", "Cannot parse HTTP request: [%.*s]", int(head_length),
                 saved);
    } else if (!drain_body(c, to_drain)) {
      return;
    } else if (verdict == 505) {
      send_error(c, 505, "HTTP version not supported", "%s", "");
    } else if (!rtsp && !csm_http_host_allowed(&c->request, c->accepted.config->port)) {
      send_error(c, 403, "Forbidden", "%s",
                 "This server answers only requests for its own address.");
    } else {
      char *raw = nullptr, *decoded = nullptr, *query = nullptr;
      if (!csm_http_split_target(c->request.target, &raw, &decoded, &query))
        send_error(c, 400, "Bad Request", "%s", "The path leaves the served folders.");
      else
        relay(c, raw, decoded, query);
      csm_free(raw);
      csm_free(decoded);
      csm_free(query);
    }
    size_t consumed = head_length + in_buffer;
    csm_memmove(c->buffer, c->buffer + consumed, c->held - consumed);
    c->held -= consumed;
    if (c->close_after) return;
    if (!rtsp && !c->keep_alive && c->held == 0) return;
  }
}

void close_connection(int socket) {
  shutdown(socket, SHUT_WR);
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
  char scratch[512];
  while (recv(socket, scratch, sizeof(scratch), 0) > 0) {}
  close(socket);
}

// ---- the pool ----

void worker_main(void* argument);

// Starts a worker in a free slot; the caller holds the server lock.
bool start_worker(csm_server* s) {
  for (int i = 0; i < s->max_workers; ++i) {
    if (s->slots[i].state != 0) continue;
    s->slots[i].state = 1;
    ++s->workers;
    auto* start = static_cast<WorkerStart*>(csm_malloc(sizeof(WorkerStart)));
    if (start) *start = {s, i};
    if (start && csm_thread_start(worker_main, start, kWorkerStack, 1, &s->slots[i].thread) == 0)
      return true;
    csm_free(start);
    s->slots[i].state = 0;
    --s->workers;
    return false;
  }
  return false;
}

// One more worker when every worker is busy and the cap allows; the caller holds the lock.
void grow_locked(csm_server* s) {
  if (s->busy >= s->workers && s->workers < s->max_workers) start_worker(s);
}

void worker_main(void* argument) {
  WorkerStart start = *static_cast<WorkerStart*>(argument);
  csm_free(argument);
  csm_server* s = start.server;
  WorkerSlot* slot = &s->slots[start.slot];
  auto* c = static_cast<Connection*>(csm_calloc(1, sizeof(Connection)));
  if (c) {
    c->server = s;
    c->slot = slot;
    c->format_size = 512;
    c->format = static_cast<char*>(csm_malloc(c->format_size));
    if (!c->format || csm_queue_create(&c->relay, kRelaySlots, sizeof(RelayItem)) != 0) {
      csm_free(c->format);
      csm_free(c);
      c = nullptr;
    }
  }
  while (c) {
    Accepted accepted{};
    if (csm_queue_receive(s->accepted, &accepted, sizeof(accepted)) != 0) break;
    if (accepted.socket < 0) break;
    if (stopping(s)) {
      close(accepted.socket);
      break;
    }
    csm_mutex_lock(s->lock);
    ++s->busy;
    grow_locked(s);
    csm_mutex_unlock(s->lock);
    c->accepted = accepted;
    __atomic_store_n(&slot->evict, 0, __ATOMIC_RELEASE);
    serve_connection(c);
    __atomic_store_n(&slot->waiting_since, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&slot->head_begun, 0, __ATOMIC_RELEASE);
    close_connection(accepted.socket);
    csm_mutex_lock(s->lock);
    --s->busy;
    bool leave = s->workers - s->busy >= 3 && s->workers > CSM_SERVER_FIRST_WORKERS;
    if (leave) {
      --s->workers;
      s->slots[start.slot].state = 2;
    }
    csm_mutex_unlock(s->lock);
    if (leave) {
      csm_queue_free(c->relay);
      csm_free(c->format);
      csm_free(c);
      return;
    }
  }
  if (c) {
    csm_queue_free(c->relay);
    csm_free(c->format);
    csm_free(c);
  }
  csm_mutex_lock(s->lock);
  --s->workers;
  s->slots[start.slot].state = 2;
  csm_mutex_unlock(s->lock);
}

void join_finished(csm_server* s) {
  for (int i = 0; i < s->max_workers; ++i) {
    csm_mutex_lock(s->lock);
    bool finished = s->slots[i].state == 2;
    csm_mutex_unlock(s->lock);
    if (!finished) continue;
    csm_thread_join(s->slots[i].thread);
    csm_mutex_lock(s->lock);
    s->slots[i].state = 0;
    csm_mutex_unlock(s->lock);
  }
}

// A connection waits while every worker is busy: the pool grows here too, so a start that
// failed, or found every free slot still waiting to be joined, is tried again. When the pool
// is at its cap, the workers that have waited longest for a request head (idle kept
// connections, clients that send their heads slowly) let their connections go, one for each
// connection that waits, so that slow clients cannot starve new ones.
void grow_if_all_busy(csm_server* s) {
  join_finished(s);
  int waiting = csm_queue_length(s->accepted);
  csm_mutex_lock(s->lock);
  grow_locked(s);
  if (waiting > 0 && s->busy >= s->workers && s->workers >= s->max_workers) {
    // Those marked and not yet gone count against the waiting ones.
    for (int i = 0; i < s->max_workers; ++i) {
      const WorkerSlot& slot = s->slots[i];
      if (slot.state == 1 && __atomic_load_n(&slot.waiting_since, __ATOMIC_ACQUIRE) != 0 &&
          __atomic_load_n(&slot.evict, __ATOMIC_ACQUIRE))
        --waiting;
    }
    while (waiting-- > 0) {
      WorkerSlot* oldest = nullptr;
      int64_t oldest_since = 0;
      for (int i = 0; i < s->max_workers; ++i) {
        WorkerSlot& slot = s->slots[i];
        int64_t since = __atomic_load_n(&slot.waiting_since, __ATOMIC_ACQUIRE);
        if (slot.state != 1 || since == 0 || __atomic_load_n(&slot.evict, __ATOMIC_ACQUIRE))
          continue;
        if (!oldest || since < oldest_since) {
          oldest = &slot;
          oldest_since = since;
        }
      }
      if (!oldest) break;
      __atomic_store_n(&oldest->evict, 1, __ATOMIC_RELEASE);
    }
  }
  csm_mutex_unlock(s->lock);
}

void accept_main(void* argument) {
  auto* s = static_cast<csm_server*>(argument);
  csm_mutex_lock(s->lock);
  for (int i = 0; i < CSM_SERVER_FIRST_WORKERS; ++i) start_worker(s);
  csm_mutex_unlock(s->lock);
  pollfd polls[kMaxListeners];
  while (!stopping(s)) {
    join_finished(s);
    // Accepted connections still wait for a worker: take workers from slow clients.
    bool queued = csm_queue_length(s->accepted) > 0;
    if (queued) grow_if_all_busy(s);
    for (int i = 0; i < s->listener_count; ++i) polls[i] = {s->listeners[i].socket, POLLIN, 0};
    int ready = poll(polls, nfds_t(s->listener_count), queued ? kWaitSliceMs : 200);
    if (ready < 0) {
      if (errno != EINTR) csm_sleep_ms(1000);
      continue;
    }
    for (int i = 0; i < s->listener_count && ready > 0; ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      int socket = accept(s->listeners[i].socket, nullptr, nullptr);
      if (socket < 0) continue;
      Accepted item{socket, &s->listeners[i].config};
      // A full queue holds the accept thread back; the backlog holds the clients.
      while (csm_queue_try_send(s->accepted, &item, sizeof(item)) != 0 && !stopping(s)) {
        grow_if_all_busy(s);
        csm_sleep_ms(5);
      }
      if (stopping(s)) close(socket);
      grow_if_all_busy(s);
    }
  }
  // Stop: one empty item per worker until none is left.
  while (true) {
    csm_mutex_lock(s->lock);
    int left = s->workers;
    csm_mutex_unlock(s->lock);
    if (left == 0) break;
    Accepted empty{-1, nullptr};
    csm_queue_try_send(s->accepted, &empty, sizeof(empty));
    csm_sleep_ms(5);
  }
  join_finished(s);
  Accepted rest{};
  while (csm_queue_try_receive(s->accepted, &rest, sizeof(rest)) == 0)
    if (rest.socket >= 0) close(rest.socket);
  for (int i = 0; i < s->listener_count; ++i) close(s->listeners[i].socket);
  s->listener_count = 0;
  __atomic_store_n(&s->stop, 2, __ATOMIC_RELEASE);
}

}  // namespace

int csm_server_create(csm_server** out, void* engine) {
  if (!out) return 1;
  auto* s = static_cast<csm_server*>(csm_calloc(1, sizeof(csm_server)));
  if (!s) return 1;
  s->engine = engine;
  s->max_workers = CSM_SERVER_DEFAULT_MAX_WORKERS;
  *out = s;
  return 0;
}

int csm_server_set_max_workers(csm_server* s, int max_workers) {
  if (!s || s->started) return 1;
  s->max_workers = max_workers < CSM_SERVER_FIRST_WORKERS ? CSM_SERVER_FIRST_WORKERS : max_workers;
  return 0;
}

int csm_server_add_listener(csm_server* s, csm_listener_config* config) {
  if (!s || !config || !config->entry || s->started || config->secure) return 1;
  if (s->listener_count >= kMaxListeners) return 1;
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, always
  address.sin_port = htons(config->port);
  socklen_t size = sizeof(address);
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(socket, kListenBacklog) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(socket);
    return 1;
  }
  char* entry = csm_strdup(config->entry);
  if (!entry) {
    close(socket);
    return 1;
  }
  config->port = ntohs(address.sin_port);
  Listener& l = s->listeners[s->listener_count++];
  l.socket = socket;
  l.config = *config;
  l.config.entry = entry;
  return 0;
}

int csm_server_start(csm_server* s) {
  if (!s || s->started) return 1;
  s->slots = static_cast<WorkerSlot*>(csm_calloc(size_t(s->max_workers), sizeof(WorkerSlot)));
  if (!s->slots || csm_mutex_create(&s->lock) != 0 ||
      csm_queue_create(&s->accepted, CSM_SERVER_ACCEPT_SLOTS, sizeof(Accepted)) != 0) {
    csm_free(s->slots);
    s->slots = nullptr;
    csm_mutex_free(s->lock);
    s->lock = nullptr;
    return 1;
  }
  s->started = true;
  if (csm_thread_start(accept_main, s, kWorkerStack, 1, &s->accept_thread) != 0) {
    s->started = false;
    return 1;
  }
  return 0;
}

int csm_server_destroy(csm_server* s) {
  if (!s) return 1;
  if (s->started) {
    __atomic_store_n(&s->stop, 1, __ATOMIC_RELEASE);
    csm_thread_join(s->accept_thread);
    csm_queue_free(s->accepted);
    csm_mutex_free(s->lock);
    csm_free(s->slots);
  }
  for (int i = 0; i < s->listener_count; ++i) close(s->listeners[i].socket);
  for (int i = 0; i < kMaxListeners; ++i) csm_free(const_cast<char*>(s->listeners[i].config.entry));
  csm_free(s);
  return 0;
}

int csm_server_partial_heads(csm_server* s, int* count) {
  if (!s || !s->started || !count) return 1;
  csm_mutex_lock(s->lock);
  *count = 0;
  for (int i = 0; i < s->max_workers; ++i)
    if (s->slots[i].state == 1 && __atomic_load_n(&s->slots[i].head_begun, __ATOMIC_ACQUIRE))
      ++*count;
  csm_mutex_unlock(s->lock);
  return 0;
}

int csm_server_worker_counts(csm_server* s, int* workers, int* busy) {
  if (!s || !s->started) return 1;
  csm_mutex_lock(s->lock);
  if (workers) *workers = s->workers;
  if (busy) *busy = s->busy;
  csm_mutex_unlock(s->lock);
  return 0;
}
