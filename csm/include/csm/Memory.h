#pragma once
// The streaming library's heap wrappers, its process-wide handle table and its growable
// arrays. Every object the library hands out is named by a small integer handle; -1 is
// "no handle" everywhere.

#include <cstddef>
#include <cstdint>

struct csm_mutex;

// Tests count and refuse these blocks through `TspAllocationProbe`
// (common/TspAllocationProbe.h).
void* csm_malloc(size_t size);
void* csm_calloc(size_t count, size_t size);
void* csm_realloc(void* block, size_t size);
void csm_free(void* block);  // null is ignored
void* csm_memcpy(void* target, const void* source, size_t length);
void* csm_memmove(void* target, const void* source, size_t length);  // overlapping ranges
void* csm_memset(void* target, int byte, size_t length);
int csm_memcmp(const void* a, const void* b, size_t length);

inline constexpr int CSM_NO_HANDLE = -1;

enum csm_handle_type {
  CSM_HANDLE_MODULE_TABLE = 0,
  CSM_HANDLE_CHANNEL = 1,
  CSM_HANDLE_MESSAGE = 2,
  CSM_HANDLE_SESSION = 3,
  CSM_HANDLE_TRANSFER = 4,
};

// The table lives from the first acquire to the matching last release; handle values count
// up from 1 for the life of the process and are never given out twice.
int csm_handle_table_acquire();
int csm_handle_table_release();
int csm_handle_table_clear();
// A zero-filled payload of `size` bytes under a new handle; 1 (handle -1) when memory runs
// out. The entries are kept in the one handle table (common/HandleTable.h).
int csm_handle_alloc(int type, size_t size, int* handle, void** payload);
// 2 for -1, 1 when no entry has that value and type.
int csm_handle_lookup(int handle, int type, void** payload);
int csm_handle_free(int handle);  // any type; 1 when unknown
// The payload of a live handle of that type as a T, or null.
template <typename T>
T* csm_handle_payload(int handle, int type) {
  void* payload = nullptr;
  return csm_handle_lookup(handle, type, &payload) == 0 ? static_cast<T*>(payload) : nullptr;
}

// Elements of a fixed size, stored contiguously in insertion order. The array never locks
// by itself; callers bracket shared use with csm_array_lock/unlock.
struct csm_array {
  int capacity;
  int count;
  size_t element_size;
  unsigned char* storage;
  csm_mutex* lock;  // only when created with one
};

int csm_array_create(csm_array** array, int capacity, size_t element_size, bool with_lock);
int csm_array_create_words(csm_array** array, int capacity);
int csm_array_grow(csm_array* array);
int csm_array_insert(csm_array* array, int index, const void* element);
int csm_array_append(csm_array* array, const void* element);
int csm_array_get_copy(const csm_array* array, int index, void* out);
int csm_array_at(const csm_array* array, int index, void** element);
int csm_array_remove(csm_array* array, int index);
int csm_array_pop_last(csm_array* array, void* out);
int csm_array_pop_first(csm_array* array, void* out);
int csm_array_lock(csm_array* array);
int csm_array_unlock(csm_array* array);
int csm_array_free(csm_array* array);
inline int csm_array_count(const csm_array* array) { return array ? array->count : 0; }
