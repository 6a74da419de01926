// The HTTP transport module: libcurl's multi-socket interface driven by a libuv loop on a
// thread of the module's own.

#include "csm/HttpTransport.h"

#include "csm/BodyDecoders.h"
#include "csm/Memory.h"
#include "csm/ProxyBridge.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include "common/Log.h"

#include <curl/curl.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>

namespace {

constexpr const char* kLog = "csm.http";
constexpr int kWorkEntries = 200;
constexpr long kMaxConnections = 50;
constexpr uint64_t kCurlTimerCap = 10000;
constexpr size_t kLoopStack = 512 * 1024;  // TLS handshakes run on this thread

struct Transport;
using WorkFn = void (*)(Transport*, intptr_t);
struct WorkEntry {
  WorkFn fn;
  intptr_t argument;
};

struct Transport {
  csm_module* module = nullptr;
  CURLM* multi = nullptr;
  csm_queue* work = nullptr;
  csm_mutex lock;
  csm_cond* changed = nullptr;
  int running = 0;  // transfers on the loop that have not ended
  std::atomic<int> paused_count{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> has_thread{false};
  csm_thread thread{};
  int follow_redirects = 0;
  int raw_transfer_coding = 0;
  int proxy_lookup = 1;
  csm_http_header_observer observer = nullptr;
  void* observer_user = nullptr;
  int proxy_cache = -1;
  uv_loop_t loop;
  uv_timer_t keepalive;
  uv_timer_t curl_timer;
  uv_async_t async;
  csm_mutex async_lock;  // guards waking the loop against closing its async handle
  bool async_open = false;
  // Loop-thread only:
  std::deque<WorkEntry> local;  // entries posted by the loop thread itself
  std::set<int> live;           // transfers added to the multi handle
};

struct Transfer {
  Transport* owner;
  int table;
  int message;
  int handle;
  CURL* easy;
  csm_callbacks callbacks;
  void* context;
  csm_http_head head;
  curl_slist* header_list;
  unsigned char* upload;
  size_t upload_length;
  size_t upload_position;
  std::atomic<int> paused;
  // An abort asked for on the loop thread, from inside a callback of this transfer: curl is
  // told to take no more of the body (it would read on, a fast server's whole body, before
  // the posted abort ran).
  bool abort_requested;
  bool headers_sent;
  bool timer_ready;
  bool done;
  csm_chunk_decoder* chunks;
  unsigned stall_seconds;
  uv_timer_t stall;
};

struct PollContext {
  uv_poll_t poll;
  curl_socket_t socket;
  Transport* owner;
};

Transfer* find_transfer(intptr_t handle) {
  return csm_handle_payload<Transfer>(static_cast<int>(handle), CSM_HANDLE_TRANSFER);
}

void send_event(Transport* t, int event, void* data) {
  if (t->module->event) t->module->event(t->module->name, event, data, t->module->event_user);
}

void set_running(Transport* t) {
  csm_mutex_lock(&t->lock);
  t->running = static_cast<int>(t->live.size());
  csm_cond_broadcast(t->changed);
  csm_mutex_unlock(&t->lock);
}

void free_pairs(csm_response* response) {
  int64_t length = response->content_length;
  int32_t status = response->status;
  csm_response_clear(response);
  response->content_length = length;
  response->status = status;
}

// ---- posting work to the loop thread ----

void wake(Transport* t) {
  csm_mutex_lock(&t->async_lock);
  if (t->async_open) uv_async_send(&t->async);
  csm_mutex_unlock(&t->async_lock);
}

void post(Transport* t, WorkFn fn, intptr_t argument) {
  WorkEntry entry{fn, argument};
  if (t->has_thread.load(std::memory_order_acquire) && csm_thread_is_current(t->thread)) {
    t->local.push_back(entry);
  } else {
    csm_queue_send(t->work, &entry, sizeof(entry));
  }
  wake(t);
}

void drain(uv_async_t* async) {
  auto* t = static_cast<Transport*>(async->data);
  for (;;) {
    WorkEntry entry;
    if (csm_queue_try_receive(t->work, &entry, sizeof(entry)) == 0) {
      entry.fn(t, entry.argument);
    } else if (!t->local.empty()) {
      entry = t->local.front();
      t->local.pop_front();
      entry.fn(t, entry.argument);
    } else {
      break;
    }
  }
}

// ---- ending transfers ----

void on_stall_closed(uv_handle_t* handle) {
  intptr_t number = reinterpret_cast<intptr_t>(handle->data);
  if (Transfer* x = find_transfer(number)) {
    x->~Transfer();
    csm_handle_free(static_cast<int>(number));
  }
}

void release_resources(Transfer* x) {
  if (x->easy) {
    if (x->owner->multi && x->owner->live.count(x->handle))
      curl_multi_remove_handle(x->owner->multi, x->easy);
    curl_easy_cleanup(x->easy);
    x->easy = nullptr;
  }
  curl_slist_free_all(x->header_list);
  x->header_list = nullptr;
  csm_free(x->upload);
  x->upload = nullptr;
  csm_chunk_decoder_free(x->chunks);
  x->chunks = nullptr;
  csm_response_clear(&x->head.response);
}

// Marks the transfer done, takes it off the loop and frees it once its timer has closed.
void retire(Transport* t, Transfer* x) {
  x->done = true;
  t->live.erase(x->handle);
  set_running(t);
  if (x->timer_ready) {
    uv_timer_stop(&x->stall);
    uv_close(reinterpret_cast<uv_handle_t*>(&x->stall), on_stall_closed);
  } else {
    int number = x->handle;
    x->~Transfer();
    csm_handle_free(number);
  }
}

void complete(Transfer* x, int result) {
  csm_module* module = x->owner->module;
  csm_message_remove_module(x->message, module);
  if (x->callbacks.complete) x->callbacks.complete(x->table, x->message, result, x->context);
}

// Abort (result 1) or a stalled body (result 4).
void end_transfer(Transport* t, Transfer* x, int result) {
  if (x->paused.exchange(0) == 1) t->paused_count.fetch_sub(1);
  release_resources(x);
  if (result == CSM_TIMED_OUT) {
    int code = 0;
    send_event(t, CSM_HTTP_EVENT_FAILED, &code);
  }
  complete(x, result);
  retire(t, x);
}

void dispatch_headers(Transfer* x, bool with_observer) {
  Transport* t = x->owner;
  if (with_observer && t->observer && !t->raw_transfer_coding) {
    csm_response* copy = nullptr;
    if (csm_response_create(&copy) == 0 && csm_response_copy(copy, &x->head.response) == 0) {
      csm_header_list list{copy->headers, copy->header_count};
      t->observer(&list, t->observer_user);
    }
    csm_response_free(copy);
  }
  if (x->callbacks.headers)
    x->callbacks.headers(x->table, x->message, &x->head.response, x->context);
  free_pairs(&x->head.response);
}

void finish_transfer(Transport* t, Transfer* x, CURLcode code) {
  int result = code == CURLE_OK                    ? CSM_DONE
               : code == CURLE_ABORTED_BY_CALLBACK ? CSM_ABORTED
               : code == CURLE_OPERATION_TIMEDOUT  ? CSM_TIMED_OUT
                                                   : CSM_FAILED;
  if (result == CSM_DONE && !x->headers_sent) {
    curl_off_t length = -1;
    curl_easy_getinfo(x->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!x->head.length_unknown) x->head.response.content_length = length;
    x->headers_sent = true;
    dispatch_headers(x, false);
  }
  long status = 0;
  curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &status);
  if (x->paused.exchange(0) == 1) t->paused_count.fetch_sub(1);
  complete(x, result);
  if (result == CSM_FAILED || result == CSM_TIMED_OUT) {
    int failure = static_cast<int>(code);
    SV_LOG(WRN, kLog, "transfer %d failed: %s", x->handle, curl_easy_strerror(code));
    send_event(t, CSM_HTTP_EVENT_FAILED, &failure);
  } else if (status < 200 || status > 399) {
    int value = static_cast<int>(status);
    send_event(t, CSM_HTTP_EVENT_HTTP_STATUS, &value);
  }
  release_resources(x);
  retire(t, x);
}

void collect(Transport* t) {
  if (!t->multi) return;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(t->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURLcode code = message->data.result;
    char* number = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &number);
    Transfer* x = find_transfer(reinterpret_cast<intptr_t>(number));
    if (x && !x->done) {
      finish_transfer(t, x, code);
    } else {
      curl_multi_remove_handle(t->multi, message->easy_handle);
    }
  }
}

