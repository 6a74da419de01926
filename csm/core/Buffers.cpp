// Reference-counted buffers and response records.

#include "csm/Buffers.h"

#include "csm/Memory.h"
#include "csm/Strings.h"
#include "csm/Threading.h"

#include <cstdint>

namespace {

constexpr uint32_t kGuardLow = 0x43534D42;  // tags combined with the payload address
constexpr uint32_t kGuardHigh = 0x9E3779B9;
constexpr size_t kPage = 4096;
constexpr size_t kSpare = 8192;

struct BufferHeader {
  uint32_t guard_low;
  uint32_t guard_high;
  uint32_t capacity;
  uint32_t references;
  csm_mutex lock;
};
// The payload starts on a 16-byte boundary after the header.
constexpr size_t kHeaderSize = (sizeof(BufferHeader) + 15) & ~size_t{15};

BufferHeader* header_of(void* payload) {
  return reinterpret_cast<BufferHeader*>(static_cast<unsigned char*>(payload) - kHeaderSize);
}

uint32_t low_guard(const void* payload) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload)) ^ kGuardLow;
}
uint32_t high_guard(const void* payload) {
  return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(payload)) >> 32) ^
         kGuardHigh;
}

// 2 null, 1 foreign.
int check(void* payload) {
  if (!payload) return 2;
  BufferHeader* h = header_of(payload);
  return h->guard_low == low_guard(payload) && h->guard_high == high_guard(payload) ? 0 : 1;
}

}  // namespace

void* csm_buffer_alloc(size_t size) {
  size_t total = (kHeaderSize + size) / kPage * kPage + kSpare;
  if (total < size) return nullptr;
  auto* block = static_cast<unsigned char*>(csm_malloc(total));
  if (!block) return nullptr;
  auto* h = reinterpret_cast<BufferHeader*>(block);
  if (csm_mutex_init(&h->lock) != 0) {
    csm_free(block);
    return nullptr;
  }
  void* payload = block + kHeaderSize;
  h->capacity = static_cast<uint32_t>(total - kHeaderSize);
  h->references = 1;
  h->guard_low = low_guard(payload);
  h->guard_high = high_guard(payload);
  return payload;
}

int csm_buffer_ref(void* payload) {
  if (int bad = check(payload)) return bad;
  BufferHeader* h = header_of(payload);
  if (csm_mutex_lock(&h->lock) != 0) return 3;
  ++h->references;
  csm_mutex_unlock(&h->lock);
  return 0;
}

int csm_buffer_unref(void* payload) {
  if (int bad = check(payload)) return bad;
  BufferHeader* h = header_of(payload);
  if (csm_mutex_lock(&h->lock) != 0) return 3;
  bool last = --h->references == 0;
  csm_mutex_unlock(&h->lock);
  if (last) {
    csm_mutex_destroy(&h->lock);
    h->guard_low = h->guard_high = 0;
    csm_free(h);
  }
  return 0;
}

int csm_buffer_capacity(void* payload, size_t* capacity) {
  if (!capacity) return 2;
  if (int bad = check(payload)) return bad;
  *capacity = header_of(payload)->capacity;
  return 0;
}

int csm_buffer_append(char** buffer, size_t* length, const void* bytes, size_t count) {
  if (!buffer || !length || (!bytes && count)) return 2;
  size_t capacity = 0;
  if (*buffer) csm_buffer_capacity(*buffer, &capacity);
  size_t needed = *length + count + 1;
  if (needed < count) return 1;
  if (!*buffer || needed > capacity) {
    auto* bigger = static_cast<char*>(csm_buffer_alloc(2 * needed));
    if (!bigger) return 1;
    if (*buffer) {
      csm_memcpy(bigger, *buffer, *length);
      csm_buffer_unref(*buffer);
    }
    *buffer = bigger;
  }
  if (count) csm_memcpy(*buffer + *length, bytes, count);
  *length += count;
  (*buffer)[*length] = 0;
  return 0;
}

// ---- response records ----

int csm_response_create(csm_response** record) {
  if (!record) return 1;
  *record = static_cast<csm_response*>(csm_calloc(1, sizeof(csm_response)));
  return *record ? 0 : 1;
}

int csm_response_clear(csm_response* r) {
  if (!r) return 1;
  for (int i = 0; i < r->header_count && i < CSM_MAX_HEADERS; ++i) {
    csm_free(r->headers[i].name);
    csm_free(r->headers[i].value);
  }
  csm_memset(r, 0, sizeof(*r));
  return 0;
}

int csm_response_copy(csm_response* target, const csm_response* source) {
  if (!target || !source || target == source) return 1;
  csm_response_clear(target);
  target->status = source->status;
  target->reserved = source->reserved;
  target->content_length = source->content_length;
  target->reserved2 = source->reserved2;
  for (int i = 0; i < source->header_count && i < CSM_MAX_HEADERS; ++i)
    if (csm_response_add_header(target, source->headers[i].name, source->headers[i].value) != 0)
      return 1;
  return 0;
}

int csm_response_add_header(csm_response* r, const char* name, const char* value) {
  if (!r || !name || !value || r->header_count >= CSM_MAX_HEADERS) return 1;
  char* n = csm_strdup(name);
  char* v = csm_strdup(value);
  if (!n || !v) {
    csm_free(n);
    csm_free(v);
    return 1;
  }
  r->headers[r->header_count++] = {n, v};
  return 0;
}

namespace {
int find(const csm_response* r, const char* name) {
  for (int i = 0; i < r->header_count && i < CSM_MAX_HEADERS; ++i)
    if (csm_strcasecmp(r->headers[i].name, name) == 0) return i;
  return -1;
}
}  // namespace

int csm_response_find_header(const csm_response* r, const char* name, const char** value) {
  if (!r || !name || !value) return 1;
  int i = find(r, name);
  if (i < 0) return 1;
  *value = r->headers[i].value;
  return 0;
}

int csm_response_set_header(csm_response* r, const char* name, const char* value) {
  if (!r || !name || !value) return 1;
  int i = find(r, name);
  if (i < 0) return 1;
  return csm_str_replace(&r->headers[i].value, value) == 0 ? 0 : 1;
}

int csm_response_remove_header(csm_response* r, const char* name) {
  if (!r || !name) return 1;
  int i = find(r, name);
  if (i < 0) return 1;
  csm_free(r->headers[i].name);
  csm_free(r->headers[i].value);
  csm_memmove(&r->headers[i], &r->headers[i + 1], (r->header_count - i - 1) * sizeof(csm_header));
  --r->header_count;
  r->headers[r->header_count] = {nullptr, nullptr};
  return 0;
}

int csm_response_free(csm_response* r) {
  if (!r) return 1;
  csm_response_clear(r);
  csm_free(r);
  return 0;
}
