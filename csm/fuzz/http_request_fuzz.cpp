// Request heads of the local server as the workers read them: the end of the head over the
// received bytes, the request line and headers, the keep-alive rule, the announced body, the
// Host check and the target's path; and the target rewritten as a playlist URI. Checks: a
// head ends inside the bytes, at most 64 headers, a known method of the head's protocol, an
// HTTP target that starts with "/" or is "*", and a decoded path that never holds a ".."
// segment or a NUL byte when it is accepted.

#include "csm/HttpServer.h"
#include "csm/Memory.h"
#include "csm/PlaylistRewrite.h"
#include "csm/Strings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  long end = csm_find_header_end(bytes, size);
  check(end >= -1 && end <= static_cast<long>(size));
  size_t head_length = end > 0 ? size_t(end) : size;  // an incomplete head is parsed too
  std::string head(bytes, head_length);
  csm_http_request request{};
  int verdict = csm_http_parse_head(head.data(), head.size(), &request);
  check(verdict == 0 || verdict == 400 || verdict == 505);
  check(request.header_count >= 0 && request.header_count <= CSM_MAX_HEADERS);
  if (verdict != 0) return 0;
  check(request.method_number >= 0 && request.method_number <= 10);
  check((request.protocol == csm_protocol::kRtsp) == (request.method_number >= 5));
  if (request.protocol == csm_protocol::kHttp)
    check(request.target[0] == '/' || std::strcmp(request.target, "*") == 0);
  csm_http_keep_alive(&request);
  int64_t length = 0;
  if (csm_http_body_length(&request, &length)) check(length >= -1);
  csm_http_host_allowed(&request, 8080);

  char *raw = nullptr, *decoded = nullptr, *query = nullptr;
  if (csm_http_split_target(request.target, &raw, &decoded, &query)) {
    for (const char* segment = decoded;;) {
      size_t k = std::strcspn(segment, "/\\");
      check(!(k == 2 && segment[0] == '.' && segment[1] == '.'));
      if (!segment[k]) break;
      segment += k + 1;
    }
  }
  csm_free(raw);
  csm_free(decoded);
  csm_free(query);

  char* uri = csm_strdup(request.target);
  if (uri) {
    csm_hls_byte_range range{length > 0 ? uint64_t(length) : 0, CSM_HLS_NO_OFFSET};
    csm_rewrite_uri(&uri, nullptr, "http://localhost:1/a/b/index.m3u8?svKind=audio&svHost=h",
                    "video", true, &range, "webvtt", request.headers[0].value);
    csm_free(uri);
  }
  return 0;
}
