// The router's response header fix-up: the length and byte-range headers made to agree with
// the body that will be sent.

#include "csm/ContentRouter.h"
#include "csm/HttpTransport.h"
#include "csm/Strings.h"

#include <cinttypes>
#include <cstdio>

namespace names = csm_http_names;

namespace {

// "bytes first-last/total" read as far as it goes: the count of numbers read (0 to 3).
int read_range(const char* text, int64_t* first, int64_t* last, int64_t* total) {
  auto number = [](const char** c, int64_t* out) {
    while (**c == ' ') ++*c;
    if (**c < '0' || **c > '9') return false;
    int64_t n = 0;
    for (; **c >= '0' && **c <= '9'; ++*c) {
      if (n > (INT64_MAX - 9) / 10) return false;
      n = n * 10 + (**c - '0');
    }
    *out = n;
    return true;
  };
  const char* c = text;
  if (csm_strncasecmp(c, "bytes", 5) != 0) return 0;
  c += 5;
  if (!number(&c, first)) return 0;
  while (*c == ' ') ++c;
  if (*c++ != '-' || !number(&c, last)) return 1;
  while (*c == ' ') ++c;
  if (*c++ != '/' || !number(&c, total)) return 2;
  return 3;
}

// Replaced when present, added when not.
void put_header(csm_response* r, const char* name, const char* value) {
  if (csm_response_set_header(r, name, value) != 0) csm_response_add_header(r, name, value);
}

}  // namespace

int csm_router_fixed_response(const csm_response* response, csm_response* copy) {
  if (!response || !copy || csm_response_copy(copy, response) != 0) return 1;
  while (csm_response_remove_header(copy, names::kTransferEncoding) == 0) {}
  char text[96];
  if (copy->content_length < 0) {
    csm_response_add_header(copy, names::kTransferEncoding, "chunked");
  } else {
    std::snprintf(text, sizeof(text), "%" PRId64, copy->content_length);
    put_header(copy, names::kContentLength, text);
  }
  const char* range = nullptr;
  if (copy->status == 206 && csm_response_find_header(copy, names::kContentRange, &range) == 0) {
    int64_t first = 0, last = 0, total = 0;
    switch (read_range(range, &first, &last, &total)) {
      case 3:
        if (copy->content_length > 0 && first <= INT64_MAX - copy->content_length) {
          last = first + copy->content_length - 1;
          if (total < last + 1) total = last + 1;
        }
        std::snprintf(text, sizeof(text), "bytes %" PRId64 "-%" PRId64 "/%" PRId64, first, last,
                      total);
        break;
      case 2:
        std::snprintf(text, sizeof(text), "bytes %" PRId64 "-%" PRId64 "/*", first, last);
        break;
      case 1: std::snprintf(text, sizeof(text), "bytes %" PRId64 "-/*", first); break;
      default: std::snprintf(text, sizeof(text), "bytes 0-0/0"); break;
    }
    put_header(copy, names::kContentRange, text);
  }
  return 0;
}

int csm_router_fix_headers(int table, int message, const csm_response* response,
                           const csm_callbacks* client, void* client_context) {
  csm_response* copy = nullptr;
  if (csm_response_create(&copy) != 0) return 1;
  int result = 1;
  if (csm_router_fixed_response(response, copy) == 0 && client && client->headers)
    result = client->headers(table, message, copy, client_context);
  csm_response_free(copy);
  return result;
}
