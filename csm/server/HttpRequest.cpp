// Request heads of the local server: the end of a head, the request line and headers, the
// keep-alive rule, the announced body, the Host check and the target's path.

#include "csm/HttpServer.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/Strings.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr const char* kMethods[] = {"GET",  "POST",  "HEAD",     "PUT",      "DELETE", "OPTIONS",
                                    "PLAY", "SETUP", "TEARDOWN", "DESCRIBE", "PAUSE"};
constexpr int kFirstRtspMethod = 5;
constexpr int kMethodCount = 11;

struct Reason {
  int code;
  const char* text;
};
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

// The next line of a head: its end is cut (CR LF or LF); null at the end of the head.
char* next_line(char** cursor, char* end) {
  if (*cursor >= end) return nullptr;
  char* line = *cursor;
  char* lf = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
  char* stop = lf ? lf : end;
  *cursor = lf ? lf + 1 : end;
  if (stop > line && stop[-1] == '\r') --stop;
  *stop = 0;
  return line;
}

// The next run of non-spaces; the spaces after it are cut.
char* next_word(char** cursor) {
  char* c = *cursor;
  while (*c == ' ') ++c;
  if (!*c) return nullptr;
  char* word = c;
  while (*c && *c != ' ') ++c;
  if (*c) *c++ = 0;
  *cursor = c;
  return word;
}

}  // namespace

const char* csm_http_reason(int code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return r.text;
  return "Unknown";
}

long csm_find_header_end(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 && c != '\r' && c != '\n') return -1;
    if (c == 0x7F) return -1;
    if (c != '\n') continue;
    if (i + 1 < length && bytes[i + 1] == '\n') return static_cast<long>(i + 2);
    if (i + 2 < length && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
      return static_cast<long>(i + 3);
  }
  return 0;
}

int csm_http_parse_head(char* head, size_t length, csm_http_request* out) {
  if (!head || !out) return 400;
  *out = {};
  char* cursor = head;
  char* end = head + length;
  char* line = next_line(&cursor, end);
  if (!line) return 400;
  while (*line == ' ' || *line == '\t') ++line;
  char* words = line;
  char* method = next_word(&words);
  char* target = next_word(&words);
  char* protocol = next_word(&words);
  if (!method || !target || !protocol || next_word(&words)) return 400;
  out->method = method;
  out->target = target;
  int first = 0, last = kMethodCount;
  if (std::strncmp(protocol, "HTTP/", 5) == 0) {
    out->protocol = csm_protocol::kHttp;
    last = kFirstRtspMethod;
  } else if (std::strncmp(protocol, "RTSP/", 5) == 0) {
    out->protocol = csm_protocol::kRtsp;
    first = kFirstRtspMethod;
  } else {
    return 400;
  }
  out->version = protocol + 5;
  out->method_number = -1;
  for (int i = first; i < last; ++i)
    if (std::strcmp(method, kMethods[i]) == 0) out->method_number = i;
  if (out->method_number < 0) return 400;
  if (out->protocol == csm_protocol::kHttp && target[0] != '/' && std::strcmp(target, "*") != 0)
    return 400;
  while (char* header = next_line(&cursor, end)) {
    if (!*header) break;
    if (out->header_count >= CSM_MAX_HEADERS) continue;
    char* colon = std::strchr(header, ':');
    if (!colon || colon == header) continue;
    *colon = 0;
    char* value = colon + 1;
    while (*value == ' ') ++value;
    out->headers[out->header_count++] = {header, value};
  }
  if (std::strcmp(out->version, "1.0") != 0 && std::strcmp(out->version, "1.1") != 0) return 505;
  return 0;
}

const char* csm_http_header(const csm_http_request* r, const char* name) {
  for (int i = 0; r && i < r->header_count; ++i)
    if (csm_strcasecmp(r->headers[i].name, name) == 0) return r->headers[i].value;
  return nullptr;
}

bool csm_http_keep_alive(const csm_http_request* r) {
  if (const char* connection = csm_http_header(r, "Connection"))
    return csm_strcasecmp(connection, "keep-alive") == 0;
  return r->version && std::strcmp(r->version, "1.1") == 0;
}

bool csm_http_body_length(const csm_http_request* r, int64_t* length) {
  *length = -1;
  const char* value = csm_http_header(r, "Content-Length");
  if (!value) return true;
  int64_t n = 0;
  const char* c = value;
  if (*c < '0' || *c > '9') return false;
  for (; *c >= '0' && *c <= '9'; ++c) {
    if (n > (INT64_MAX - 9) / 10) return false;
    n = n * 10 + (*c - '0');
  }
  while (*c == ' ' || *c == '\t') ++c;
  if (*c) return false;
  *length = n;
  return true;
}

bool csm_http_host_allowed(const csm_http_request* r, uint16_t port) {
  const char* host = csm_http_header(r, "Host");
  if (!host) return false;
  char expected[32];
  for (const char* name : {"127.0.0.1", "localhost"}) {
    csm_snprintf(expected, sizeof(expected), "%s:%u", name, static_cast<unsigned>(port));
    if (csm_strcasecmp(host, expected) == 0) return true;
  }
  return false;
}

bool csm_http_split_target(const char* target, char** raw_path, char** decoded_path, char** query) {
  *raw_path = *decoded_path = *query = nullptr;
  const char* question = std::strchr(target, '?');
  size_t path_length = question ? static_cast<size_t>(question - target) : std::strlen(target);
  *raw_path = csm_strndup(target, path_length);
  *decoded_path = static_cast<char*>(csm_malloc(path_length + 1));
  if (question) *query = csm_strdup(question + 1);
  if (!*raw_path || !*decoded_path || (question && !*query)) return false;
  size_t n = csm_percent_decode(target, path_length, *decoded_path, path_length + 1, 0);
  (*decoded_path)[n < path_length ? n : path_length] = 0;
  if (std::strlen(*decoded_path) != n) return false;  // a decoded NUL byte
  // No ".." segment, with "/" or "\" as separators.
  const char* segment = *decoded_path;
  while (true) {
    size_t k = std::strcspn(segment, "/\\");
    if (k == 2 && segment[0] == '.' && segment[1] == '.') return false;
    if (!segment[k]) break;
    segment += k + 1;
  }
  return true;
}
