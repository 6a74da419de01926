// The multipart filter as a channel's entry module, in a table of its own: the module behind
// it is a second filter whose send is replaced, so the target holds the callbacks the filter
// gives the transport. The input's first line is the response's Content-Type; the rest is
// the body, handed over in slices of 1 to 256 bytes (the first byte says), so boundaries,
// part header names and values and part bodies are split across calls. Every part reported
// must be a well-formed response, and no more body bytes may come out than went in.

#include "csm/Buffers.h"
#include "csm/HttpTransport.h"
#include "csm/Modules.h"
#include "csm/MultipartFilter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// What the filter gave the module behind it.
struct Behind {
  csm_callbacks forward{};
  void* context = nullptr;
  int sends = 0;
};
Behind behind;

int behind_send(csm_module*, int, const csm_request*, const csm_callbacks* callbacks,
                void* context) {
  behind.forward = *callbacks;
  behind.context = context;
  ++behind.sends;
  return 0;
}

// What the filter reported to the caller in front of it.
struct Front {
  int32_t status = 0;
  int heads = 0;
  size_t bytes = 0;
  int completions = 0;
};

int front_headers(int, int, const csm_response* response, void* context) {
  auto* front = static_cast<Front*>(context);
  check(response->header_count >= 0 && response->header_count <= CSM_MAX_HEADERS);
  for (int i = 0; i < response->header_count; ++i)
    check(response->headers[i].name && response->headers[i].value);
  check(response->content_length >= -1);
  check(response->status == front->status);
  ++front->heads;
  return 0;
}

int front_data(int, int, const void*, size_t length, int, void* context) {
  static_cast<Front*>(context)->bytes += length;
  return 0;
}

int front_complete(int, int, int, void* context) {
  ++static_cast<Front*>(context)->completions;
  return 0;
}

struct Channel {
  int table = -1;
  const char* entry = nullptr;
  Channel() {
    check(csm_module_table_create(&table) == 0);
    const char* next = nullptr;
    check(csm_module_register(table, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &entry) == 0);
    check(csm_module_register(table, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &next) == 0);
    csm_module* module = nullptr;
    check(csm_module_find(table, next, &module, nullptr) == 0);
    module->ops.send = behind_send;
    check(csm_module_set_option(table, entry, CSM_MULTIPART_NEXT_MODULE, next) == 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Channel channel;
  if (size < 1) return 0;
  size_t slice = 1 + data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;
  const void* lf = std::memchr(bytes, '\n', length);
  size_t line = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes) : length;
  std::string type(bytes, line);
  const char* body = bytes + (lf ? line + 1 : line);
  size_t body_length = length - (body - bytes);

  int message = 0;
  check(csm_message_create(&message) == 0);
  Front front;
  front.status = 206;
  const csm_callbacks callbacks{front_headers, front_data, front_complete};
  csm_request request{};
  int sends = behind.sends;
  check(csm_module_send(channel.table, message, channel.entry, &request, &callbacks, &front) == 0);
  check(behind.sends == sends + 1);

  csm_response outer{};
  outer.status = front.status;
  outer.content_length = -1;
  csm_response_add_header(&outer, csm_http_names::kContentType, type.c_str());
  behind.forward.headers(channel.table, message, &outer, behind.context);
  csm_response_clear(&outer);
  for (size_t at = 0; at < body_length; at += slice) {
    size_t n = body_length - at < slice ? body_length - at : slice;
    behind.forward.data(channel.table, message, body + at, n, 1, behind.context);
  }
  behind.forward.complete(channel.table, message, CSM_DONE, behind.context);

  check(front.heads >= 1 && front.completions == 1 && front.bytes <= body_length);
  csm_message_destroy(message);
  return 0;
}
