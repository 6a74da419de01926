#pragma once
// The message client: asynchronous HTTP requests over channels, with callbacks for the
// response head, the body bytes and the completion. Every function takes handles and
// returns an integer result: 0 success, 1 failure, 2 bad channel, 3 unknown message.
// Callbacks run on the channel's own thread; a callback must not destroy its channel.

#include <stdint.h>

#if defined(__GNUC__)
#define CMC_EXPORT __attribute__((visibility("default")))
#else
#define CMC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cmc_header {
  const char* name;
  const char* value;
} cmc_header;

// Methods: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 DELETE (others are GET).
typedef struct cmc_request {
  const char* url;
  int32_t method;
  const void* body;  // POST, PUT and DELETE
  int32_t body_length;
  uint64_t range_start;  // the range travels only when both ends are non-zero
  uint64_t range_end;    // inclusive; 0 for none
  const cmc_header* headers;
  int32_t header_count;  // at most 64 are sent
  int32_t timeout_ms;    // 0: 60 s
  int32_t reserved;
} cmc_request;

typedef struct cmc_response {
  int32_t status;
  int32_t reserved;
  int64_t content_length;  // -1 when unknown
  const cmc_header* headers;
  int32_t header_count;
} cmc_response;

// Completion status: 0 the exchange finished (whatever the HTTP status), 1 aborted,
// 3 failed, 4 timed out.
typedef struct cmc_callbacks {
  int (*headers)(int channel, int message, const cmc_response* response, void* user);
  int (*data)(int channel, int message, const void* bytes, int32_t length, void* user);
  int (*complete)(int channel, int message, int status, void* user);
} cmc_callbacks;

CMC_EXPORT int cmc_create(int* channel);
CMC_EXPORT int cmc_destroy(int channel);
CMC_EXPORT int cmc_create_message_handle(int channel, int* message);
CMC_EXPORT int cmc_destroy_message_handle(int channel, int message);
CMC_EXPORT int cmc_send_message(int channel, int message, const cmc_request* request,
                                const cmc_callbacks* callbacks, void* user);
CMC_EXPORT int cmc_cancel_message(int channel, int message);

#ifdef __cplusplus
}
#endif
