// The content router: the entry module of every local streaming server session.

#include "csm/ContentRouter.h"

#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <cstring>

namespace {

struct RouterState {
  char* playlist;  // option 1
  char* fallback;  // option 2
  char* caption;   // option 8
  csm_url* url;    // option 5
  int32_t spin;    // guards route changes and lookups
};

// One per message, from send to completion.
struct RouteContext {
  csm_module* router;
  csm_callbacks client;
  void* client_context;
  char* target;
};

void lock_spin(RouterState* s) {
  while (!csm_atomic_cas(&s->spin, 0, 1)) {}
}
void unlock_spin(RouterState* s) { csm_atomic_cas(&s->spin, 1, 0); }

void free_context(RouteContext* c) {
  csm_free(c->target);
  csm_free(c);
}

int on_headers(int table, int message, const csm_response* response, void* context) {
  auto* c = static_cast<RouteContext*>(context);
  return csm_router_fix_headers(table, message, response, &c->client, c->client_context);
}

int on_data(int table, int message, const void* bytes, size_t length, int flag, void* context) {
  auto* c = static_cast<RouteContext*>(context);
  return c->client.data ? c->client.data(table, message, bytes, length, flag, c->client_context)
                        : 0;
}

int on_complete(int table, int message, int status, void* context) {
  auto* c = static_cast<RouteContext*>(context);
  auto* s = static_cast<RouterState*>(c->router->state);
  lock_spin(s);
  csm_message_remove_module(message, c->router);
  unlock_spin(s);
  int result =
      c->client.complete ? c->client.complete(table, message, status, c->client_context) : 0;
  free_context(c);
  return result;
}

const csm_callbacks kWrappers = {on_headers, on_data, on_complete};

bool value_is(const csm_param_list* parameters, const char* name, const char* word) {
  const char* value = nullptr;
  return parameters && csm_param_list_get(parameters, name, &value) == 0 && value &&
         csm_strcasecmp(value, word) == 0;
}

int router_init(csm_module* module) {
  module->state = csm_calloc(1, sizeof(RouterState));
  return module->state ? 0 : 1;
}

int router_destroy(csm_module* module, csm_sem* done) {
  auto* s = static_cast<RouterState*>(module->state);
  csm_sem_post(done);
  if (!s) return 1;
  csm_free(s->playlist);
  csm_free(s->fallback);
  csm_free(s->caption);
  csm_url_free(s->url);
  csm_free(s);
  module->state = nullptr;
  return 0;
}

// The targets may change while requests are routed (they are read by the server's workers):
// under the state's spin lock both ways.
int replace_target(RouterState* s, char** target, const char* value) {
  lock_spin(s);
  int failed = csm_str_replace(target, value) ? 1 : 0;
  unlock_spin(s);
  return failed;
}

int router_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<RouterState*>(module->state);
  if (!s) return 1;
  switch (option) {
    case CSM_ROUTER_PLAYLIST_TARGET:
      return replace_target(s, &s->playlist, va_arg(args, const char*));
    case CSM_ROUTER_DEFAULT_TARGET:
      return replace_target(s, &s->fallback, va_arg(args, const char*));
    case CSM_ROUTER_CAPTION_TARGET:
      return replace_target(s, &s->caption, va_arg(args, const char*));
    case CSM_ROUTER_URL: {
      auto* url = va_arg(args, const csm_url*);
      csm_url* copy = nullptr;
      if (url && csm_url_copy(url, &copy) != 0) return 1;
      csm_url_free(s->url);
      s->url = copy;
      return 0;
    }
    default: return 1;
  }
}

int router_get_option(csm_module*, int, va_list) { return 1; }

int router_send(csm_module* module, int message, const csm_request* request,
                const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<RouterState*>(module->state);
  if (!s || !request || !request->url || !callbacks) return 1;
  auto* c = static_cast<RouteContext*>(csm_calloc(1, sizeof(RouteContext)));
  if (!c) return 1;
  c->router = module;
  c->client = *callbacks;
  c->client_context = context;
  csm_request copy = *request;
  const char* path = request->url->parts[CSM_URL_PATH];
  const char* query = request->url->parts[CSM_URL_QUERY];
  csm_param_list* parameters = nullptr;
  if (query &&
      (csm_param_list_create(&parameters) != 0 || csm_param_list_parse(parameters, query) != 0)) {
    csm_param_list_free(parameters);
    free_context(c);
    return 1;
  }
  const bool playlist = csm_router_is_playlist_request(path, parameters);
  const bool caption = !playlist && csm_router_is_caption_request(parameters);
  csm_param_list_free(parameters);
  lock_spin(s);
  const char* target = playlist ? s->playlist : caption ? s->caption : s->fallback;
  if (target) c->target = csm_strdup(target);
  unlock_spin(s);
  if (!c->target) {
    free_context(c);
    return 1;
  }
  lock_spin(s);
  int recorded = csm_message_set_context(message, module, c);
  unlock_spin(s);
  if (recorded != 0) {
    free_context(c);
    return 1;
  }
  char* name = csm_strdup(c->target);  // c belongs to the completion once the send is made
  int result = name ? csm_module_send(module->table, message, name, &copy, &kWrappers, c) : 1;
  csm_free(name);
  if (result != 0) {
    // Refused: no callback will come, so the route entry and the context go now.
    lock_spin(s);
    csm_message_remove_module(message, module);
    unlock_spin(s);
    free_context(c);
  }
  return result;
}

int router_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<RouterState*>(module->state);
  if (!s) return 1;
  char* target = nullptr;
  lock_spin(s);
  void* context = nullptr;
  if (csm_message_get_context(message, module, &context) == 0 && context)
    target = csm_strdup(static_cast<RouteContext*>(context)->target);
  unlock_spin(s);
  // The cancel goes on outside the spin word: the target may complete within it.
  int result = target ? csm_module_cancel(module->table, message, target, mode) : 1;
  csm_free(target);
  return result;
}

const csm_module_ops kOps = {
    router_init, router_destroy, router_set_option,        router_get_option,
    router_send, router_cancel,  csm_module_report_started};

}  // namespace

const csm_module_ops* csm_content_router_ops() { return &kOps; }

bool csm_router_is_playlist_request(const char* path, const csm_param_list* parameters) {
  if (path &&
      (csm_str_ends_with_nocase(path, "m3u8") == 0 || csm_str_ends_with_nocase(path, "m3u") == 0))
    return true;
  if (value_is(parameters, csm_param_names::kMaster, "1")) return true;
  return path && csm_str_ends_with_nocase(path, CSM_ROUTER_PLAYLIST_SUFFIX) == 0;
}

bool csm_router_is_caption_request(const csm_param_list* parameters) {
  return value_is(parameters, csm_param_names::kSubtitleFormat, CSM_ROUTER_CAPTION_FORMAT);
}
