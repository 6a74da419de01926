// The WebVTT placeholder module: a subtitle document fetched whole for the session, and a
// WebVTT document of the same length for the player.

#include "csm/WebVttPlaceholder.h"

#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <cinttypes>
#include <cstdint>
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
  bool unusable;    // a WebVTT document that is not text or whose map does not read
  bool map_absent;  // a WebVTT document without a map: the header names none either
  char* range;      // the upstream's Content-Range of a partial answer, which stays partial
};

void free_record(Record* r) {
  if (r->document) csm_buffer_unref(r->document);
  csm_free(r->track);
  csm_free(r->range);
  csm_free(r);
}

// "%02d:%02d:%02d.%03d" with at least three fields read.
bool read_time(const char* text, Time* t) {
  *t = {};
  return std::sscanf(text, "%2d:%2d:%2d.%3d", &t->hours, &t->minutes, &t->seconds, &t->ms) >= 3;
}

bool read_map(Record* r, const char* map) {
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

bool find_map(Record* r) {
  if (r->map_found) return true;
  const char* map = std::strstr(r->document, "X-TIMESTAMP-MAP");
  return map && read_map(r, map);
}

// The first begin="hh:mm:ss.mmm".
bool find_begin(const char* document, Time* start) {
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

// ---- documents that are WebVTT themselves ----

// The WebVTT signature: an optional byte-order mark, "WEBVTT", then a space, a tab, a line
// end or the end of the document. 1 yes, 0 no, -1 not known until more bytes come.
int webvtt_signature(const char* d, size_t length, bool complete) {
  size_t at = length >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  static constexpr char kWord[] = "WEBVTT";
  for (size_t i = 0; i < 6; ++i) {
    if (at + i == length) return complete ? 0 : -1;
    if (d[at + i] != kWord[i]) return 0;
  }
  if (at + 6 == length) return complete ? 1 : -1;
  char c = d[at + 6];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' ? 1 : 0;
}

// The offset of the header block's end (its first empty line), or SIZE_MAX while the bytes so
// far hold none. Lines end in CR LF, LF or CR.
size_t header_end(const char* d, size_t length) {
  size_t line = 0;
  for (size_t i = 0; i < length; ++i) {
    if (d[i] != '\r' && d[i] != '\n') continue;
    if (i == line && line > 0) return line;
    if (d[i] == '\r') {
      if (i + 1 == length) return SIZE_MAX;  // the LF of a CR LF may follow
      if (d[i + 1] == '\n') ++i;
    }
    line = i + 1;
  }
  return SIZE_MAX;
}

// Decimal digits (the value saturating); their count.
size_t digits(const char* c, int* value) {
  size_t n = 0;
  int v = 0;
  for (; c[n] >= '0' && c[n] <= '9'; ++n)
    if (v < 100000000) v = v * 10 + (c[n] - '0');
  *value = v;
  return n;
}

// A cue time: "mm:ss.ttt" or "hh:mm:ss.ttt" (two or more digits of hours).
bool read_cue_time(const char* c, Time* t) {
  int first = 0, second = 0, third = 0, ms = 0;
  size_t n = digits(c, &first);
  if (n < 2 || c[n] != ':') return false;
  c += n + 1;
  if (digits(c, &second) != 2) return false;
  c += 2;
  if (*c == ':') {
    if (digits(c + 1, &third) != 2) return false;
    c += 3;
    *t = {first, second, third, 0};
  } else {
    if (n != 2) return false;
    *t = {0, first, second, 0};
  }
  if (*c != '.' || digits(c + 1, &ms) != 3) return false;
  t->ms = ms;
  return t->minutes < 60 && t->seconds < 60;
}

// The first cue's start: the time that opens the first line after `from` holding "-->".
bool find_cue_start(const char* document, size_t from, Time* start) {
  for (const char* arrow = std::strstr(document + from, "-->"); arrow;
       arrow = std::strstr(arrow + 3, "-->")) {
    const char* line = arrow;
    while (line > document + from && line[-1] != '\n' && line[-1] != '\r') --line;
    while (*line == ' ' || *line == '\t') ++line;
    if (read_cue_time(line, start)) return true;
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

// The timestamp map and the first start time the header is made of; false while they are
// not known (yet, or ever). A WebVTT document takes its map from its header block, where a
// document without one has cue times that are the presentation's (MPEG-TS time 0 at local
// time 0) and gets a header without one too, and its start from its first cue; one without cues gets the header without a cue
// (`cue` false) once it is complete. Any other document takes both from its text.
bool find_timing(Record* r, bool complete, Time* start, bool* cue) {
  *cue = true;
  if (r->unusable) return false;
  const int webvtt = webvtt_signature(r->document, r->length, complete);
  if (webvtt < 0) return false;
  if (webvtt == 0) return find_map(r) && find_begin(r->document, start);
  if (std::memchr(r->document, 0, r->length)) {  // not text
    r->unusable = true;
    return false;
  }
  size_t end = header_end(r->document, r->length);
  if (end == SIZE_MAX) {
    if (!complete) return false;
    end = r->length;
  }
  if (!r->map_found) {
    const char* map = std::strstr(r->document, "X-TIMESTAMP-MAP");
    if (map && size_t(map - r->document) < end) {
      if (!read_map(r, map)) {  // the header block is whole: the map will not mend
        r->unusable = true;
        return false;
      }
    } else {
      r->mpegts = 0;
      r->local = {};
      r->map_found = true;
      r->map_absent = true;
    }
  }
  if (find_cue_start(r->document, end, start)) return true;
  *cue = false;
  return complete;
}

void send_header(Record* r, bool complete) {
  Time start{};
  bool cue = true;
  if (!r->document || !find_timing(r, complete, &start, &cue)) return;
  constexpr size_t kHeaderSize = 512;
  auto* header = static_cast<char*>(csm_buffer_alloc(kHeaderSize));
  if (!header) return;
  header[0] = 0;
  size_t used = 0;
  char line[160];
  append_line(header, kHeaderSize, &used, "WEBVTT\n");
  if (r->map_absent) {
    append_line(header, kHeaderSize, &used, "\n");
  } else {
    std::snprintf(line, sizeof(line), "X-TIMESTAMP-MAP=MPEGTS:%llu,LOCAL:%02d:%02d:%02d.%03d\n\n",
                  static_cast<unsigned long long>(r->mpegts), r->local.hours, r->local.minutes,
                  r->local.seconds, r->local.ms);
    append_line(header, kHeaderSize, &used, line);
  }
  if (cue) {
    if (start.ms == 999) start.ms = 998;
    std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d --> %02d:%02d:%02d.%03d\n&nbsp;\n",
                  start.hours, start.minutes, start.seconds, start.ms, start.hours, start.minutes,
                  start.seconds, start.ms + 1);
    append_line(header, kHeaderSize, &used, line);
  }

  csm_response response{};
  response.status = r->range ? 206 : 200;
  if (r->range) csm_response_add_header(&response, csm_http_names::kContentRange, r->range);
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

// The header once it can be made, then padding for the bytes not yet answered.
void send_rest(Record* r, bool complete) {
  if (!r->started) send_header(r, complete);
  if (r->started && int64_t(r->length) > r->sent) {
    send_padding(r, size_t(int64_t(r->length) - r->sent));
    r->sent = int64_t(r->length);
  }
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
  const char* range = nullptr;
  csm_free(r->range);
  r->range = response->status == 206 &&
                     csm_response_find_header(response, csm_http_names::kContentRange, &range) == 0
                 ? csm_strdup(range)
                 : nullptr;
  return 0;
}

int on_data(int table, int message, const void* bytes, size_t length, int flag, void* context) {
  auto* r = static_cast<Record*>(context);
  if (r->pass_through)
    return r->client.data ? r->client.data(table, message, bytes, length, flag, r->client_context)
                          : 0;
  if (csm_buffer_append(&r->document, &r->length, bytes, length) != 0) return 1;
  send_rest(r, false);
  return 0;
}

int on_complete(int table, int message, int status, void* context) {
  auto* r = static_cast<Record*>(context);
  auto* s = static_cast<State*>(r->module->state);
  if (!r->pass_through && status == 0) send_rest(r, true);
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
