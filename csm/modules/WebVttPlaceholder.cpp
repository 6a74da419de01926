// The WebVTT placeholder module: a subtitle document fetched whole for the session, and a
// WebVTT document of the same length for the player.

#include "csm/WebVttPlaceholder.h"

#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

struct State {
  char* next;
  csm_webvtt_document_fn document;
  void* document_user;
};

struct Time {
  int hours, minutes, seconds, ms;
};

struct Record {
  csm_module* module;
  csm_callbacks client;
  void* client_context;
  int message;
  char* track;
  bool pass_through;
  char* document;  // a reference-counted buffer, kept zero-terminated
  size_t length;
  int64_t expected;
  int64_t sent;
  bool map_found;
  uint64_t mpegts;
  Time local;
  bool started;
};

void free_record(Record* r) {
  if (r->document) csm_buffer_unref(r->document);
  csm_free(r->track);
  csm_free(r);
}

// "%02d:%02d:%02d.%03d" with at least three fields read.
bool read_time(const char* text, Time* t) {
  *t = {};
  return std::sscanf(text, "%2d:%2d:%2d.%3d", &t->hours, &t->minutes, &t->seconds, &t->ms) >= 3;
}

bool find_map(Record* r) {
  if (r->map_found) return true;
  const char* map = std::strstr(r->document, "X-TIMESTAMP-MAP");
  if (!map) return false;
  const char* local = std::strstr(map, "LOCAL:");
  const char* mpegts = std::strstr(map, "MPEGTS:");
  unsigned long long ticks = 0;
  if (!local || !mpegts || !read_time(local + 6, &r->local) ||
      std::sscanf(mpegts + 7, "%llu", &ticks) != 1)
    return false;
  r->mpegts = ticks;
  r->map_found = true;
  return true;
}

// The first begin="hh:mm:ss.mmm".
bool find_start(const char* document, Time* start) {
  for (const char* at = std::strstr(document, "begin"); at; at = std::strstr(at + 1, "begin")) {
    const char* c = at + 5;
    while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') ++c;
    if (*c++ != '=') continue;
    while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') ++c;
    if (*c++ != '"') continue;
    if (read_time(c, start)) return true;
  }
  return false;
}

// Appends a line only when it fits whole in what is left.
void append_line(char* out, size_t size, size_t* used, const char* line) {
  size_t n = std::strlen(line);
  if (*used + n < size) {
    std::memcpy(out + *used, line, n + 1);
    *used += n;
  }
}

void send_header(Record* r) {
  Time start{};
  if (!find_map(r) || !find_start(r->document, &start)) return;
  constexpr size_t kHeaderSize = 512;
  auto* header = static_cast<char*>(csm_buffer_alloc(kHeaderSize));
  if (!header) return;
  header[0] = 0;
  size_t used = 0;
  char line[160];
  append_line(header, kHeaderSize, &used, "WEBVTT\n");
  std::snprintf(line, sizeof(line), "X-TIMESTAMP-MAP=MPEGTS:%llu,LOCAL:%02d:%02d:%02d.%03d\n\n",
                static_cast<unsigned long long>(r->mpegts), r->local.hours, r->local.minutes,
                r->local.seconds, r->local.ms);
  append_line(header, kHeaderSize, &used, line);
  if (start.ms == 999) start.ms = 998;
  std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d --> %02d:%02d:%02d.%03d\n&nbsp;\n",
                start.hours, start.minutes, start.seconds, start.ms, start.hours, start.minutes,
                start.seconds, start.ms + 1);
  append_line(header, kHeaderSize, &used, line);

  csm_response response{};
  response.status = 200;
  response.content_length =
      r->expected > 0 ? (r->expected > int64_t(used) ? r->expected : int64_t(used)) : -1;
  csm_response_add_header(&response, CSM_WEBVTT_MEDIA_TYPE_HEADER, "text/vtt");
  int table = r->module->table;
  if (r->client.headers) r->client.headers(table, r->message, &response, r->client_context);
  csm_response_clear(&response);
  if (r->client.data) r->client.data(table, r->message, header, used, 0, r->client_context);
  csm_buffer_unref(header);
  r->sent = int64_t(used);
  r->started = true;
}

// A block of exactly `length` bytes: "NOTE", spaces and a line feed; line feeds alone when
// shorter than six bytes.
void send_padding(Record* r, size_t length) {
  auto* block = static_cast<char*>(csm_buffer_alloc(length));
  if (!block) return;
  if (length < 6) {
    std::memset(block, '\n', length);
  } else {
    std::memcpy(block, "NOTE ", 5);
    std::memset(block + 5, ' ', length - 6);
    block[length - 1] = '\n';
  }
  if (r->client.data)
    r->client.data(r->module->table, r->message, block, length, 0, r->client_context);
  csm_buffer_unref(block);
}

