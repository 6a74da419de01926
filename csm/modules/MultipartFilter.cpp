// The multipart response filter: the entry module of every message channel.

#include "csm/MultipartFilter.h"

#include "csm/BodyDecoders.h"
#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/Strings.h"
#include "csm/Threading.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FilterState {
  char* next;  // the module requests go on to
};

// One per message, from send to completion; touched only on the next module's thread once
// send has returned.
struct MessageRecord {
  int table;
  int message;
  csm_response* part;  // the part being read, null between parts
  csm_callbacks front;
  void* context;
  int32_t outer_status;
  csm_multipart_parser* parser;
  csm_module* module;
  // A header name or value may arrive in pieces (split across reads).
  enum { kNone, kName, kValue } last;
  char* pending_name;
  bool dropping;  // the current header line is beyond the 64 kept
};

void free_record(MessageRecord* r) {
  csm_multipart_free(r->parser);
  csm_response_free(r->part);
  csm_free(r->pending_name);
  csm_free(r);
}

bool append_text(char** field, const char* text, size_t length) {
  size_t old = csm_strlen(*field);
  auto* grown = static_cast<char*>(csm_realloc(*field, old + length + 1));
  if (!grown) return false;
  csm_memcpy(grown + old, text, length);
  grown[old + length] = 0;
  *field = grown;
  return true;
}

bool start_part(MessageRecord* r) { return r->part || csm_response_create(&r->part) == 0; }

// A name still waiting for its value becomes a header with an empty value.
void settle_name(MessageRecord* r) {
  if (r->pending_name && start_part(r)) csm_response_add_header(r->part, r->pending_name, "");
  csm_free(r->pending_name);
  r->pending_name = nullptr;
}

MessageRecord* record_of(csm_multipart_parser* parser) {
  return static_cast<MessageRecord*>(csm_multipart_get_user(parser));
}

int on_part_name(csm_multipart_parser* parser, const char* text, size_t length) {
  MessageRecord* r = record_of(parser);
  bool continued = r->last == MessageRecord::kName;
  if (!continued) settle_name(r);
  r->last = MessageRecord::kName;
  if (!start_part(r)) return 0;
  if (!continued) r->dropping = r->part->header_count >= CSM_MAX_HEADERS;  // 64 kept
  if (!r->dropping) append_text(&r->pending_name, text, length);
  return 0;
}

int on_part_value(csm_multipart_parser* parser, const char* text, size_t length) {
  MessageRecord* r = record_of(parser);
  if (!start_part(r)) return 0;
  if (r->dropping) {
    r->last = MessageRecord::kValue;
    return 0;
  }
  if (r->last == MessageRecord::kName && r->pending_name) {
    char* value = csm_strndup(text, length);
    if (value) csm_response_add_header(r->part, r->pending_name, value);
    csm_free(value);
    csm_free(r->pending_name);
    r->pending_name = nullptr;
  } else if (r->last == MessageRecord::kValue && r->part->header_count > 0) {
    append_text(&r->part->headers[r->part->header_count - 1].value, text, length);
  }
  r->last = MessageRecord::kValue;
  return 0;
}

int on_part_begin(csm_multipart_parser* parser) {
  MessageRecord* r = record_of(parser);
  r->last = MessageRecord::kNone;
  r->dropping = false;
  return 0;
}

int on_part_headers(csm_multipart_parser* parser) {
  MessageRecord* r = record_of(parser);
  settle_name(r);
  r->last = MessageRecord::kNone;
  r->dropping = false;
  if (!start_part(r)) return 0;
  const char* length = nullptr;
  r->part->content_length = -1;
  if (csm_response_find_header(r->part, csm_http_names::kContentLength, &length) == 0) {
    char* end = nullptr;
    long long value = std::strtoll(length, &end, 10);
    if (end != length && value >= 0) r->part->content_length = value;
  }
  r->part->status = r->outer_status;
  if (r->front.headers) r->front.headers(r->table, r->message, r->part, r->context);
  csm_response_free(r->part);
  r->part = nullptr;
  return 0;
}

int on_part_data(csm_multipart_parser* parser, const char* bytes, size_t length) {
  MessageRecord* r = record_of(parser);
  if (r->front.data) r->front.data(r->table, r->message, bytes, length, 1, r->context);
  return 0;
}

