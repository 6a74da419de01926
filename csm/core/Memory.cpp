// Heap wrappers, the process-wide handle table and growable arrays.

#include "csm/Memory.h"

#include "csm/Threading.h"

#include "common/HandleTable.h"
#include "common/TspAllocationProbe.h"

#include <cstdint>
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

// The entries live in the one handle table (common/HandleTable.h); the payloads are ours.
struct Handles {
  csm_static_mutex guard;  // around the reference count and the clearing it leads to
  csm_mutex& lock = guard.lock;
  sentrava::HandleTable entries;
  int references = 0;
};

// Made once, even by racing first callers, and never destroyed: handles may still be
// released while the process exits.
Handles& handles() {
  static Handles* instance = new Handles;
  return *instance;
}

void clear_entries(Handles& h) {
  h.entries.clear([](uint32_t, void* payload) { csm_free(payload); });
}

}  // namespace

int csm_handle_table_acquire() {
  Handles& h = handles();
  csm_mutex_lock(&h.lock);
  ++h.references;
  csm_mutex_unlock(&h.lock);
  return 0;
}

int csm_handle_table_release() {
  Handles& h = handles();
  csm_mutex_lock(&h.lock);
  if (h.references > 0 && --h.references == 0) clear_entries(h);
  csm_mutex_unlock(&h.lock);
  return 0;
}

int csm_handle_table_clear() {
  Handles& h = handles();
  csm_mutex_lock(&h.lock);
  clear_entries(h);
  csm_mutex_unlock(&h.lock);
  return 0;
}

int csm_handle_alloc(int type, size_t size, int* handle, void** payload) {
  if (handle) *handle = CSM_NO_HANDLE;
  if (type < 0) return 1;
  void* block = csm_calloc(1, size);
  const sentrava::HandleTable::Value value =
      block ? handles().entries.insert(static_cast<uint32_t>(type), block)
            : sentrava::HandleTable::kNone;
  // The values of an int run out after 2^31 - 1 handles; none is then given out twice either.
  if (value == sentrava::HandleTable::kNone || value > INT32_MAX) {
    if (value != sentrava::HandleTable::kNone) handles().entries.remove(value, uint32_t(type));
    csm_free(block);
    return 1;
  }
  if (handle) *handle = static_cast<int>(value);
  if (payload) *payload = block;
  return 0;
}

int csm_handle_lookup(int handle, int type, void** payload) {
  if (handle == CSM_NO_HANDLE) return 2;
  if (type < 0) return 1;
  void* found = handles().entries.find(handle, static_cast<uint32_t>(type));
  if (!found) return 1;
  if (payload) *payload = found;
  return 0;
}

int csm_handle_free(int handle) {
  void* payload = handles().entries.remove(handle, sentrava::HandleTable::kAnyType);
  if (!payload) return 1;
  csm_free(payload);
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
