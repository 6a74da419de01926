// A response head as the transport reads it: the bytes after the first two are header lines
// in the form libcurl hands them over (each up to and with its LF), arriving in two reads cut
// where the first byte says, so a line cut there reaches the reader in two slices. The
// second byte picks the redirect option and the length libcurl would know. After every line
// the head must hold what the reader promises.

#include "csm/Buffers.h"
#include "csm/HttpTransport.h"
#include "csm/Strings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool has_header(const csm_response& response, const char* name) {
  for (int i = 0; i < response.header_count; ++i)
    if (csm_strcasecmp(response.headers[i].name, name) == 0) return true;
  return false;
}

void read_line(csm_http_head* head, const char* line, size_t length, int64_t known) {
  int kind = csm_http_head_line(head, line, length, known);
  const csm_response& r = head->response;
  check(kind >= CSM_HTTP_HEAD_STATUS && kind <= CSM_HTTP_HEAD_PASSED);
  check(r.header_count >= 0 && r.header_count <= CSM_MAX_HEADERS);
  for (int i = 0; i < r.header_count; ++i) check(r.headers[i].name && r.headers[i].value);
  check(r.status >= 0 && r.status <= 999);
  check(r.content_length >= -1);
  if (kind == CSM_HTTP_HEAD_STATUS) check(r.header_count == 0 && !head->length_unknown);
  if (kind == CSM_HTTP_HEAD_CHUNKED) {
    const csm_header& last = r.headers[r.header_count - 1];
    check(csm_strcasecmp(last.name, csm_http_names::kTransferEncoding) == 0 &&
          csm_strcasecmp(last.value, "chunked") == 0);
  }
  if (head->length_unknown) check(!has_header(r, csm_http_names::kContentLength));
}

// One read: its lines, and the rest after the last LF as one more.
void read_bytes(csm_http_head* head, const char* bytes, size_t length, int64_t known) {
  while (length > 0) {
    const void* lf = std::memchr(bytes, '\n', length);
    size_t line = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1 : length;
    read_line(head, bytes, line, known);
    bytes += line;
    length -= line;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  size_t length = size - 2;
  size_t split = data[0] % (length + 1);
  static constexpr int64_t kKnown[4] = {-1, 0, 5, INT64_MAX};
  int64_t known = kKnown[(data[1] >> 1) & 3];

  csm_http_head head{};
  head.follow_redirects = (data[1] & 1) != 0;
  read_bytes(&head, bytes, split, known);
  read_bytes(&head, bytes + split, length - split, known);

  // What an observer is given is the same head.
  csm_response copy{};
  check(csm_response_copy(&copy, &head.response) == 0);
  check(copy.header_count == head.response.header_count);
  for (int i = 0; i < copy.header_count; ++i)
    check(std::strcmp(copy.headers[i].name, head.response.headers[i].name) == 0 &&
          std::strcmp(copy.headers[i].value, head.response.headers[i].value) == 0);
  csm_response_clear(&copy);
  csm_response_clear(&head.response);
  return 0;
}
