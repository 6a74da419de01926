// The shared segment fetch: upstream callbacks only queue work; one worker thread handles
// headers, data and completions in the order the upstream delivered them.

#include "csm/SegmentFetch.h"

#include "csm/ByteRange.h"

#include "csm/Buffers.h"
#include "csm/Cipher.h"
#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <sys/random.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

const char* const CSM_CROSSDOMAIN_POLICY =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<cross-domain-policy>\n"
    "\t<allow-access-from domain=\"localhost\" />\n"
    "\t<allow-access-from domain=\"127.0.0.1\" />\n"
    "\t<site-control permitted-cross-domain-policies=\"master-only\"/>\n"
    "</cross-domain-policy>";

namespace {

constexpr int64_t kOpen = INT64_MAX;

struct Client {
  int table;
  int message;
  csm_callbacks callbacks;
  void* context;
  int64_t first = 0, last = kOpen;
  bool has_first = false, has_last = false;
  int64_t suffix = -1;  // "bytes=-n": resolved once the total is known
  int64_t delivered = 0;
  bool headers_sent = false;
  int64_t wanted() const { return has_last ? last - first + 1 : kOpen; }
};

struct Entry {
  uint8_t digest[CSM_SHA1_SIZE];
  std::vector<Client*> clients;
  int64_t up_first = 0, up_last = kOpen;
  bool has_up_range = false;
  int64_t total = -1;
  int64_t position = 0;
  int message = 0;
  csm_response saved{};
  bool has_saved = false;
  csm_cipher* cipher = nullptr;
  bool padding = false;
  int slot = 4;
  bool closing = false, completed = false, failed = false;
  int64_t join_position = -1;
  int join_count = 0;
};

enum ItemCode { kStart, kHeaders, kData, kComplete, kKey, kPolicy };

struct Item {
  int code;
  Entry* entry;
  csm_response* response;
  void* buffer;
  size_t length;
  int result;
  // Key and policy requests.
  int table, message, slot;
  csm_callbacks callbacks;
  void* context;
};

struct Deferred {
  Item item;
  csm_clock deadline;
};

struct State {
  csm_module* module = nullptr;
  char* next = nullptr;
  bool encrypt = false;
  uint8_t key[16] = {};
  csm_url* key_url = nullptr;
  csm_mutex* entry_lock = nullptr;
  csm_mutex* completion_lock = nullptr;
  csm_mutex* queue_lock = nullptr;
  csm_cond* queue_wake = nullptr;
  std::deque<Item> queue;
  std::vector<Deferred> deferred;
  std::vector<Entry*> entries;
  bool key_served[2] = {};
  bool apple = false;
  bool running = false, stop = false;
  csm_thread thread{};
};

State* state_of(csm_module* m) { return static_cast<State*>(m->state); }

void post(State* s, const Item& item) {
  csm_mutex_lock(s->queue_lock);
  s->queue.push_back(item);
  csm_cond_signal(s->queue_wake);
  csm_mutex_unlock(s->queue_lock);
}

// ---- upstream callbacks (the next module's thread): they only queue ----

struct UpstreamContext {
  State* state;
  Entry* entry;
};

int up_headers(int, int, const csm_response* response, void* context) {
  auto* c = static_cast<UpstreamContext*>(context);
  csm_response* copy = nullptr;
  if (csm_response_create(&copy) != 0) return 1;
  csm_response_copy(copy, response);
  Item item{};
  item.code = kHeaders;
  item.entry = c->entry;
  item.response = copy;
  post(c->state, item);
  return 0;
}

int up_data(int, int, const void* bytes, size_t length, int flag, void* context) {
  auto* c = static_cast<UpstreamContext*>(context);
  void* buffer = nullptr;
  if (flag == 1 || csm_buffer_ref(const_cast<void*>(bytes)) != 0) {
    buffer = csm_buffer_alloc(length + 16);  // room for the final block when encrypting
    if (!buffer) return 1;
    std::memcpy(buffer, bytes, length);
  } else {
    buffer = const_cast<void*>(bytes);
  }
  Item item{};
  item.code = kData;
  item.entry = c->entry;
  item.buffer = buffer;
  item.length = length;
  post(c->state, item);
  return 0;
}

int up_complete(int, int, int result, void* context) {
  auto* c = static_cast<UpstreamContext*>(context);
  csm_mutex_lock(c->state->entry_lock);
  c->entry->completed = true;
  csm_mutex_unlock(c->state->entry_lock);
  Item item{};
  item.code = kComplete;
  item.entry = c->entry;
  item.result = result;
  post(c->state, item);
  delete c;
  return 0;
}

const csm_callbacks kUpstream = {up_headers, up_data, up_complete};

// ---- the worker ----

void set_or_add(csm_response* r, const char* name, const char* value) {
  const char* existing = nullptr;
  if (csm_response_find_header(r, name, &existing) == 0) {
    csm_response_set_header(r, name, value);
  } else {
    csm_response_add_header(r, name, value);
  }
}

void complete_client(State* s, Client* c, int result) {
  csm_message_remove_module(c->message, s->module);
  c->callbacks.complete(c->table, c->message, result, c->context);
  delete c;
}

void send_client_headers(Entry* e, Client* c) {
  csm_response r{};
  if (e->has_saved) csm_response_copy(&r, &e->saved);
  char text[96], length[32];
  if (c->suffix >= 0 && e->total >= 0) {
    c->first = c->suffix >= e->total ? 0 : e->total - c->suffix;
    c->last = e->total - 1;
    c->has_first = c->has_last = true;
  }
  if (c->has_first && c->has_last) {
    if (e->total >= 0 && c->last >= e->total) c->last = e->total - 1;
    r.status = 206;
    std::snprintf(text, sizeof text, "bytes %" PRId64 "-%" PRId64 "/%s", c->first, c->last,
                  e->total >= 0 && !e->has_up_range ? std::to_string(e->total).c_str() : "*");
    std::snprintf(length, sizeof length, "%" PRId64, c->wanted());
    set_or_add(&r, "Content-Range", text);
    set_or_add(&r, "Content-Length", length);
    r.content_length = c->wanted();
  } else if (c->has_first && e->total >= 0) {
    int64_t rest = e->total - c->first;
    r.status = 206;
    std::snprintf(text, sizeof text, "bytes %" PRId64 "-%" PRId64 "/%" PRId64, c->first,
                  e->total - 1, e->total);
    std::snprintf(length, sizeof length, "%" PRId64, rest);
    set_or_add(&r, "Content-Range", text);
    set_or_add(&r, "Content-Length", length);
    r.content_length = rest;
  } else {
    r.status = 200;
    csm_response_remove_header(&r, "Content-Range");
    set_or_add(&r, "Accept-Ranges", "bytes");
  }
  c->callbacks.headers(c->table, c->message, &r, c->context);
  csm_response_clear(&r);
  c->headers_sent = true;
}

void close_entry(State* s, Entry* e) {
  if (!e->closing && !e->completed) csm_module_cancel(s->module->table, e->message, s->next, 0);
  e->closing = true;
}

// Hands a chunk covering upstream offsets [P, P + n) to every client by its range.
void distribute(State* s, Entry* e, uint8_t* bytes, size_t n, void* whole) {
  // Client ranges are offsets of the resource itself, as the upstream position is (it starts
  // at the upstream first byte of a segment stored as a byte range).
  const int64_t p = e->position;
  if (e->failed) {
    for (Client* c : e->clients) c->callbacks.data(c->table, c->message, bytes, n, 1, c->context);
    e->position += int64_t(n);
    return;
  }
  for (size_t i = 0; i < e->clients.size();) {
    Client* c = e->clients[i];
    if (!c->headers_sent) send_client_headers(e, c);
    if (p + int64_t(n) <= c->first || c->delivered >= c->wanted()) {
      ++i;
      continue;
    }
    int64_t from = std::max<int64_t>(c->first - p, 0);
    int64_t to = c->has_last ? std::min<int64_t>(c->last + 1 - p, int64_t(n)) : int64_t(n);
    if (to > from) {
      bool all = from == 0 && to == int64_t(n) && whole != nullptr;
      c->callbacks.data(c->table, c->message, all ? whole : bytes + from, size_t(to - from),
                        all ? 0 : 1, c->context);
      c->delivered += to - from;
    }
    if (c->delivered >= c->wanted()) {
      if (e->clients.size() > 1) {
        e->clients.erase(e->clients.begin() + long(i));
        complete_client(s, c, CSM_DONE);
        continue;
      }
      close_entry(s, e);
    }
    ++i;
  }
  if (e->clients.empty()) close_entry(s, e);
  e->position += int64_t(n);
}

// The entry's flags are shared with the senders and cancels of other threads: read and
// written under the entry lock.
void on_headers(State* s, Entry* e, csm_response* response) {
  csm_mutex_lock(s->entry_lock);
  if (!e->closing) {
    e->failed = response->status < 200 || response->status > 299;
    if (e->cipher && !e->failed && response->content_length > 0) {
      int64_t length = response->content_length;
      if (e->padding) length = length - length % 16 + 16;
      response->content_length = length;
      char text[32];
      std::snprintf(text, sizeof text, "%" PRId64, length);
      set_or_add(response, "Content-Length", text);
    }
    if (e->failed) {
      for (Client* c : e->clients) {
        c->callbacks.headers(c->table, c->message, response, c->context);
        c->headers_sent = true;
      }
    } else {
      csm_response_copy(&e->saved, response);
      e->has_saved = true;
      // The total: the resource's length (from Content-Range) or the body's. A segment
      // stored as a byte range ends where its (possibly padded) body ends: client ranges are
      // offsets of the stored resource, as its playlist's byte ranges are.
      const char* range = nullptr;
      long long first = 0, last = 0, total = -1;
      if (e->has_up_range) {
        e->total = response->content_length >= 0 ? e->up_first + response->content_length : -1;
      } else if (csm_response_find_header(response, "Content-Range", &range) == 0 && range &&
                 std::sscanf(range, "bytes %lld-%lld/%lld", &first, &last, &total) == 3 &&
                 total >= 0) {
        e->total = total;
      } else {
        e->total = response->content_length;
      }
    }
  }
  csm_mutex_unlock(s->entry_lock);
  csm_response_free(response);
}

bool entry_closing(State* s, Entry* e) {
  csm_mutex_lock(s->entry_lock);
  bool closing = e->closing;
  csm_mutex_unlock(s->entry_lock);
  return closing;
}

void on_data(State* s, Entry* e, void* buffer, size_t length) {
  if (!entry_closing(s, e)) {
    size_t n = length;
    if (e->cipher) {
      size_t capacity = 0;
      csm_buffer_capacity(buffer, &capacity);
      size_t need = 0;
      csm_cipher_output_size(e->cipher, false, length, &need);
      if (need > capacity) {
        // A shared buffer without room for held bytes: encrypt into a copy.
        void* grown = csm_buffer_alloc(need + 16);
        if (grown) {
          std::memcpy(grown, buffer, length);
          csm_buffer_unref(buffer);
          buffer = grown;
          capacity = need + 16;
        }
      }
      n = capacity;
      if (csm_cipher_update(e->cipher, static_cast<uint8_t*>(buffer), length, &n) != 0) n = 0;
    }
    csm_mutex_lock(s->entry_lock);
    if (n > 0 && !e->closing) distribute(s, e, static_cast<uint8_t*>(buffer), n, buffer);
    csm_mutex_unlock(s->entry_lock);
  }
  csm_buffer_unref(buffer);
}

// A completion that should wait for the player's key request.
bool waits_for_key(State* s, Entry* e, int result) {
  csm_mutex_lock(s->entry_lock);
  bool waits = s->apple && e->cipher && !e->closing && !e->failed && result == 0 && e->slot < 2 &&
               !s->key_served[e->slot];
  csm_mutex_unlock(s->entry_lock);
  return waits;
}

void on_complete(State* s, Entry* e, int result) {
  csm_mutex_lock(s->completion_lock);
  csm_mutex_lock(s->entry_lock);
  if (e->cipher && e->padding && result == 0 && !e->failed && !e->closing) {
    uint8_t last[16];
    size_t length = sizeof last;
    if (csm_cipher_final(e->cipher, last, &length) == 0 && length > 0) {
      distribute(s, e, last, length, nullptr);
    }
  }
  if (e->cipher) csm_cipher_destroy(e->cipher);
  e->cipher = nullptr;
  // A client that has every byte it asked for completes with 0, also when the upstream was
  // stopped early because nobody wanted more.
  for (Client* c : e->clients) {
    bool served = c->headers_sent && c->wanted() != kOpen && c->delivered >= c->wanted();
    complete_client(s, c, served ? CSM_DONE : result);
  }
  e->clients.clear();
  s->entries.erase(std::remove(s->entries.begin(), s->entries.end(), e), s->entries.end());
  csm_mutex_unlock(s->entry_lock);
  csm_mutex_unlock(s->completion_lock);
  csm_message_remove_module(e->message, s->module);
  csm_message_destroy(e->message);
  csm_response_clear(&e->saved);
  delete e;
}

void serve_key(State* s, const Item& item) {
  csm_message_remove_module(item.message, s->module);
  csm_response r{};
  if (s->encrypt) {
    r.status = 200;
    r.content_length = 16;
    csm_response_add_header(&r, "Content-Length", "16");
    csm_response_add_header(&r, "Content-Type", "application/octet-stream");
    item.callbacks.headers(item.table, item.message, &r, item.context);
    void* key = csm_buffer_alloc(16);
    if (key) {
      std::memcpy(key, s->key, 16);
      item.callbacks.data(item.table, item.message, key, 16, 0, item.context);
      csm_buffer_unref(key);
    }
  } else {
    r.status = 404;
    r.content_length = 0;
    csm_response_add_header(&r, "Content-Length", "0");
    item.callbacks.headers(item.table, item.message, &r, item.context);
  }
  csm_response_clear(&r);
  item.callbacks.complete(item.table, item.message, CSM_DONE, item.context);
  if (item.slot == 0 || item.slot == 1) s->key_served[item.slot] = true;
}

void serve_policy(State* s, const Item& item) {
  csm_message_remove_module(item.message, s->module);
  size_t n = std::strlen(CSM_CROSSDOMAIN_POLICY);
  csm_response r{};
  r.status = 200;
  r.content_length = int64_t(n);
  csm_response_add_header(&r, "Content-Type", "text/x-cross-domain-policy");
  item.callbacks.headers(item.table, item.message, &r, item.context);
  csm_response_clear(&r);
  item.callbacks.data(item.table, item.message, CSM_CROSSDOMAIN_POLICY, n, 1, item.context);
  item.callbacks.complete(item.table, item.message, CSM_DONE, item.context);
}

bool due(const csm_clock& deadline) {
  csm_clock now{}, diff{};
  csm_clock_now(&now);
  return csm_clock_diff(&now, &deadline, &diff) == 0;
}

void worker(void* argument) {
  auto* m = static_cast<csm_module*>(argument);
  State* s = state_of(m);
  for (;;) {
    csm_mutex_lock(s->queue_lock);
    while (s->queue.empty() && !s->stop) {
      if (s->deferred.empty()) {
        csm_cond_wait(s->queue_wake, s->queue_lock);
      } else {
        csm_clock soon = csm_clock_after_ms(5);
        csm_cond_timed_wait(s->queue_wake, s->queue_lock, &soon);
        break;
      }
    }
    if (s->stop && s->queue.empty()) {
      csm_mutex_unlock(s->queue_lock);
      break;
    }
    bool have = !s->queue.empty();
    Item item{};
    if (have) {
      item = s->queue.front();
      s->queue.pop_front();
    }
    csm_mutex_unlock(s->queue_lock);
    // Deferred completions whose key came or whose deadline passed go now, in order.
    for (size_t i = 0; i < s->deferred.size();) {
      Deferred d = s->deferred[i];
      if (!waits_for_key(s, d.item.entry, d.item.result) || due(d.deadline)) {
        s->deferred.erase(s->deferred.begin() + long(i));
        on_complete(s, d.item.entry, d.item.result);
      } else {
        ++i;
      }
    }
    if (!have) continue;
    switch (item.code) {
      case kStart:
        if (m->event) m->event(m->name, 1, nullptr, m->event_user);
        break;
      case kHeaders: on_headers(s, item.entry, item.response); break;
      case kData: on_data(s, item.entry, item.buffer, item.length); break;
      case kComplete:
        if (waits_for_key(s, item.entry, item.result)) {
          s->deferred.push_back({item, csm_clock_after_ms(CSM_SEGMENT_KEY_WAIT_MS)});
        } else {
          on_complete(s, item.entry, item.result);
        }
        break;
      case kKey: serve_key(s, item); break;
      case kPolicy: serve_policy(s, item); break;
      default: break;
    }
  }
  for (Deferred& d : s->deferred) on_complete(s, d.item.entry, d.item.result);
  s->deferred.clear();
}

// ---- operations ----

void free_state(State* s) {
  for (Entry* e : s->entries) {
    for (Client* c : e->clients) delete c;
    if (e->cipher) csm_cipher_destroy(e->cipher);
    csm_response_clear(&e->saved);
    delete e;
  }
  csm_free(s->next);
  csm_url_free(s->key_url);
  csm_cond_free(s->queue_wake);
  csm_mutex_free(s->queue_lock);
  csm_mutex_free(s->entry_lock);
  csm_mutex_free(s->completion_lock);
  delete s;
}

int sf_init(csm_module* module) {
  auto* s = new (std::nothrow) State;
  if (!s) return 3;
  s->module = module;
  if (csm_mutex_create(&s->entry_lock) || csm_mutex_create(&s->completion_lock) ||
      csm_mutex_create(&s->queue_lock) || csm_cond_create(&s->queue_wake)) {
    free_state(s);
    return 3;
  }
  module->state = s;
  return 0;
}

int sf_destroy(csm_module* module, csm_sem* done) {
  if (State* s = state_of(module)) {
    if (s->running) {
      csm_mutex_lock(s->queue_lock);
      s->stop = true;
      csm_cond_signal(s->queue_wake);
      csm_mutex_unlock(s->queue_lock);
      csm_thread_join(s->thread);
    }
    for (Item& item : s->queue) {
      if (item.code == kHeaders) csm_response_free(item.response);
      if (item.code == kData) csm_buffer_unref(item.buffer);
    }
    free_state(s);
    module->state = nullptr;
  }
  csm_sem_post(done);
  return 0;
}

int sf_set_option(csm_module* module, int option, va_list args) {
  State* s = state_of(module);
  if (!s) return 1;
  switch (option) {
    case CSM_SEGMENT_NEXT_MODULE:
      return csm_str_replace(&s->next, va_arg(args, const char*)) ? 1 : 0;
    case CSM_SEGMENT_ENCRYPTION: {
      int value = va_arg(args, int);
      csm_mutex_lock(s->entry_lock);
      s->encrypt = value == 1;
      int r = 0;
      if (s->encrypt) {
        // A new key each time, from the kernel's random source.
        ssize_t got = getrandom(s->key, sizeof s->key, 0);
        r = got == ssize_t(sizeof s->key) ? 0 : 1;
        if (r) s->encrypt = false;
      }
      csm_mutex_unlock(s->entry_lock);
      return r;
    }
    case CSM_SEGMENT_KEY_URL: {
      const char* text = va_arg(args, const char*);
      csm_url* url = nullptr;
      if (!text || csm_url_create(&url) != 0 || csm_url_parse(url, text) != 0) {
        csm_url_free(url);
        return 1;
      }
      csm_mutex_lock(s->entry_lock);
      csm_url_free(s->key_url);
      s->key_url = url;
      csm_mutex_unlock(s->entry_lock);
      return 0;
    }
    default: return 1;
  }
}

int sf_get_option(csm_module* module, int option, va_list args) {
  State* s = state_of(module);
  if (!s || option != CSM_SEGMENT_NEXT_MODULE) return 1;
  *va_arg(args, const char**) = s->next;
  return 0;
}

int slot_of(const char* word) {
  for (int i = 0; i < 3; ++i)
    if (word && csm_strcasecmp(word, CSM_KEY_SLOT_WORDS[i]) == 0) return i;
  return 4;
}

bool read_number(const char* text, int64_t* out) {
  long long v = 0;
  int used = 0;
  if (!text || std::sscanf(text, "%lld%n", &v, &used) != 1 || text[used] != '\0' || v < 0)
    return false;
  *out = v;
  return true;
}

int sf_send(csm_module* module, int message, const csm_request* request,
            const csm_callbacks* callbacks, void* context) {
  State* s = state_of(module);
  if (!s || !request || !request->url || !callbacks) return 1;
  const char* path = request->url->parts[CSM_URL_PATH] ? request->url->parts[CSM_URL_PATH] : "/";
  const char* query_text = request->url->parts[CSM_URL_QUERY];
  csm_param_list* query = nullptr;
  csm_param_list_create(&query);
  if (query && query_text) csm_param_list_parse(query, query_text);
  auto param = [query](const char* name) {
    const char* value = nullptr;
    return query && csm_param_list_get(query, name, &value) == 0 ? value : nullptr;
  };
  int slot = slot_of(param(csm_param_names::kKeyRequest));
  const char* padding_word = param(CSM_PADDING_PARAM);
  bool padding = !(padding_word && csm_strcasecmp(padding_word, CSM_PADDING_NONE) == 0);
  const char* up_first_text = param(csm_param_names::kRangeStart);
  const char* up_last_text = param(csm_param_names::kRangeEnd);
  std::string up_first_copy = up_first_text ? up_first_text : "";
  std::string up_last_copy = up_last_text ? up_last_text : "";

  Item item{};
  item.table = module->table;
  item.message = message;
  item.callbacks = *callbacks;
  item.context = context;
  item.slot = slot;
  // The key request.
  csm_mutex_lock(s->entry_lock);
  const char* key_path = s->key_url ? s->key_url->parts[CSM_URL_PATH] : nullptr;
  bool key_request = s->encrypt && key_path && *key_path &&
                     strncasecmp(path, key_path, std::strlen(key_path)) == 0;
  bool same_origin =
      key_request &&
      csm_strcasecmp(request->url->parts[CSM_URL_SCHEME], s->key_url->parts[CSM_URL_SCHEME]) == 0 &&
      csm_strcasecmp(request->url->parts[CSM_URL_PORT], s->key_url->parts[CSM_URL_PORT]) == 0;
  csm_mutex_unlock(s->entry_lock);
  if (key_request) {
    csm_param_list_free(query);
    if (!same_origin) return 1;
    if (csm_message_set_context(message, module, nullptr) != 0) return 1;
    item.code = kKey;
    post(s, item);
    return 0;
  }
  if (std::strcmp(path, "/crossdomain.xml") == 0) {
    csm_param_list_free(query);
    csm_message_set_context(message, module, nullptr);
    item.code = kPolicy;
    post(s, item);
    return 0;
  }

  auto* c = new (std::nothrow) Client;
  if (!c) {
    csm_param_list_free(query);
    return 3;
  }
  c->table = module->table;
  c->message = message;
  c->callbacks = *callbacks;
  c->context = context;
  const char* range = nullptr;
  for (int i = 0; i < request->header_count; ++i) {
    const csm_header_ref& h = request->headers[i];
    if (!h.name) continue;
    if (csm_strcasecmp(h.name, "User-Agent") == 0 && h.value &&
        std::strstr(h.value, "AppleCoreMedia"))
      s->apple = true;
    if (csm_strcasecmp(h.name, "Range") == 0) range = h.value;
  }
  // "bytes=first-last", "bytes=first-" or "bytes=-suffix" (RFC 7233); anything else, and a
  // suffix of 0 or a range beyond what a signed count holds: the whole resource.
  csm_range_request asked = csm_parse_range_header(range);
  if (asked.present && !asked.has_first) {
    if (asked.last > 0 && asked.last <= uint64_t(INT64_MAX)) c->suffix = int64_t(asked.last);
  } else if (asked.present && asked.first <= uint64_t(INT64_MAX)) {
    c->first = int64_t(asked.first);
    c->has_first = true;
    if (asked.has_last && asked.last < uint64_t(kOpen)) {
      c->last = int64_t(asked.last);
      c->has_last = true;
    }
  }
  // The entry's key: SHA-1 over path, query, upstream first and last byte.
  csm_sha1_context sha;
  csm_sha1_init(&sha);
  csm_sha1_update(&sha, path, std::strlen(path));
  if (query_text) csm_sha1_update(&sha, query_text, std::strlen(query_text));
  const char* f = up_first_text ? up_first_copy.c_str() : "0";
  const char* l = up_last_text ? up_last_copy.c_str() : "9223372036854775807";
  csm_sha1_update(&sha, f, std::strlen(f));
  csm_sha1_update(&sha, l, std::strlen(l));
  uint8_t digest[CSM_SHA1_SIZE];
  csm_sha1_final(&sha, digest);
  csm_param_list_free(query);

  csm_mutex_lock(s->entry_lock);
  Entry* joined = nullptr;
  int64_t start = c->has_first ? c->first : 0;
  for (Entry* e : s->entries) {
    // An entry whose head has not come yet can be joined too: the transport hands the head
    // over with the first body bytes, so a known total and an untouched position never meet.
    if (std::memcmp(e->digest, digest, sizeof digest) != 0 || e->closing || e->failed ||
        (e->has_saved && e->total < 0) || e->position > start || c->suffix >= 0)
      continue;
    if (e->position == e->join_position && e->position == start) {
      ++e->join_count;
    } else {
      e->join_position = e->position;
      e->join_count = 0;
    }
    if (e->join_count == 1) continue;
    joined = e;
    break;
  }
  Entry* fresh = nullptr;
  if (!joined) {
    fresh = new (std::nothrow) Entry;
    if (!fresh || csm_message_create(&fresh->message) != 0) {
      csm_mutex_unlock(s->entry_lock);
      delete fresh;
      delete c;
      return 3;
    }
    std::memcpy(fresh->digest, digest, sizeof digest);
    fresh->slot = slot;
    int64_t v = 0;
    if (up_first_text && read_number(up_first_copy.c_str(), &v)) {
      fresh->up_first = v;
      fresh->position = v;
    }
    if (up_first_text && up_last_text && read_number(up_last_copy.c_str(), &v)) {
      fresh->up_last = v;
      fresh->has_up_range = true;
    }
    if (slot != 4 && s->encrypt) {
      fresh->padding = padding;
      if (csm_cipher_create(0, CSM_CIPHER_ENCRYPT, padding ? CSM_CIPHER_PKCS7 : 0, s->key, 16,
                            CSM_SEGMENT_IV, 16, &fresh->cipher) != 0)
        fresh->cipher = nullptr;
    }
    s->entries.push_back(fresh);
    joined = fresh;
  }
  auto at = std::find_if(joined->clients.begin(), joined->clients.end(),
                         [c](const Client* o) { return o->first >= c->first; });
  joined->clients.insert(at, c);
  csm_message_set_context(message, module, joined);
  csm_mutex_unlock(s->entry_lock);
  if (!fresh) return 0;

  // The upstream request: the client's, with the upstream byte range in place of its own.
  csm_request copy = *request;
  copy.header_count = 0;
  std::string range_value;
  if (fresh->has_up_range) range_value = "bytes=" + up_first_copy + "-" + up_last_copy;
  bool placed = false;
  for (int i = 0; i < request->header_count; ++i) {
    const csm_header_ref& h = request->headers[i];
    if (h.name && csm_strcasecmp(h.name, "Range") == 0) {
      if (fresh->has_up_range && !placed) {
        copy.headers[copy.header_count++] = {"Range", range_value.c_str()};
        placed = true;
      }
      continue;
    }
    copy.headers[copy.header_count++] = h;
  }
  if (fresh->has_up_range && !placed && copy.header_count < CSM_MAX_HEADERS)
    copy.headers[copy.header_count++] = {"Range", range_value.c_str()};
  copy.range = nullptr;
  auto* up = new (std::nothrow) UpstreamContext{s, fresh};
  int r = up ? csm_module_send(module->table, fresh->message, s->next, &copy, &kUpstream, up) : 3;
  if (r != 0) {
    delete up;
    csm_mutex_lock(s->entry_lock);
    s->entries.erase(std::remove(s->entries.begin(), s->entries.end(), fresh), s->entries.end());
    csm_mutex_unlock(s->entry_lock);
    csm_message_remove_module(message, module);
    csm_message_destroy(fresh->message);
    if (fresh->cipher) csm_cipher_destroy(fresh->cipher);
    delete fresh;
    delete c;
  }
  return r;
}

int sf_cancel(csm_module* module, int message, int mode) {
  State* s = state_of(module);
  if (!s) return 1;
  csm_mutex_lock(s->completion_lock);
  void* context = nullptr;
  if (csm_message_get_context(message, module, &context) != 0 || !context) {
    csm_mutex_unlock(s->completion_lock);
    return 1;
  }
  auto* e = static_cast<Entry*>(context);
  csm_mutex_lock(s->entry_lock);
  int r = 0;
  if (mode == CSM_CANCEL_PAUSE || mode == CSM_CANCEL_RESUME) {
    r = csm_module_cancel(module->table, e->message, s->next, mode);
  } else if (e->clients.size() <= 1) {
    close_entry(s, e);  // the client completes with the upstream's result
  } else {
    for (size_t i = 0; i < e->clients.size(); ++i) {
      if (e->clients[i]->message != message) continue;
      Client* c = e->clients[i];
      e->clients.erase(e->clients.begin() + long(i));
      complete_client(s, c, CSM_ABORTED);
      break;
    }
  }
  csm_mutex_unlock(s->entry_lock);
  csm_mutex_unlock(s->completion_lock);
  return r;
}

int sf_start(csm_module* module) {
  State* s = state_of(module);
  if (!s || s->running) return 1;
  if (csm_thread_start(worker, module, 1 << 20, 0, &s->thread) != 0) return 1;
  s->running = true;
  Item item{};
  item.code = kStart;
  post(s, item);
  return 0;
}

const csm_module_ops kOps = {sf_init, sf_destroy, sf_set_option, sf_get_option,
                             sf_send, sf_cancel,  sf_start};

}  // namespace

const csm_module_ops* csm_segment_fetch_ops() { return &kOps; }
