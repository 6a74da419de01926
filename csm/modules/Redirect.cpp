#include "csm/Redirect.h"

#include "csm/Buffers.h"
#include "csm/ListRecord4.h"
#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/UpstreamFetch.h"
#include "csm/Url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

namespace names = csm_param_names;

struct State {
  char* next = nullptr;
  char* ports[CSM_REDIRECT_PORTS] = {};
  int port_count = 0;
  csm_mutex* lock = nullptr;
};

struct Record : csm_relay {
  csm_url* url;
  int retry;
};

const char* default_port(const char* scheme) {
  return scheme && csm_strcasecmp(scheme, "https") == 0 ? "443" : "80";
}

std::string query_text(const csm_param_list* list) {
  size_t length = 0;
  csm_param_list_serialize(list, nullptr, &length);
  if (length == 0) return {};
  std::string text(length, '\0');
  if (csm_param_list_serialize(list, text.data(), &length) != 0) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

csm_param_list* parse_query(const csm_url* url) {
  csm_param_list* list = nullptr;
  if (csm_param_list_create(&list) != 0) return nullptr;
  if (const char* q = url ? url->parts[CSM_URL_QUERY] : nullptr) csm_param_list_parse(list, q);
  return list;
}

// The location of a 3xx, pointed at a local redirect port.
void rewrite_location(Record* r, State* s, csm_response* response, const char* location) {
  csm_url* target = nullptr;
  if (csm_url_create(&target) != 0 || csm_url_parse(target, location) != 0 ||
      !target->parts[CSM_URL_HOST]) {
    csm_url_free(target);  // a relative location already stays on this server
    return;
  }
  // The origin: the request URL with its terminator, base64, "=" written as "!".
  std::string origin;
  if (char* text = csm_url_text(r->url)) {
    char* encoded = nullptr;
    if (csm_base64_encode(text, std::strlen(text) + 1, &encoded) == 0 && encoded) {
      origin = encoded;
      for (char& c : origin)
        if (c == '=') c = '!';
    }
    csm_free(encoded);
    csm_free(text);
  }
  csm_param_list* params = parse_query(target);
  csm_param_list* request_params = parse_query(r->url);
  if (params && request_params) {
    csm_param_list_merge(params, request_params, 0);
    if (!origin.empty()) csm_param_list_set(params, names::kOrigin, origin.c_str());
  }
  // Copies: the location's parts change below.
  const std::string scheme_text =
      target->parts[CSM_URL_SCHEME] ? target->parts[CSM_URL_SCHEME] : "http";
  const std::string port_text =
      target->parts[CSM_URL_PORT] ? target->parts[CSM_URL_PORT] : default_port(scheme_text.c_str());
  const char* upstream_scheme = scheme_text.c_str();
  const char* upstream_port = port_text.c_str();
  std::string upstream_host = target->parts[CSM_URL_HOST];
  int index = CSM_REDIRECT_PORTS;
  if (params) {
    auto get = [params](const char* name) {
      const char* value = nullptr;
      return csm_param_list_get(params, name, &value) == 0 ? value : nullptr;
    };
    const char* texts[CSM_LIST4_LISTS] = {get(names::kMapSchemes), get(names::kMapHosts),
                                          get(names::kMapPorts), get(names::kMapLocalPorts)};
    ListRecord4 map{};
    if (!texts[3] || csm_list4_parse(&map, texts) == 0) {
      int rows = csm_list4_rows(&map);
      int i = 1;
      while (i < CSM_REDIRECT_PORTS && i - 1 < rows && i < s->port_count && s->ports[i] &&
             map.entries[3][i - 1] && std::strcmp(map.entries[3][i - 1], s->ports[i]) == 0) {
        ++i;
      }
      index = i;
      if (index <= 10 && index < s->port_count && s->ports[index] && rows < CSM_LIST4_ENTRIES) {
        const char* row[CSM_LIST4_LISTS] = {upstream_scheme, upstream_host.c_str(), upstream_port,
                                            s->ports[index]};
        for (int list = 0; list < CSM_LIST4_LISTS; ++list) {
          // Rows beyond the local-port count are dropped so the lists stay parallel.
          while (map.counts[list] > rows) csm_free(map.entries[list][--map.counts[list]]);
          while (map.counts[list] < rows) map.entries[list][map.counts[list]++] = csm_strdup("");
          map.entries[list][map.counts[list]++] = csm_strdup(row[list]);
        }
        size_t length = 0;
        const char* out[CSM_LIST4_LISTS] = {};
        csm_list4_serialize(&map, out, nullptr, &length);
        std::string buffer(length, '\0');
        if (csm_list4_serialize(&map, out, buffer.data(), &length) == 0) {
          csm_param_list_set(params, names::kMapSchemes, out[0]);
          csm_param_list_set(params, names::kMapHosts, out[1]);
          csm_param_list_set(params, names::kMapPorts, out[2]);
          csm_param_list_set(params, names::kMapLocalPorts, out[3]);
        }
      } else {
        index = CSM_REDIRECT_PORTS;
      }
    }
    csm_list4_free(&map);
    std::string q = query_text(params);
    csm_url_set_part(target, CSM_URL_QUERY, q.empty() ? nullptr : q.c_str());
  }
  if (index >= 1 && index <= 10) {
    csm_url_set_part(target, CSM_URL_SCHEME, r->url->parts[CSM_URL_SCHEME]);
    csm_url_set_part(target, CSM_URL_HOST, r->url->parts[CSM_URL_HOST]);
    csm_url_set_part(target, CSM_URL_PORT, s->ports[index]);
  }
  // The upstream said so: its location's origin may now be fetched.
  if (s->next) {
    csm_module_set_option(r->module->table, s->next, CSM_UPSTREAM_ALLOW_ORIGIN, upstream_scheme,
                          upstream_host.c_str(), upstream_port);
  }
  if (char* text = csm_url_text(target)) {
    csm_response_set_header(response, "Location", text);
    csm_free(text);
  }
  csm_param_list_free(params);
  csm_param_list_free(request_params);
  csm_url_free(target);
}

bool is_local_port(const State* s, const char* port) {
  for (int i = 0; i < s->port_count; ++i)
    if (port && s->ports[i] && std::strcmp(port, s->ports[i]) == 0) return true;
  return false;
}

// The server listens on the loopback interface only: a URL of it names the request's own
// host or a loopback name, and one of its ports.
bool is_this_server(const State* s, const csm_url* request, const csm_url* url) {
  const char* host = url->parts[CSM_URL_HOST];
  if (!host) return false;
  bool local =
      csm_strcasecmp(host, "localhost") == 0 || std::strcmp(host, "127.0.0.1") == 0 ||
      (request->parts[CSM_URL_HOST] && csm_strcasecmp(host, request->parts[CSM_URL_HOST]) == 0);
  return local && is_local_port(s, url->parts[CSM_URL_PORT]);
}

// A 5xx with the retry header becomes a 307 to the URL before the last redirect.
void make_retry(Record* r, State* s, csm_response* response) {
  csm_url* target = nullptr;
  csm_param_list* request_params = parse_query(r->url);
  const char* origin = nullptr;
  if (request_params) csm_param_list_get(request_params, names::kOrigin, &origin);
  if (origin) {
    std::string text = origin;
    for (char& c : text)
      if (c == '!') c = '=';
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (csm_base64_decode(text.c_str(), &bytes, &length) == 0 && bytes && length > 0 &&
        bytes[length - 1] == '\0') {
      csm_url* decoded = nullptr;
      if (csm_url_create(&decoded) == 0 &&
          csm_url_parse(decoded, reinterpret_cast<char*>(bytes)) == 0 &&
          is_this_server(s, r->url, decoded)) {
        target = decoded;  // a URL of this server: safe to send the player back to
      } else {
        csm_url_free(decoded);
      }
    }
    csm_free(bytes);
  }
  if (!target && csm_url_copy(r->url, &target) != 0) {
    csm_param_list_free(request_params);
    return;
  }
  csm_param_list* params = parse_query(target);
  if (params) {
    char retry[8];
    std::snprintf(retry, sizeof retry, "%d", (r->retry + 1) % 1000);
    csm_param_list_set(params, names::kRetry, retry);
    std::string q = query_text(params);
    csm_url_set_part(target, CSM_URL_QUERY, q.empty() ? nullptr : q.c_str());
  }
  if (char* text = csm_url_text(target)) {
    const char* existing = nullptr;
    if (csm_response_find_header(response, "Location", &existing) == 0) {
      csm_response_set_header(response, "Location", text);
    } else {
      csm_response_add_header(response, "Location", text);
    }
    csm_free(text);
    response->status = 307;
  }
  csm_param_list_free(params);
  csm_param_list_free(request_params);
  csm_url_free(target);
}

int on_headers(int, int message, const csm_response* response, void* context) {
  auto* r = static_cast<Record*>(static_cast<csm_relay*>(context));
  auto* s = static_cast<State*>(r->module->state);
  csm_response copy{};
  csm_response_copy(&copy, response);
  const char* location = nullptr;
  const char* retry = nullptr;
  if (copy.status >= 300 && copy.status <= 399 &&
      csm_response_find_header(&copy, "Location", &location) == 0 && location) {
    std::string text = location;
    csm_mutex_lock(s->lock);
    rewrite_location(r, s, &copy, text.c_str());
    csm_mutex_unlock(s->lock);
  } else if (copy.status >= 500 && copy.status <= 599 &&
             csm_response_find_header(&copy, CSM_REDIRECT_RETRY_HEADER, &retry) == 0 && retry &&
             *retry) {
    csm_mutex_lock(s->lock);
    make_retry(r, s, &copy);
    csm_mutex_unlock(s->lock);
  }
  int result = r->client.headers(r->module->table, message, &copy, r->client_context);
  csm_response_clear(&copy);
  return result;
}

int on_complete(int, int message, int status, void* context) {
  auto* r = static_cast<Record*>(static_cast<csm_relay*>(context));
  csm_message_remove_module(message, r->module);
  Record copy = *r;
  csm_url_free(r->url);
  delete r;
  return copy.client.complete(copy.module->table, message, status, copy.client_context);
}

const csm_callbacks kForward = {on_headers, csm_relay_data, on_complete};

void free_state(State* s) {
  csm_free(s->next);
  for (char*& p : s->ports) csm_free(p);
  csm_mutex_free(s->lock);
  delete s;
}

int rd_init(csm_module* module) {
  auto* s = new (std::nothrow) State;
  if (!s || csm_mutex_create(&s->lock) != 0) {
    delete s;
    return 3;
  }
  module->state = s;
  return 0;
}

int rd_destroy(csm_module* module, csm_sem* done) {
  if (auto* s = static_cast<State*>(module->state)) free_state(s);
  module->state = nullptr;
  csm_sem_post(done);
  return 0;
}

int rd_set_option(csm_module* module, int option, va_list args) {
  auto* s = static_cast<State*>(module->state);
  if (!s) return 1;
  int result = 1;
  csm_mutex_lock(s->lock);
  if (option == CSM_REDIRECT_NEXT_MODULE) {
    result = csm_str_replace(&s->next, va_arg(args, const char*)) ? 1 : 0;
  } else if (option == CSM_REDIRECT_LOCAL_PORTS) {
    const char* const* ports = va_arg(args, const char* const*);
    int count = va_arg(args, int);
    if (ports && count >= 0) {
      if (count > CSM_REDIRECT_PORTS) count = CSM_REDIRECT_PORTS;
      for (char*& p : s->ports) {
        csm_free(p);
        p = nullptr;
      }
      for (int i = 0; i < count; ++i) s->ports[i] = ports[i] ? csm_strdup(ports[i]) : nullptr;
      s->port_count = count;
      result = 0;
    }
  }
  csm_mutex_unlock(s->lock);
  return result;
}

int rd_get_option(csm_module*, int, va_list) { return 1; }

int rd_send(csm_module* module, int message, const csm_request* request,
            const csm_callbacks* callbacks, void* context) {
  auto* s = static_cast<State*>(module->state);
  if (!s || !request || !request->url || !callbacks) return 1;
  auto* r = new (std::nothrow) Record{{module, *callbacks, context}, nullptr, 0};
  if (!r || csm_url_copy(request->url, &r->url) != 0) {
    delete r;
    return 1;
  }
  if (csm_param_list* params = parse_query(r->url)) {
    const char* retry = nullptr;
    if (csm_param_list_get(params, names::kRetry, &retry) == 0 && retry) {
      r->retry = std::atoi(retry);
      if (r->retry <= 0) r->retry = 1;
    }
    csm_param_list_free(params);
  }
  if (csm_message_set_context(message, module, r) != 0) {
    csm_url_free(r->url);
    delete r;
    return 1;
  }
  csm_mutex_lock(s->lock);
  char* next = s->next ? csm_strdup(s->next) : nullptr;
  csm_mutex_unlock(s->lock);
  csm_request copy = *request;
  copy.url = r->url;
  int result = next ? csm_module_send(module->table, message, next, &copy, &kForward,
                                      static_cast<csm_relay*>(r))
                    : 1;
  csm_free(next);
  if (result != 0) {
    csm_message_remove_module(message, module);
    csm_url_free(r->url);
    delete r;
  }
  return result;
}

int rd_cancel(csm_module* module, int message, int mode) {
  auto* s = static_cast<State*>(module->state);
  if (!s) return 1;
  csm_mutex_lock(s->lock);
  char* next = s->next ? csm_strdup(s->next) : nullptr;
  csm_mutex_unlock(s->lock);
  int r = next ? csm_module_cancel(module->table, message, next, mode) : 1;
  csm_free(next);
  return r;
}

const csm_module_ops kOps = {rd_init,
                             rd_destroy,
                             rd_set_option,
                             rd_get_option,
                             rd_send,
                             rd_cancel,
                             csm_module_report_started};

}  // namespace

const csm_module_ops* csm_redirect_ops() { return &kOps; }