void socket_action(Transport* t, curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(t->multi, socket, events, &running);
  collect(t);
}

// ---- libcurl and libuv glue ----

void on_poll(uv_poll_t* poll, int status, int events) {
  auto* context = static_cast<PollContext*>(poll->data);
  int flags = 0;
  if (status < 0) {
    flags = CURL_CSELECT_ERR;
  } else {
    if (events & UV_READABLE) flags |= CURL_CSELECT_IN;
    if (events & UV_WRITABLE) flags |= CURL_CSELECT_OUT;
  }
  socket_action(context->owner, context->socket, flags);
}

void on_poll_closed(uv_handle_t* handle) { delete static_cast<PollContext*>(handle->data); }

int on_socket(CURL*, curl_socket_t socket, int what, void* user, void* socket_user) {
  auto* t = static_cast<Transport*>(user);
  auto* context = static_cast<PollContext*>(socket_user);
  if (what == CURL_POLL_REMOVE) {
    if (context) {
      uv_poll_stop(&context->poll);
      uv_close(reinterpret_cast<uv_handle_t*>(&context->poll), on_poll_closed);
      curl_multi_assign(t->multi, socket, nullptr);
    }
    return 0;
  }
  if (!context) {
    context = new (std::nothrow) PollContext;
    if (!context) return -1;
    context->socket = socket;
    context->owner = t;
    if (uv_poll_init_socket(&t->loop, &context->poll, socket) != 0) {
      delete context;
      return -1;
    }
    context->poll.data = context;
    curl_multi_assign(t->multi, socket, context);
  }
  uv_poll_start(&context->poll, csm_http_poll_events(what), on_poll);
  return 0;
}

