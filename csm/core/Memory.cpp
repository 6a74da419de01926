// Heap wrappers, the process-wide handle table and growable arrays.

#include "csm/Memory.h"

#include "csm/Threading.h"

#include "common/TspAllocationProbe.h"

#include <cstdlib>
#include <cstring>

// Each request asks the process's allocation probe first (common/TspAllocationProbe.h).
void* csm_malloc(size_t size) {
  return TspAllocationProbe::admitAllocation() ? std::malloc(size ? size : 1) : nullptr;
}
void* csm_calloc(size_t count, size_t size) {
  return TspAllocationProbe::admitAllocation() ? std::calloc(count ? count : 1, size ? size : 1)
                                               : nullptr;
}
void* csm_realloc(void* block, size_t size) {
  return TspAllocationProbe::admitAllocation() ? std::realloc(block, size ? size : 1) : nullptr;
}
void csm_free(void* block) {
  if (!block) return;
  TspAllocationProbe::noteFree();
  std::free(block);
}
void* csm_memcpy(void* target, const void* source, size_t length) {
  return length ? std::memcpy(target, source, length) : target;
}
void* csm_memmove(void* target, const void* source, size_t length) {
  return length ? std::memmove(target, source, length) : target;
}
void* csm_memset(void* target, int byte, size_t length) {
  return length ? std::memset(target, byte, length) : target;
}
int csm_memcmp(const void* a, const void* b, size_t length) {
  return length ? std::memcmp(a, b, length) : 0;
}

// ---- handle table ----

namespace {

struct HandleEntry {
  int handle;
  size_t size;
  int type;
  void* payload;
  HandleEntry* next;
};

struct HandleTable {
  csm_static_mutex guard;
  csm_mutex& lock = guard.lock;
  HandleEntry* head = nullptr;
  HandleEntry* tail = nullptr;
  int last_handle = 0;  // kept across table lives, so a value is never given out twice
  int references = 0;
};

// Made once, even by racing first callers, and never destroyed: handles may still be
// released while the process exits.
HandleTable& table() {
  static HandleTable* instance = new HandleTable;
  return *instance;
}

void clear_locked(HandleTable& t) {
  for (HandleEntry* e = t.head; e;) {
    HandleEntry* next = e->next;
    csm_free(e->payload);
    csm_free(e);
    e = next;
  }
  t.head = t.tail = nullptr;
}

}  // namespace

int csm_handle_table_acquire() {
  HandleTable& t = table();
  csm_mutex_lock(&t.lock);
  ++t.references;
  csm_mutex_unlock(&t.lock);
  return 0;
}

int csm_handle_table_release() {
  HandleTable& t = table();
  csm_mutex_lock(&t.lock);
  if (t.references > 0 && --t.references == 0) clear_locked(t);
  csm_mutex_unlock(&t.lock);
  return 0;
}

int csm_handle_table_clear() {
  HandleTable& t = table();
  csm_mutex_lock(&t.lock);
  clear_locked(t);
  csm_mutex_unlock(&t.lock);
  return 0;
}

int csm_handle_alloc(int type, size_t size, int* handle, void** payload) {
  HandleTable& t = table();
  csm_mutex_lock(&t.lock);
  int value = ++t.last_handle;
  csm_mutex_unlock(&t.lock);
  auto* entry = static_cast<HandleEntry*>(csm_calloc(1, sizeof(HandleEntry)));
  void* block = entry ? csm_calloc(1, size) : nullptr;
  if (!block) {
    csm_free(entry);
    if (handle) *handle = CSM_NO_HANDLE;
    return 1;
  }
  entry->handle = value;
  entry->size = size;
  entry->type = type;
  entry->payload = block;
  csm_mutex_lock(&t.lock);
  if (t.tail)
    t.tail->next = entry;
  else
    t.head = entry;
  t.tail = entry;
  csm_mutex_unlock(&t.lock);
  if (handle) *handle = value;
  if (payload) *payload = block;
  return 0;
}

int csm_handle_lookup(int handle, int type, void** payload) {
  if (handle == CSM_NO_HANDLE) return 2;
  HandleTable& t = table();
  csm_mutex_lock(&t.lock);
  int result = 1;
  for (HandleEntry* e = t.head; e; e = e->next) {
    if (e->handle == handle) {
      if (e->type == type) {
        if (payload) *payload = e->payload;
        result = 0;
      }
      break;
    }
  }
  csm_mutex_unlock(&t.lock);
  return result;
}

