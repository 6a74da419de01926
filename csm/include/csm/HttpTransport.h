#pragma once
// The HTTP transport module (type 4): turns each request into one transfer over libcurl's
// multi-socket interface on a libuv loop thread of its own, and reports headers, body and
// completion to the module in front of it from that thread. Only http and https are
// fetched, redirects included.

#include "csm/Modules.h"

#include <cstdint>

const csm_module_ops* csm_http_transport_ops();
inline constexpr const char* CSM_HTTP_TRANSPORT_NAME = "http";

enum csm_http_option {
  CSM_HTTP_FOLLOW_REDIRECTS = 1,     // int, default 0
  CSM_HTTP_RAW_TRANSFER_CODING = 2,  // int: the module decodes chunked bodies itself
  CSM_HTTP_PROXY_LOOKUP = 3,         // int, default 1
  CSM_HTTP_HEADER_OBSERVER = 4,      // void (*)(const csm_header_list*, void* user)
  CSM_HTTP_HEADER_OBSERVER_USER = 5,
};
using csm_http_header_observer = void (*)(const csm_header_list* headers, void* user);

// Events to the module's event function.
enum csm_http_event {
  CSM_HTTP_EVENT_STARTED = 1,      // no data
  CSM_HTTP_EVENT_HTTP_STATUS = 2,  // int* status below 200 or above 399
  CSM_HTTP_EVENT_FAILED = 3,       // int* libcurl code; 0 for a stalled body
};

// The header names and the multipart marker the transport and the filter look for.
namespace csm_http_names {
inline constexpr const char* kContentType = "Content-Type";
inline constexpr const char* kContentLength = "Content-Length";
inline constexpr const char* kContentRange = "Content-Range";
inline constexpr const char* kTransferEncoding = "Transfer-Encoding";
inline constexpr const char* kAcceptEncoding = "Accept-Encoding";
inline constexpr const char* kMultipart = "multipart/";
inline constexpr const char* kBoundary = "boundary=";
}  // namespace csm_http_names

// The libuv poll events for what libcurl asks of a socket (CURL_POLL_IN 1, OUT 2, INOUT 3).
int csm_http_poll_events(int what);
// A time-out in milliseconds as the connect limit and the stall limit.
void csm_http_timeouts(int32_t timeout_ms, long* connect_ms, unsigned* stall_seconds);
// The "first-last" range text, or false when the request travels without a range.
bool csm_http_range_text(const uint64_t* range, char* text, size_t size);