void on_curl_timer(uv_timer_t* timer) {
  socket_action(static_cast<Transport*>(timer->data), CURL_SOCKET_TIMEOUT, 0);
}

int on_timer_request(CURLM*, long wait_ms, void* user) {
  auto* t = static_cast<Transport*>(user);
  if (wait_ms >= 0)
    uv_timer_start(&t->curl_timer, on_curl_timer, std::min<uint64_t>(wait_ms, kCurlTimerCap), 0);
  return 0;
}

void on_keepalive(uv_timer_t*) {}

void on_stall(uv_timer_t* timer) {
  Transfer* x = find_transfer(reinterpret_cast<intptr_t>(timer->data));
  if (!x || x->done) return;
  SV_LOG(WRN, kLog, "transfer %d stalled for %u s", x->handle, x->stall_seconds);
  end_transfer(x->owner, x, CSM_TIMED_OUT);
}

void restart_stall(Transfer* x) {
  if (x->timer_ready)
    uv_timer_start(&x->stall, on_stall, static_cast<uint64_t>(x->stall_seconds) * 1000, 0);
}

// ---- per-transfer callbacks of libcurl ----

// The line without its line end and trailing blanks, cut at its first colon into the name and
// the trimmed value ("" without a colon). Null for an empty line; freed with csm_free.
char* split_line(const char* line, size_t length, const char** value) {
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' ||
                        line[length - 1] == '\r' || line[length - 1] == '\n'))
    --length;
  if (length == 0) return nullptr;
  char* text = csm_strndup(line, length);
  if (!text) return nullptr;
  *value = "";
  if (char* colon = std::strchr(text, ':')) {
    *colon = 0;
    *value = csm_str_trim(colon + 1);
  }
  return text;
}