int on_headers(int table, int message, const csm_response* response, void* context) {
  auto* r = static_cast<Record*>(context);
  if (response->status < 200 || response->status > 299) r->pass_through = true;
  if (r->pass_through)
    return r->client.headers ? r->client.headers(table, message, response, r->client_context) : 0;
  int64_t length = response->content_length;
  size_t size = length <= 0 ? 4096 : size_t(length) + 1;
  if (r->document) csm_buffer_unref(r->document);
  r->document = static_cast<char*>(csm_buffer_alloc(size));
  if (r->document) r->document[0] = 0;
  r->length = 0;
  r->expected = length;
  return 0;
}

int on_data(int table, int message, const void* bytes, size_t length, int flag, void* context) {
  auto* r = static_cast<Record*>(context);
  if (r->pass_through)
    return r->client.data ? r->client.data(table, message, bytes, length, flag, r->client_context)
                          : 0;
  if (csm_buffer_append(&r->document, &r->length, bytes, length) != 0) return 1;
  if (!r->started) send_header(r);
  if (r->started && int64_t(r->length) > r->sent) {
    send_padding(r, size_t(int64_t(r->length) - r->sent));
    r->sent = int64_t(r->length);
  }
  return 0;
}

int on_complete(int table, int message, int status, void* context) {
  auto* r = static_cast<Record*>(context);
  auto* s = static_cast<State*>(r->module->state);
  if (!r->pass_through && status == 0 && s && s->document)
    s->document(1, r->track, r->document ? r->document : "", r->length, s->document_user);
  csm_message_remove_module(message, r->module);
  int result =
      r->client.complete ? r->client.complete(table, message, status, r->client_context) : 0;
  free_record(r);
  return result;
}

const csm_callbacks kForward = {on_headers, on_data, on_complete};

int vtt_init(csm_module* module) {
  module->state = csm_calloc(1, sizeof(State));
  return module->state ? 0 : 1;
}

int vtt_destroy(csm_module* module, csm_sem* done) {
  if (auto* s = static_cast<State*>(module->state)) {
    csm_free(s->next);
    csm_free(s);
    module->state = nullptr;
  }
  csm_sem_post(done);
  return 0;
}

int vtt_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<State*>(module->state);
  if (!s) return 1;
  switch (option) {
    case CSM_WEBVTT_NEXT_MODULE:
      return csm_str_replace(&s->next, va_arg(args, const char*)) ? 1 : 0;
    case CSM_WEBVTT_DOCUMENT_CALLBACK: s->document = va_arg(args, csm_webvtt_document_fn); return 0;
    case CSM_WEBVTT_DOCUMENT_USER: s->document_user = va_arg(args, void*); return 0;
    default: return 1;
  }
}

int vtt_get_option(csm_module*, int, va_list) { return 1; }

int vtt_send(csm_module* module, int message, const csm_request* request,
             const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<State*>(module->state);
  if (!s || !s->next || !request || !request->url || !callbacks) return 1;
  auto* r = static_cast<Record*>(csm_calloc(1, sizeof(Record)));
  if (!r) return 1;
  r->module = module;
  r->client = *callbacks;
  r->client_context = context;
  r->message = message;
  r->expected = -1;
  csm_param_list* parameters = nullptr;
  bool convert = false;
  if (const char* query = request->url->parts[CSM_URL_QUERY];
      query && csm_param_list_create(&parameters) == 0 &&
      csm_param_list_parse(parameters, query) == 0) {
    const char* value = nullptr;
    if (csm_param_list_get(parameters, CSM_WEBVTT_CONVERSION_PARAM, &value) == 0) {
      convert = value && csm_strcasecmp(value, CSM_WEBVTT_CONVERSION_WORD) == 0;
      const char* track = nullptr;
      if (csm_param_list_get(parameters, CSM_WEBVTT_TRACK_PARAM, &track) == 0 && track)
        r->track = csm_strdup(track);
    }
  }
  csm_param_list_free(parameters);
  r->pass_through = !convert;
  if (csm_message_set_context(message, module, r) != 0) {
    free_record(r);
    return 1;
  }
  csm_request copy = *request;
  int result = csm_module_send(module->table, message, s->next, &copy, &kForward, r);
  if (result != 0) {
    csm_message_remove_module(message, module);
    free_record(r);
  }
  return result;
}

int vtt_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<State*>(module->state);
  return s ? csm_module_cancel_next(module, message, s->next, mode) : 1;
}

const csm_module_ops kOps = {vtt_init, vtt_destroy, vtt_set_option,           vtt_get_option,
                             vtt_send, vtt_cancel,  csm_module_report_started};

}  // namespace

const csm_module_ops* csm_webvtt_placeholder_ops() { return &kOps; }