int csm_handle_free(int handle) {
  HandleTable& t = table();
  csm_mutex_lock(&t.lock);
  HandleEntry* previous = nullptr;
  HandleEntry* e = t.head;
  while (e && e->handle != handle) {
    previous = e;
    e = e->next;
  }
  if (e) {
    if (previous)
      previous->next = e->next;
    else
      t.head = e->next;
    if (t.tail == e) t.tail = previous;
  }
  csm_mutex_unlock(&t.lock);
  if (!e) return 1;
  csm_free(e->payload);
  csm_free(e);
  return 0;
}

// ---- arrays ----

int csm_array_create(csm_array** array, int capacity, size_t element_size, bool with_lock) {
  if (!array || capacity < 0 || element_size == 0) return 1;
  *array = nullptr;
  auto* a = static_cast<csm_array*>(csm_calloc(1, sizeof(csm_array)));
  if (!a) return 1;
  a->capacity = capacity;
  a->element_size = element_size;
  if (capacity > 0 &&
      !(a->storage = static_cast<unsigned char*>(csm_malloc(capacity * element_size)))) {
    csm_free(a);
    return 1;
  }
  if (with_lock && csm_mutex_create(&a->lock) != 0) {
    csm_free(a->storage);
    csm_free(a);
    return 1;
  }
  *array = a;
  return 0;
}

int csm_array_create_words(csm_array** array, int capacity) {
  return csm_array_create(array, capacity, sizeof(int32_t), false);
}

int csm_array_grow(csm_array* a) {
  if (!a) return 1;
  if (a->count < a->capacity) return 0;
  int capacity = a->capacity ? a->capacity * 2 : 1;
  auto* storage = static_cast<unsigned char*>(csm_realloc(a->storage, capacity * a->element_size));
  if (!storage) return 1;
  a->storage = storage;
  a->capacity = capacity;
  return 0;
}

int csm_array_insert(csm_array* a, int index, const void* element) {
  if (!a || csm_array_grow(a) != 0) return 1;
  if (index < 0 || index > a->count) return 1;
  unsigned char* at = a->storage + index * a->element_size;
  csm_memmove(at + a->element_size, at, (a->count - index) * a->element_size);
  csm_memcpy(at, element, a->element_size);
  ++a->count;
  return 0;
}

int csm_array_append(csm_array* a, const void* element) {
  return a ? csm_array_insert(a, a->count, element) : 1;
}

int csm_array_get_copy(const csm_array* a, int index, void* out) {
  if (!a || !out || index < 0 || index >= a->count) return 1;
  csm_memcpy(out, a->storage + index * a->element_size, a->element_size);
  return 0;
}

int csm_array_at(const csm_array* a, int index, void** element) {
  if (!a || !element || index < 0 || index >= a->count) return 1;
  *element = a->storage + index * a->element_size;
  return 0;
}

int csm_array_remove(csm_array* a, int index) {
  if (!a || index < 0 || index >= a->count) return 1;
  unsigned char* at = a->storage + index * a->element_size;
  csm_memmove(at, at + a->element_size, (a->count - index - 1) * a->element_size);
  --a->count;
  return 0;
}

int csm_array_pop_last(csm_array* a, void* out) {
  if (!a || a->count == 0) return 1;
  if (out) csm_array_get_copy(a, a->count - 1, out);
  return csm_array_remove(a, a->count - 1);
}

int csm_array_pop_first(csm_array* a, void* out) {
  if (!a || a->count == 0) return 1;
  if (out) csm_array_get_copy(a, 0, out);
  return csm_array_remove(a, 0);
}

int csm_array_lock(csm_array* a) { return a && a->lock ? csm_mutex_lock(a->lock) : 1; }
int csm_array_unlock(csm_array* a) { return a && a->lock ? csm_mutex_unlock(a->lock) : 1; }

int csm_array_free(csm_array* a) {
  if (!a) return 1;
  if (a->lock) csm_mutex_free(a->lock);
  csm_free(a->storage);
  csm_free(a);
  return 0;
}