// Decodes the body itself: raw transfer coding asked for, and the head names the chunked coding.
void start_chunk_decoder(Transfer* x) {
  static const csm_chunk_callbacks kChunkCallbacks = {
      [](csm_chunk_decoder* d, const char* ext, size_t n) {
        // "name=value" becomes a header pair, reported before the chunk's data.
        auto* owner = static_cast<Transfer*>(csm_chunk_decoder_get_user(d));
        char* pair = csm_strndup(ext, n);
        if (!pair) return 0;
        if (char* equals = std::strchr(pair, '=')) *equals = ':';
        const char* value = nullptr;
        if (char* name = split_line(pair, n, &value)) {
          csm_response_add_header(&owner->head.response, name, value);
          csm_free(name);
        }
        csm_free(pair);
        return 0;
      },
      [](csm_chunk_decoder* d) {
        auto* owner = static_cast<Transfer*>(csm_chunk_decoder_get_user(d));
        if (owner->head.response.header_count > 0) dispatch_headers(owner, false);
        return 0;
      },
      [](csm_chunk_decoder* d, const unsigned char* bytes, size_t n) {
        auto* owner = static_cast<Transfer*>(csm_chunk_decoder_get_user(d));
        if (owner->callbacks.data)
          owner->callbacks.data(owner->table, owner->message, bytes, n, 1, owner->context);
        return 0;
      },
      nullptr,
  };
  if (csm_chunk_decoder_create(&x->chunks, &kChunkCallbacks) == 0)
    csm_chunk_decoder_set_user(x->chunks, x);
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
  auto* x = static_cast<Transfer*>(user);
  size_t length = size * count;
  curl_off_t known = -1;
  curl_easy_getinfo(x->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &known);
  int kind = csm_http_head_line(&x->head, buffer, length, known);
  if (kind == CSM_HTTP_HEAD_CHUNKED && x->owner->raw_transfer_coding && !x->chunks)
    start_chunk_decoder(x);
  return length;
}

size_t on_body(char* bytes, size_t size, size_t count, void* user) {
  auto* x = static_cast<Transfer*>(user);
  size_t length = size * count;
  if (x->paused.load() || x->abort_requested) return CURL_WRITEFUNC_PAUSE;
  restart_stall(x);
  if (!x->headers_sent) {
    x->headers_sent = true;
    dispatch_headers(x, true);
  }
  if (x->chunks) {
    csm_chunk_decode(x->chunks, bytes, length);
    int error = csm_chunk_decoder_error(x->chunks);
    if (error != CSM_CHUNK_OK && error != CSM_CHUNK_FINISHED) {
      SV_LOG(WRN, kLog, "transfer %d: chunked body malformed (%d)", x->handle, error);
      return 0;  // libcurl ends the transfer with a write error
    }
    return length;
  }
  if (x->callbacks.data) x->callbacks.data(x->table, x->message, bytes, length, 1, x->context);
  return length;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* x = static_cast<Transfer*>(user);
  size_t n = std::min(size * count, x->upload_length - x->upload_position);
  csm_memcpy(buffer, x->upload + x->upload_position, n);
  x->upload_position += n;
  return n;
}

// ---- work entries (loop thread) ----

void start_entry(Transport* t, intptr_t number) {
  Transfer* x = find_transfer(number);
  if (!x || x->done) return;
  uv_timer_init(&t->loop, &x->stall);
  x->stall.data = reinterpret_cast<void*>(number);
  x->timer_ready = true;
  if (curl_multi_add_handle(t->multi, x->easy) != CURLM_OK) {
    release_resources(x);
    complete(x, CSM_FAILED);
    retire(t, x);
    return;
  }
  t->live.insert(x->handle);
  set_running(t);
  restart_stall(x);
  socket_action(t, CURL_SOCKET_TIMEOUT, 0);
}

void abort_entry(Transport* t, intptr_t number) {
  if (Transfer* x = find_transfer(number); x && !x->done) end_transfer(t, x, CSM_ABORTED);
}

void pause_entry(Transport* t, intptr_t number) {
  Transfer* x = find_transfer(number);
  if (!x || x->done) return;
  int expected = 0;
  if (x->paused.compare_exchange_strong(expected, 1)) {
    t->paused_count.fetch_add(1);
    if (x->timer_ready) uv_timer_stop(&x->stall);
  }
}

