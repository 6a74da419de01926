// What the serving modules read of upstream responses. The first byte picks the reader:
//   even: a 206 response whose Content-Range is the rest of the input, with a length from the
//         second byte, through the router's header fix-up: the copy keeps Content-Length equal
//         to the length and a Content-Range of the "bytes" form;
//   odd:  a subtitle document (the rest of the input, delivered in slices of 1 to 64 bytes
//         chosen by the second byte) through the WebVTT placeholder module with the conversion
//         asked: once the placeholder header went out, the player gets exactly as many bytes
//         as the document has (or the header's length when the document is shorter), and the
//         document callback gets the document unchanged. A WebVTT document that is text
//         and names no timestamp map always gets the header.

#include "csm/ContentRouter.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/Url.h"
#include "csm/WebVttPlaceholder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Upstream {
  const csm_callbacks* callbacks = nullptr;
  void* context = nullptr;
};
Upstream upstream;

int upstream_send(csm_module*, int, const csm_request*, const csm_callbacks* callbacks,
                  void* context) {
  upstream.callbacks = callbacks;
  upstream.context = context;
  return 0;
}

struct Player {
  bool head = false;
  int64_t announced = 0;
  std::string body;
  int completions = 0;
};

struct Session {
  int calls = 0;
  std::string document;
};

int player_headers(int, int, const csm_response* r, void* user) {
  auto* p = static_cast<Player*>(user);
  p->head = true;
  p->announced = r->content_length;
  return 0;
}
int player_data(int, int, const void* bytes, size_t length, int, void* user) {
  static_cast<Player*>(user)->body.append(static_cast<const char*>(bytes), length);
  return 0;
}
int player_complete(int, int, int, void* user) {
  ++static_cast<Player*>(user)->completions;
  return 0;
}
void session_document(int, const char*, const char* document, size_t length, void* user) {
  auto* s = static_cast<Session*>(user);
  ++s->calls;
  s->document.assign(document, length);
}

void fix_up(const uint8_t* data, size_t size) {
  csm_response in{}, out{};
  in.status = 206;
  in.content_length = size > 1 ? data[1] : -1;
  std::string range(reinterpret_cast<const char*>(data) + (size > 1 ? 2 : size),
                    size > 1 ? size - 2 : 0);
  range = range.substr(0, range.find('\0'));
  csm_response_add_header(&in, "Content-Range", range.c_str());
  check(csm_router_fixed_response(&in, &out) == 0);
  const char* value = nullptr;
  check(csm_response_find_header(&out, "Content-Range", &value) == 0);
  check(std::strncmp(value, "bytes ", 6) == 0);
  if (in.content_length >= 0) {
    check(csm_response_find_header(&out, "Content-Length", &value) == 0);
    check(std::to_string(in.content_length) == value);
  }
  csm_response_clear(&in);
  csm_response_clear(&out);
}

void placeholder(const uint8_t* data, size_t size) {
  static int table = [] {
    csm_handle_table_acquire();
    int t = -1;
    check(csm_module_table_create(&t) == 0);
    return t;
  }();
  static const char* vtt = nullptr;
  static Session session;
  if (!vtt) {
    const char* next = nullptr;
    check(csm_module_register(table, CSM_MODULE_WEBVTT_PLACEHOLDER, nullptr, nullptr, &vtt) == 0);
    check(csm_module_register(table, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &next) == 0);
    csm_module* module = nullptr;
    check(csm_module_find(table, next, &module, nullptr) == 0);
    module->ops.send = upstream_send;
    csm_module_set_option(table, vtt, CSM_WEBVTT_NEXT_MODULE, next);
    csm_module_set_option(table, vtt, CSM_WEBVTT_DOCUMENT_CALLBACK, &session_document);
    csm_module_set_option(table, vtt, CSM_WEBVTT_DOCUMENT_USER, &session);
  }
  session = {};
  size_t slice = size > 1 ? 1 + data[1] % 64 : 1;
  const uint8_t* document = data + (size > 1 ? 2 : size);
  size_t length = size > 1 ? size - 2 : 0;

  int message = -1;
  check(csm_message_create(&message) == 0);
  csm_url* url = nullptr;
  csm_url_create(&url);
  csm_url_parse(url, "http://localhost:1/sub/doc.ttml?svSubFormat=webvtt&svKind=en");
  csm_request request{};
  request.url = url;
  Player player;
  const csm_callbacks callbacks = {player_headers, player_data, player_complete};
  check(csm_module_send(table, message, vtt, &request, &callbacks, &player) == 0);
  csm_response response{};
  response.status = 200;
  response.content_length = int64_t(length);
  upstream.callbacks->headers(table, message, &response, upstream.context);
  for (size_t at = 0; at < length; at += slice) {
    size_t n = length - at < slice ? length - at : slice;
    upstream.callbacks->data(table, message, document + at, n, 1, upstream.context);
  }
  upstream.callbacks->complete(table, message, 0, upstream.context);
  check(player.completions == 1);
  check(session.calls == 1);
  const std::string text(reinterpret_cast<const char*>(document), length);
  check(session.document == text);
  const size_t mark = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  const bool webvtt = text.compare(mark, 6, "WEBVTT") == 0 &&
                      (text.size() == mark + 6 || std::strchr(" \t\r\n", text[mark + 6]));
  if (webvtt && text.find('\0') == std::string::npos &&
      text.find("X-TIMESTAMP-MAP") == std::string::npos)
    check(player.head);
  if (player.head) {
    check(player.body.rfind("WEBVTT\n", 0) == 0);
    size_t header = player.body.size() > length ? player.body.size() : length;
    check(player.body.size() == header);
    check(player.announced == -1 || player.announced == int64_t(player.body.size()));
  } else {
    check(player.body.empty());
  }
  csm_url_free(url);
  csm_message_destroy(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    fix_up(data, size);
  else
    placeholder(data, size);
  return 0;
}
