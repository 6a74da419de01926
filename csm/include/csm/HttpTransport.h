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

// The response head of a transfer, read from the header lines libcurl hands over.
struct csm_http_head {
  csm_response response;
  bool length_unknown;    // a multipart body: no length, and Content-Length lines dropped
  bool follow_redirects;  // the lines of 3xx heads are passed over: the redirect is followed
};

// What became of a line given to csm_http_head_line.
enum csm_http_head_kind {
  CSM_HTTP_HEAD_STATUS = 0,   // a status line: the head starts again
  CSM_HTTP_HEAD_STORED = 1,   // a header stored
  CSM_HTTP_HEAD_CHUNKED = 2,  // "Transfer-Encoding: chunked" stored
  CSM_HTTP_HEAD_PASSED = 3,   // nothing kept (empty, a redirect's, beyond 64, a dropped length)
};

// Reads one line (its line end may be included) into the head. A line starting "HTTP/"
// starts the head again, so only the last head of a transfer is kept (proxy CONNECT and
// interim heads never mix into it); its code is the run of digits after the first blanks, 0
// when there is none or it is longer than three. While the head has no length, it takes
// `known_length` (libcurl's, -1 when unknown). A multipart Content-Type makes the length
// unknown (-1) and drops every Content-Length; while the length is -1, a Content-Range
// "bytes first-last..." with decimal ends sets it to last - first + 1 when that fits.
int csm_http_head_line(csm_http_head* head, const char* line, size_t length, int64_t known_length);

// The libuv poll events for what libcurl asks of a socket (CURL_POLL_IN 1, OUT 2, INOUT 3).
int csm_http_poll_events(int what);
// A time-out in milliseconds as the connect limit and the stall limit.
void csm_http_timeouts(int32_t timeout_ms, long* connect_ms, unsigned* stall_seconds);
// The "first-last" range text, or false when the request travels without a range.
bool csm_http_range_text(const uint64_t* range, char* text, size_t size);