void resume_entry(Transport* t, intptr_t number) {
  Transfer* x = find_transfer(number);
  if (!x || x->done) return;
  int expected = 1;
  if (!x->paused.compare_exchange_strong(expected, 0)) return;
  curl_easy_pause(x->easy, CURLPAUSE_CONT);
  restart_stall(x);
  t->paused_count.fetch_sub(1);
  socket_action(t, CURL_SOCKET_TIMEOUT, 0);
}

void close_remaining(uv_handle_t* handle, void*) {
  if (uv_is_closing(handle)) return;
  if (handle->type == UV_POLL) {
    uv_poll_stop(reinterpret_cast<uv_poll_t*>(handle));
    uv_close(handle, on_poll_closed);
  } else {
    uv_close(handle, nullptr);
  }
}

void stop_entry(Transport* t, intptr_t) {
  std::set<int> live = t->live;
  for (int number : live) abort_entry(t, number);
  curl_multi_cleanup(t->multi);
  t->multi = nullptr;
  csm_mutex_lock(&t->async_lock);
  t->async_open = false;
  csm_mutex_unlock(&t->async_lock);
  uv_walk(&t->loop, close_remaining, nullptr);
}

// A transfer that never reached the loop ends as aborted.
void discard_unstarted(Transport* t, intptr_t number) {
  Transfer* x = find_transfer(number);
  if (!x || x->done) return;
  release_resources(x);
  complete(x, CSM_ABORTED);
  retire(t, x);
}

void drain_after_stop(Transport* t) {
  WorkEntry entry;
  while (csm_queue_try_receive(t->work, &entry, sizeof(entry)) == 0)
    if (entry.fn == start_entry) discard_unstarted(t, entry.argument);
  while (!t->local.empty()) {
    entry = t->local.front();
    t->local.pop_front();
    if (entry.fn == start_entry) discard_unstarted(t, entry.argument);
  }
}

void loop_main(void* argument) {
  auto* t = static_cast<Transport*>(argument);
  send_event(t, CSM_HTTP_EVENT_STARTED, nullptr);
  uv_run(&t->loop, UV_RUN_DEFAULT);
  drain_after_stop(t);
  if (uv_loop_close(&t->loop) != 0) {
    uv_walk(&t->loop, close_remaining, nullptr);
    uv_run(&t->loop, UV_RUN_DEFAULT);
    uv_loop_close(&t->loop);
  }
}

// ---- module operations ----

Transport* state_of(csm_module* module) { return static_cast<Transport*>(module->state); }

int transport_init(csm_module* module) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_ALL); });
  auto* t = new (std::nothrow) Transport;
  if (!t) return 1;
  t->module = module;
  csm_mutex_init(&t->lock);
  csm_mutex_init(&t->async_lock);
  if (csm_cond_create(&t->changed) != 0 ||
      csm_queue_create(&t->work, kWorkEntries, sizeof(WorkEntry)) != 0 ||
      !(t->multi = curl_multi_init())) {
    if (t->changed) csm_cond_free(t->changed);
    if (t->work) csm_queue_free(t->work);
    csm_mutex_destroy(&t->lock);
    delete t;
    return 1;
  }
  curl_multi_setopt(t->multi, CURLMOPT_MAXCONNECTS, kMaxConnections);
  curl_multi_setopt(t->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
  csm_proxy_cache_open(&t->proxy_cache);
  module->state = t;
  return 0;
}

void free_state(Transport* t) {
  drain_after_stop(t);
  if (t->multi) curl_multi_cleanup(t->multi);
  csm_proxy_cache_close(t->proxy_cache);
  csm_queue_free(t->work);
  csm_cond_free(t->changed);
  csm_mutex_destroy(&t->lock);
  csm_mutex_destroy(&t->async_lock);
  delete t;
}

