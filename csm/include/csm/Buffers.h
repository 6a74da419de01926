#pragma once
// Reference-counted byte buffers and the response record that carries a response head
// between modules (at most 64 headers, owned by the record).

#include <cstddef>
#include <cstdint>

// Returns the payload address, or null.
void* csm_buffer_alloc(size_t size);
int csm_buffer_ref(void* payload);    // 2 null, 1 not a buffer, 3 lock failure
int csm_buffer_unref(void* payload);  // frees at the last reference
int csm_buffer_capacity(void* payload, size_t* capacity);
// Appends bytes to a growing text in a buffer (*buffer may be null), keeping it
// NUL-terminated: a full buffer is replaced by one of twice the needed size. 1 when memory
// runs out (the old buffer and length stay).
int csm_buffer_append(char** buffer, size_t* length, const void* bytes, size_t count);

inline constexpr int CSM_MAX_HEADERS = 64;

struct csm_header {
  char* name;
  char* value;
};

struct csm_response {
  int32_t status;
  int32_t reserved;
  int64_t content_length;  // -1 when unknown
  csm_header headers[CSM_MAX_HEADERS];
  int32_t header_count;
  int32_t reserved2;
};

// A copy of header pairs handed to an observer.
struct csm_header_list {
  const csm_header* pairs;
  int count;
};

int csm_response_create(csm_response** record);  // zeroed
// Frees the header texts and zeroes the record.
int csm_response_clear(csm_response* record);
int csm_response_copy(csm_response* target, const csm_response* source);
int csm_response_add_header(csm_response* record, const char* name, const char* value);
int csm_response_find_header(const csm_response* record, const char* name, const char** value);
int csm_response_set_header(csm_response* record, const char* name, const char* value);
int csm_response_remove_header(csm_response* record, const char* name);
int csm_response_free(csm_response* record);
