#include "csm/SeekRequest.h"

#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/Strings.h"
#include "csm/Threading.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

namespace {

struct State {
  char* next = nullptr;
  char* device = nullptr;  // "%#x"
  char* client = nullptr;
};

struct Record : csm_relay {
  int method;
  bool marked;
};

void report(csm_module* m, int event, void* data) {
  if (m->event) m->event(m->name, event, data, m->event_user);
}

int on_headers(int, int message, const csm_response* response, void* context) {
  auto* r = static_cast<Record*>(static_cast<csm_relay*>(context));
  csm_module* m = r->module;
  const char* value = nullptr;
  if (r->method == CSM_METHOD_GET && response->status == 200) {
    if (csm_response_find_header(response, "Transfer-Encoding", &value) != 0 || !value) {
      report(m, CSM_SEEK_EVENT_NO_TRANSFER_CODING, nullptr);
    } else if (csm_strcasecmp(value, "chunked") != 0) {
      report(m, CSM_SEEK_EVENT_UNREADABLE, nullptr);
    }
  }
  if (csm_response_find_header(response, CSM_SEEK_TEXT_HEADER, &value) == 0 && value) {
    const void* pair[2] = {value,
                           reinterpret_cast<const void*>(std::char_traits<char>::length(value))};
    report(m, CSM_SEEK_EVENT_TEXT, pair);
  }
  if (r->method == CSM_METHOD_GET) {
    if (csm_response_find_header(response, CSM_SEEK_HEX_HEADER, &value) == 0 && value) {
      r->marked = true;
      unsigned number = 0;
      if (std::sscanf(value, "%x", &number) != 1) {
        report(m, CSM_SEEK_EVENT_UNREADABLE, nullptr);
        number = 0;
      }
      report(m, CSM_SEEK_EVENT_HEX, &number);
    } else {
      report(m, CSM_SEEK_EVENT_HEX_ABSENT, nullptr);
    }
  }
  return r->client.headers(m->table, message, response, r->client_context);
}

int on_complete(int, int message, int status, void* context) {
  auto* r = static_cast<Record*>(static_cast<csm_relay*>(context));
  csm_message_remove_module(message, r->module);
  Record copy = *r;
  delete r;
  int result = status == CSM_DONE && copy.marked ? 2 : status;
  return copy.client.complete(copy.module->table, message, result, copy.client_context);
}

const csm_callbacks kForward = {on_headers, csm_relay_data, on_complete};

int sk_init(csm_module* module) {
  module->state = new (std::nothrow) State;
  return module->state ? 0 : 1;
}

int sk_destroy(csm_module* module, csm_sem* done) {
  auto* s = static_cast<State*>(module->state);
  if (s) {
    csm_free(s->next);
    csm_free(s->device);
    csm_free(s->client);
    delete s;
  }
  module->state = nullptr;
  csm_sem_post(done);
  return s ? 0 : 1;
}

int sk_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<State*>(module->state);
  if (!s) return 1;
  switch (option) {
    case CSM_SEEK_NEXT_MODULE: return csm_str_replace(&s->next, va_arg(args, const char*)) ? 1 : 0;
    case CSM_SEEK_DEVICE_ID: {
      char text[16];
      std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(va_arg(args, int)));
      return csm_str_replace(&s->device, text) ? 1 : 0;
    }
    case CSM_SEEK_CLIENT_TEXT:
      return csm_str_replace(&s->client, va_arg(args, const char*)) ? 1 : 0;
    default: return 1;
  }
}

int sk_get_option(csm_module*, int, va_list) { return 1; }

int sk_send(csm_module* module, int message, const csm_request* request,
            const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<State*>(module->state);
  if (!s || !request || !callbacks || !s->next) return 1;
  csm_request copy = *request;
  char seek[40];
  int added = (request->range ? 1 : 0) + (s->device ? 1 : 0) + 1 + (s->client ? 1 : 0);
  if (copy.header_count + added > CSM_MAX_HEADERS) return 1;
  if (request->range) {
    // The range's first value is the play position in milliseconds; the box takes seconds.
    std::snprintf(seek, sizeof seek, "npt=%" PRId64 "-", int64_t(request->range[0]) / 1000);
    copy.headers[copy.header_count++] = {CSM_SEEK_HEADER, seek};
  }
  if (s->device) copy.headers[copy.header_count++] = {CSM_SEEK_DEVICE_HEADER, s->device};
  copy.headers[copy.header_count++] = {CSM_SEEK_FIXED_HEADER, "1"};
  if (s->client) copy.headers[copy.header_count++] = {CSM_SEEK_CLIENT_HEADER, s->client};
  auto* r = new (std::nothrow) Record{{module, *callbacks, context}, request->method, false};
  if (!r || csm_message_set_context(message, module, r) != 0) {
    delete r;
    return 1;
  }
  int result = csm_module_send(module->table, message, s->next, &copy, &kForward,
                               static_cast<csm_relay*>(r));
  if (result != 0) {
    csm_message_remove_module(message, module);
    delete r;
  }
  return result;
}

int sk_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<State*>(module->state);
  return s ? csm_module_cancel_next(module, message, s->next, mode) : 1;
}

void announce(void* argument) {
  auto* m = static_cast<csm_module*>(argument);
  report(m, CSM_SEEK_EVENT_STARTED, nullptr);
}

int sk_start(csm_module* module) {
  // The started event from the caller's thread: there is nothing to wait for.
  announce(module);
  return 0;
}

const csm_module_ops kOps = {sk_init, sk_destroy, sk_set_option, sk_get_option,
                             sk_send, sk_cancel,  sk_start};

}  // namespace

const csm_module_ops* csm_seek_request_ops() { return &kOps; }