int transport_destroy(csm_module* module, csm_sem* done) {
  Transport* t = state_of(module);
  if (t) {
    t->stopping.store(true);
    csm_mutex_lock(&t->lock);
    while (t->running > 0) csm_cond_wait(t->changed, &t->lock);
    csm_mutex_unlock(&t->lock);
    if (t->has_thread.load()) {
      post(t, stop_entry, 0);
      csm_thread_join(t->thread);
    }
    free_state(t);
    module->state = nullptr;
  }
  csm_sem_post(done);
  return 0;
}

int transport_set_option(csm_module* module, int option, va_list args) {
  Transport* t = state_of(module);
  if (!t) return 1;
  switch (option) {
    case CSM_HTTP_FOLLOW_REDIRECTS: t->follow_redirects = va_arg(args, int); return 0;
    case CSM_HTTP_RAW_TRANSFER_CODING: t->raw_transfer_coding = va_arg(args, int); return 0;
    case CSM_HTTP_PROXY_LOOKUP: t->proxy_lookup = va_arg(args, int); return 0;
    case CSM_HTTP_HEADER_OBSERVER: t->observer = va_arg(args, csm_http_header_observer); return 0;
    case CSM_HTTP_HEADER_OBSERVER_USER: t->observer_user = va_arg(args, void*); return 0;
    default: return 1;
  }
}

int transport_get_option(csm_module*, int, va_list) { return 1; }

int transport_start(csm_module* module) {
  Transport* t = state_of(module);
  if (!t || t->has_thread.load()) return 1;
  uv_loop_init(&t->loop);
  uv_timer_init(&t->loop, &t->keepalive);
  uv_timer_start(&t->keepalive, on_keepalive, 1000, 1000);
  uv_timer_init(&t->loop, &t->curl_timer);
  t->curl_timer.data = t;
  uv_async_init(&t->loop, &t->async, drain);
  t->async.data = t;
  csm_mutex_lock(&t->async_lock);
  t->async_open = true;
  csm_mutex_unlock(&t->async_lock);
  curl_multi_setopt(t->multi, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(t->multi, CURLMOPT_SOCKETDATA, t);
  curl_multi_setopt(t->multi, CURLMOPT_TIMERFUNCTION, on_timer_request);
  curl_multi_setopt(t->multi, CURLMOPT_TIMERDATA, t);
  if (csm_thread_start(loop_main, t, kLoopStack, 1, &t->thread) != 0) {
    csm_mutex_lock(&t->async_lock);
    t->async_open = false;
    csm_mutex_unlock(&t->async_lock);
    uv_walk(&t->loop, close_remaining, nullptr);
    uv_run(&t->loop, UV_RUN_DEFAULT);
    uv_loop_close(&t->loop);
    return 1;
  }
  t->has_thread.store(true, std::memory_order_release);
  // Entries posted before the thread existed wait in the queue.
  wake(t);
  return 0;
}

bool build_easy(Transport* t, Transfer* x, const csm_request* request) {
  CURL* e = x->easy;
  char* url = request->url ? csm_url_text(request->url) : csm_strdup("");
  if (!url) return false;
  curl_easy_setopt(e, CURLOPT_URL, url);
  // The resolver alone decides: no answer (or no lookup) is a direct connection, whatever
  // libcurl would read from the environment.
  char* proxy = nullptr;
  if (t->proxy_lookup && csm_proxy_for_url(t->proxy_cache, url, &proxy) != 0) {
    csm_free(proxy);
    proxy = nullptr;
  }
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy : "");
  csm_free(proxy);
  csm_free(url);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, x);
  curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<intptr_t>(x->handle)));
  curl_easy_setopt(e, CURLOPT_HEADEROPT, CURLHEADER_UNIFIED);
  // URLs come from remote playlists and redirects: nothing but the web's own schemes.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  long body_length = request->body_length > 0 ? request->body_length : 0;
  auto post_body = [&] {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, body_length);
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS,
                     request->body ? static_cast<const char*>(request->body) : "");
  };
  switch (request->method) {
    case CSM_METHOD_POST: post_body(); break;
    case CSM_METHOD_HEAD:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      break;
    case CSM_METHOD_PUT:
      if (body_length > 0) {
        if (!(x->upload = static_cast<unsigned char*>(csm_malloc(body_length)))) return false;
        csm_memcpy(x->upload, request->body, body_length);
      }
      x->upload_length = body_length;
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, on_upload);
      curl_easy_setopt(e, CURLOPT_READDATA, x);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_length));
      break;
    case CSM_METHOD_DELETE:
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (body_length > 0) post_body();
      break;
    default: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
  }
  long connect_ms = 0;
  csm_http_timeouts(request->timeout_ms, &connect_ms, &x->stall_seconds);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t->follow_redirects ? 1L : 0L);
  x->head.follow_redirects = t->follow_redirects != 0;
  if (t->follow_redirects) curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  if (t->raw_transfer_coding) curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  char range[48];
  if (csm_http_range_text(request->range, range, sizeof(range)))
    curl_easy_setopt(e, CURLOPT_RANGE, range);
  int count = std::min<int>(request->header_count, CSM_MAX_HEADERS);
  for (int i = 0; i < count; ++i) {
    const csm_header_ref& h = request->headers[i];
    if (!h.name) continue;
    const char* value = h.value ? h.value : "";
    if (csm_strcasecmp(h.name, csm_http_names::kAcceptEncoding) == 0) {
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, value);
      continue;
    }
    size_t size = std::strlen(h.name) + std::strlen(value) + 3;
    auto* line = static_cast<char*>(csm_malloc(size));
    if (!line) return false;
    std::snprintf(line, size, "%s: %s", h.name, value);
    curl_slist* grown = curl_slist_append(x->header_list, line);
    csm_free(line);
    if (!grown) return false;
    x->header_list = grown;
  }
  if (x->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, x->header_list);
  return true;
}

