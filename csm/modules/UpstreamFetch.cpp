#include "csm/UpstreamFetch.h"

#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Upstream.h"
#include "csm/Url.h"

#include <cstring>
#include <new>

namespace {

struct State {
  csm_upstream* upstream = nullptr;
  char* next = nullptr;
  char* local = nullptr;
  csm_mutex* lock = nullptr;
};

struct Record : csm_relay {
  int message;
  bool local;
};

int on_headers(int, int message, const csm_response* response, void* context) {
  auto* r = static_cast<Record*>(static_cast<csm_relay*>(context));
  const char* value = nullptr;
  csm_module* m = r->module;
  if (csm_response_find_header(response, CSM_UPSTREAM_REPORTED_HEADER, &value) == 0 && value &&
      m->event) {
    m->event(m->name, CSM_UPSTREAM_EVENT_REPORTED, const_cast<char*>(value), m->event_user);
  }
  return r->client.headers(m->table, message, response, r->client_context);
}

int on_complete(int, int message, int status, void* context) {
  auto* r = static_cast<Record*>(static_cast<csm_relay*>(context));
  auto* s = static_cast<State*>(r->module->state);
  csm_mutex_lock(s->lock);
  csm_message_remove_module(message, r->module);
  csm_mutex_unlock(s->lock);
  Record copy = *r;
  delete r;
  return copy.client.complete(copy.module->table, message, status, copy.client_context);
}

const csm_callbacks kForward = {on_headers, csm_relay_data, on_complete};

void free_state(State* s) {
  csm_upstream_free(s->upstream);
  csm_free(s->next);
  csm_free(s->local);
  csm_mutex_free(s->lock);
  delete s;
}

int up_init(csm_module* module) {
  auto* s = new (std::nothrow) State;
  if (!s) return 3;
  if (csm_upstream_create(&s->upstream) != 0 || csm_mutex_create(&s->lock) != 0) {
    free_state(s);
    return 3;
  }
  csm_upstream_restrict(s->upstream);
  module->state = s;
  return 0;
}

int up_destroy(csm_module* module, csm_sem* done) {
  if (auto* s = static_cast<State*>(module->state)) free_state(s);
  module->state = nullptr;
  csm_sem_post(done);
  return 0;
}

int up_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<State*>(module->state);
  if (!s) return 1;
  int result = 1;
  csm_mutex_lock(s->lock);
  switch (option) {
    case CSM_UPSTREAM_DEFAULTS: {
      const csm_url* url = va_arg(args, const csm_url*);
      result = url ? csm_upstream_set_defaults(s->upstream, url->parts[CSM_URL_SCHEME],
                                               url->parts[CSM_URL_HOST], url->parts[CSM_URL_PORT],
                                               url->parts[CSM_URL_QUERY])
                   : 1;
      break;
    }
    case CSM_UPSTREAM_NEXT_MODULE:
      result = csm_str_replace(&s->next, va_arg(args, const char*)) ? 1 : 0;
      break;
    case CSM_UPSTREAM_LOCAL_MODULE:
      result = csm_str_replace(&s->local, va_arg(args, const char*)) ? 1 : 0;
      break;
    case CSM_UPSTREAM_ALLOW_ORIGIN: {
      const char* scheme = va_arg(args, const char*);
      const char* host = va_arg(args, const char*);
      const char* port = va_arg(args, const char*);
      result = csm_upstream_allow(s->upstream, scheme, host, port);
      break;
    }
    default: break;
  }
  csm_mutex_unlock(s->lock);
  return result;
}

int up_get_option(csm_module*, int, va_list) { return 1; }

// An answer of the module's own (a refused origin), given at once.
int answer_refused(csm_module* module, int message, const csm_callbacks* cb, void* context) {
  csm_response r{};
  r.status = 403;
  r.content_length = 0;
  csm_response_add_header(&r, "Content-Length", "0");
  if (module->event)
    module->event(module->name, CSM_UPSTREAM_EVENT_REFUSED, nullptr, module->event_user);
  cb->headers(module->table, message, &r, context);
  csm_response_clear(&r);
  cb->complete(module->table, message, CSM_DONE, context);
  return 0;
}

int up_send(csm_module* module, int message, const csm_request* request,
            const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<State*>(module->state);
  if (!s || !request || !request->url || !callbacks) return 1;
  csm_request copy = *request;
  copy.header_count = 0;
  for (int i = 0; i < request->header_count; ++i) {
    const csm_header_ref& h = request->headers[i];
    if (h.name && csm_strcasecmp(h.name, CSM_UPSTREAM_DROPPED_HEADER) == 0) continue;
    copy.headers[copy.header_count++] = h;
  }
  const char* local_file = nullptr;
  csm_param_list* query = nullptr;
  if (const char* q = request->url->parts[CSM_URL_QUERY];
      q && csm_param_list_create(&query) == 0 && csm_param_list_parse(query, q) == 0) {
    csm_param_list_get(query, csm_param_names::kLocalFile, &local_file);
  }
  csm_url* target = nullptr;
  int result = 0;
  bool local = local_file != nullptr;
  csm_mutex_lock(s->lock);
  const char* to = local ? s->local : s->next;
  if (local) {
    result = csm_url_create(&target) || csm_url_parse(target, local_file) ? 1 : 0;
  } else {
    result = csm_upstream_build_url(s->upstream, request->url, &target);
  }
  char* to_copy = to ? csm_strdup(to) : nullptr;
  csm_mutex_unlock(s->lock);
  csm_param_list_free(query);
  if (result == 4 || (local && !to_copy)) {
    csm_url_free(target);
    csm_free(to_copy);
    return answer_refused(module, message, callbacks, context);
  }
  if (result != 0 || !to_copy) {
    csm_url_free(target);
    csm_free(to_copy);
    return 1;
  }
  auto* r = new (std::nothrow) Record{{module, *callbacks, context}, message, local};
  if (!r || csm_message_set_context(message, module, r) != 0) {
    delete r;
    csm_url_free(target);
    csm_free(to_copy);
    return 1;
  }
  copy.url = target;
  copy.local_path = nullptr;
  result = csm_module_send(module->table, message, to_copy, &copy, &kForward,
                           static_cast<csm_relay*>(r));
  csm_url_free(target);
  csm_free(to_copy);
  if (result != 0) {
    csm_mutex_lock(s->lock);
    csm_message_remove_module(message, module);
    csm_mutex_unlock(s->lock);
    delete r;
  }
  return result;
}

int up_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<State*>(module->state);
  if (!s) return 1;
  csm_mutex_lock(s->lock);
  void* context = nullptr;
  int r = csm_message_get_context(message, module, &context);
  char* to = nullptr;
  if (r == 0 && context) {
    to = csm_strdup(static_cast<Record*>(context)->local ? s->local : s->next);
  }
  csm_mutex_unlock(s->lock);
  if (!to) return 1;
  r = csm_module_cancel(module->table, message, to, mode);
  csm_free(to);
  return r;
}

const csm_module_ops kOps = {up_init,
                             up_destroy,
                             up_set_option,
                             up_get_option,
                             up_send,
                             up_cancel,
                             csm_module_report_started};

}  // namespace

const csm_module_ops* csm_upstream_fetch_ops() { return &kOps; }