const csm_multipart_settings kPartCallbacks = {
    on_part_name, on_part_value, on_part_data, on_part_begin, on_part_headers, nullptr, nullptr,
};

int on_headers(int table, int message, const csm_response* response, void* context) {
  auto* r = static_cast<MessageRecord*>(context);
  const char* type = nullptr;
  if (!r->parser && csm_response_find_header(response, csm_http_names::kContentType, &type) == 0) {
    char delimiter[256];
    if (csm_multipart_delimiter(type, delimiter, sizeof(delimiter))) {
      r->parser = csm_multipart_create(delimiter, &kPartCallbacks);
      csm_multipart_set_user(r->parser, r);
    }
  }
  r->outer_status = response->status;
  return r->front.headers ? r->front.headers(table, message, response, r->context) : 0;
}

int on_data(int table, int message, const void* bytes, size_t length, int flag, void* context) {
  auto* r = static_cast<MessageRecord*>(context);
  if (r->parser) {
    csm_multipart_parse(r->parser, static_cast<const char*>(bytes),
                        length);  // bytes it cannot place are dropped
    return 0;
  }
  return r->front.data ? r->front.data(table, message, bytes, length, flag, r->context) : 0;
}

int on_complete(int table, int message, int status, void* context) {
  auto* r = static_cast<MessageRecord*>(context);
  csm_message_remove_module(message, r->module);
  if (r->front.complete) r->front.complete(table, message, status, r->context);
  free_record(r);
  return 0;
}

const csm_callbacks kForward = {on_headers, on_data, on_complete};

int filter_init(csm_module* module) {
  module->state = csm_calloc(1, sizeof(FilterState));
  return module->state ? 0 : 1;
}

int filter_destroy(csm_module* module, csm_sem* done) {
  if (auto* s = static_cast<FilterState*>(module->state)) {
    csm_free(s->next);
    csm_free(s);
    module->state = nullptr;
  }
  csm_sem_post(done);
  return 0;
}

int filter_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<FilterState*>(module->state);
  if (!s || option != CSM_MULTIPART_NEXT_MODULE) return 1;
  return csm_str_replace(&s->next, va_arg(args, const char*)) == 0 ? 0 : 1;
}

int filter_get_option(csm_module*, int, va_list) { return 1; }

int filter_send(csm_module* module, int message, const csm_request* request,
                const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<FilterState*>(module->state);
  if (!s || !request) return 1;
  csm_request copy = *request;
  auto* r = static_cast<MessageRecord*>(csm_calloc(1, sizeof(MessageRecord)));
  if (!r) return 1;
  if (int failed = csm_message_set_context(message, module, r)) {
    csm_free(r);
    return failed;
  }
  if (callbacks) r->front = *callbacks;
  r->context = context;
  r->table = module->table;
  r->message = message;
  r->module = module;
  int result = s->next ? csm_module_send(module->table, message, s->next, &copy, &kForward, r) : 1;
  if (result != 0) {
    csm_message_remove_module(message, module);
    free_record(r);
  }
  return result;
}

int filter_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<FilterState*>(module->state);
  if (!s || !s->next) return 1;
  return csm_module_cancel(module->table, message, s->next, mode);
}

const csm_module_ops kOps = {
    filter_init,   filter_destroy, filter_set_option, filter_get_option, filter_send,
    filter_cancel, nullptr};

}  // namespace

const csm_module_ops* csm_multipart_filter_ops() { return &kOps; }

bool csm_multipart_delimiter(const char* content_type, char* delimiter, size_t size) {
  namespace names = csm_http_names;
  if (!content_type || !delimiter ||
      csm_strncasecmp(content_type, names::kMultipart, std::strlen(names::kMultipart)) != 0)
    return false;
  const char* at = csm_strcasestr(content_type, names::kBoundary);
  if (!at) return false;
  const char* begin = at + std::strlen(names::kBoundary);
  const char* end = begin;
  while (*end && *end != ';') ++end;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
    ++begin;
    --end;
  }
  if (end == begin) return false;
  int written = std::snprintf(delimiter, size, "--%.*s", static_cast<int>(end - begin), begin);
  return written > 0 && static_cast<size_t>(written) < size;
}