int transport_send(csm_module* module, int message, const csm_request* request,
                   const csm_callbacks* callbacks, void* context) {
  Transport* t = state_of(module);
  if (!t || t->stopping.load() || !request) return 1;
  int number = CSM_NO_HANDLE;
  void* payload = nullptr;
  if (csm_handle_alloc(CSM_HANDLE_TRANSFER, sizeof(Transfer), &number, &payload) != 0) return 1;
  auto* x = new (payload) Transfer();
  x->owner = t;
  x->table = module->table;
  x->message = message;
  x->handle = number;
  if (callbacks) x->callbacks = *callbacks;
  x->context = context;
  x->easy = curl_easy_init();
  if (!x->easy || !build_easy(t, x, request)) {
    release_resources(x);
    x->~Transfer();
    csm_handle_free(number);
    return 1;
  }
  // Only a whole transfer is published: once the message names it, a cancel on another
  // thread may end and free it at once.
  if (int failed = csm_message_set_context(
          message, module, reinterpret_cast<void*>(static_cast<intptr_t>(number)))) {
    release_resources(x);
    x->~Transfer();
    csm_handle_free(number);
    return failed;
  }
  post(t, start_entry, number);
  return 0;
}

int transport_cancel(csm_module* module, int message, int mode) {
  Transport* t = state_of(module);
  if (!t) return 1;
  void* context = nullptr;
  if (int failed = csm_message_get_context(message, module, &context)) return failed;
  WorkFn fn = mode == CSM_CANCEL_PAUSE    ? pause_entry
              : mode == CSM_CANCEL_RESUME ? resume_entry
                                          : abort_entry;
  // On the loop thread the transfer cannot be retired meanwhile: it stops taking its body at
  // once, and the posted abort ends it.
  if (fn == abort_entry && t->has_thread.load(std::memory_order_acquire) &&
      csm_thread_is_current(t->thread))
    if (Transfer* x = find_transfer(reinterpret_cast<intptr_t>(context))) x->abort_requested = true;
  post(t, fn, reinterpret_cast<intptr_t>(context));
  return 0;
}

const csm_module_ops kOps = {transport_init,       transport_destroy, transport_set_option,
                             transport_get_option, transport_send,    transport_cancel,
                             transport_start};

}  // namespace

const csm_module_ops* csm_http_transport_ops() { return &kOps; }

int csm_http_poll_events(int what) {
  // Both directions at once (CURL_POLL_INOUT) poll both.
  int events = 0;
  if (what & CURL_POLL_IN) events |= UV_READABLE;
  if (what & CURL_POLL_OUT) events |= UV_WRITABLE;
  return events;
}

void csm_http_timeouts(int32_t timeout_ms, long* connect_ms, unsigned* stall_seconds) {
  long connect = 60000;
  unsigned stall = 60;
  if (timeout_ms >= 1000) {
    connect = timeout_ms;
    stall = static_cast<unsigned>(timeout_ms / 1000);
  } else if (timeout_ms > 0) {
    connect = 1000;
    stall = 1;
  }
  if (connect_ms) *connect_ms = connect;
  if (stall_seconds) *stall_seconds = stall;
}

bool csm_http_range_text(const uint64_t* range, char* text, size_t size) {
  if (!range || range[0] == 0 || range[1] == 0 || !text) return false;
  std::snprintf(text, size, "%" PRIu64 "-%" PRIu64, range[0], range[1]);
  return true;
}

namespace {

// The status code of a status line: the digits after the first blanks, at most three.
int status_code(const char* line, size_t length) {
  const char* end = line + length;
  const char* p = static_cast<const char*>(std::memchr(line, ' ', length));
  if (!p) return 0;
  while (p < end && *p == ' ') ++p;
  int status = 0;
  for (int digits = 0; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 3) return 0;
    status = status * 10 + (*p - '0');
  }
  return status;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Decimal digits at p, at least one, into a 64-bit value that must not overflow.
bool read_decimal(const char*& p, uint64_t* value) {
  const char* start = p;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return p != start;
}

// "bytes first-last/...": the length of the range, when it fits a signed 64-bit length.
bool range_length(const char* value, int64_t* length) {
  if (std::strncmp(value, "bytes", 5) != 0) return false;
  const char* p = value + 5;
  while (is_blank(*p)) ++p;
  uint64_t first = 0, last = 0;
  if (!read_decimal(p, &first) || *p++ != '-') return false;
  while (is_blank(*p)) ++p;
  if (!read_decimal(p, &last) || last < first || last - first >= uint64_t(INT64_MAX)) return false;
  *length = static_cast<int64_t>(last - first + 1);
  return true;
}

}  // namespace

int csm_http_head_line(csm_http_head* head, const char* line, size_t length, int64_t known_length) {
  csm_response* response = &head->response;
  if (length >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
    csm_response_clear(response);
    head->length_unknown = false;
    response->status = status_code(line, length);
    return CSM_HTTP_HEAD_STATUS;
  }
  if (head->follow_redirects && response->status >= 300 && response->status <= 399)
    return CSM_HTTP_HEAD_PASSED;
  if (response->content_length <= 0 && !head->length_unknown)
    response->content_length = known_length;
  if (response->header_count >= CSM_MAX_HEADERS) return CSM_HTTP_HEAD_PASSED;
  const char* value = nullptr;
  char* name = split_line(line, length, &value);
  if (!name) return CSM_HTTP_HEAD_PASSED;
  namespace names = csm_http_names;
  int kind = CSM_HTTP_HEAD_STORED;
  if (csm_strcasecmp(name, names::kContentType) == 0 && csm_strcasestr(value, names::kMultipart)) {
    head->length_unknown = true;
    response->content_length = -1;
    while (csm_response_remove_header(response, names::kContentLength) == 0) {}
  } else if (csm_strcasecmp(name, names::kContentRange) == 0 && response->content_length == -1) {
    range_length(value, &response->content_length);
  } else if (csm_strcasecmp(name, names::kContentLength) == 0 && head->length_unknown) {
    kind = CSM_HTTP_HEAD_PASSED;
  } else if (csm_strcasecmp(name, names::kTransferEncoding) == 0 &&
             csm_strcasecmp(value, "chunked") == 0) {
    kind = CSM_HTTP_HEAD_CHUNKED;
  }
  if (kind != CSM_HTTP_HEAD_PASSED) csm_response_add_header(response, name, value);
  csm_free(name);
  return kind;
}
