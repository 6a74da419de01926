// The upstream URL of a proxied request.

#include "csm/Upstream.h"

#include "csm/ListRecord4.h"
#include "csm/Memory.h"
#include "csm/ParamList.h"
#include "csm/Strings.h"
#include "csm/Url.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace names = csm_param_names;

int csm_upstream_create(csm_upstream** out) {
  if (!out) return 1;
  *out = static_cast<csm_upstream*>(csm_calloc(1, sizeof(csm_upstream)));
  return *out ? 0 : 3;
}

int csm_upstream_free(csm_upstream* u) {
  if (!u) return 0;
  csm_free(u->scheme);
  csm_free(u->host);
  csm_free(u->port);
  csm_free(u->extra_query);
  if (u->allowed) {
    int n = csm_array_count(u->allowed);
    for (int i = 0; i < n; ++i) {
      char* text = nullptr;
      if (csm_array_get_copy(u->allowed, i, &text) == 0) csm_free(text);
    }
    csm_array_free(u->allowed);
  }
  csm_free(u);
  return 0;
}

int csm_upstream_set_defaults(csm_upstream* u, const char* scheme, const char* host,
                              const char* port, const char* extra_query) {
  if (!u) return 2;
  char* fresh[4] = {};
  const char* given[4] = {scheme, host, port, extra_query};
  for (int i = 0; i < 4; ++i)
    if (given[i] && !(fresh[i] = csm_strdup(given[i]))) {
      for (char* text : fresh) csm_free(text);
      return 3;
    }
  char** fields[4] = {&u->scheme, &u->host, &u->port, &u->extra_query};
  for (int i = 0; i < 4; ++i) {
    csm_free(*fields[i]);
    *fields[i] = fresh[i];
  }
  return 0;
}

namespace {

// "scheme://host:port" in lower case, the scheme's own port filled in.
char* origin_key(const char* scheme, const char* host, const char* port) {
  if (!host || !*host) return nullptr;
  const char* s = scheme && *scheme ? scheme : "http";
  const char* p = port && *port ? port : (csm_strcasecmp(s, "https") == 0 ? "443" : "80");
  size_t n = std::strlen(s) + std::strlen(host) + std::strlen(p) + 5;
  char* key = static_cast<char*>(csm_malloc(n));
  if (!key) return nullptr;
  std::snprintf(key, n, "%s://%s:%s", s, host, p);
  for (char* c = key; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return key;
}

}  // namespace

int csm_upstream_restrict(csm_upstream* u) {
  if (!u) return 2;
  u->restricted = true;
  return 0;
}

static bool listed(const csm_upstream* u, const char* key) {
  char* defaults = origin_key(u->scheme, u->host, u->port);
  bool found = defaults && std::strcmp(defaults, key) == 0;
  csm_free(defaults);
  int n = csm_array_count(u->allowed);
  for (int i = 0; i < n && !found; ++i) {
    char* text = nullptr;
    found = csm_array_get_copy(u->allowed, i, &text) == 0 && std::strcmp(text, key) == 0;
  }
  return found;
}

int csm_upstream_allow(csm_upstream* u, const char* scheme, const char* host, const char* port) {
  if (!u) return 2;
  char* key = origin_key(scheme, host, port);
  if (!key) return 1;
  if (listed(u, key)) {
    csm_free(key);
    return 0;
  }
  if ((!u->allowed && csm_array_create(&u->allowed, 4, sizeof(char*), false) != 0) ||
      csm_array_append(u->allowed, &key) != 0) {
    csm_free(key);
    return 3;
  }
  return 0;
}

int csm_upstream_is_allowed(const csm_upstream* u, const char* scheme, const char* host,
                            const char* port) {
  if (!u) return 0;
  if (!u->restricted) return 1;
  char* key = origin_key(scheme, host, port);
  bool allowed = key && listed(u, key);
  csm_free(key);
  return allowed ? 1 : 0;
}

int csm_upstream_build_url(const csm_upstream* u, const csm_url* request, csm_url** out_url) {
  if (!u || !request || !out_url) return 2;
  csm_url* result = nullptr;
  csm_param_list* query = nullptr;
  if (csm_url_copy(request, &result) != 0 || csm_param_list_create(&query) != 0) {
    csm_url_free(result);
    return 3;
  }
  int failed = 0;
  if (const char* q = request->parts[CSM_URL_QUERY]) failed = csm_param_list_parse(query, q);
  const char* scheme = u->scheme;
  const char* host = u->host;
  const char* port = u->port;
  auto param = [query](const char* name) {
    const char* value = nullptr;
    return csm_param_list_get(query, name, &value) == 0 ? value : nullptr;
  };
  if (const char* named = param(names::kHost)) {
    host = named;
    scheme = param(names::kScheme);
    port = param(names::kPort);
  }
  const char* map_texts[CSM_LIST4_LISTS] = {param(names::kMapSchemes), param(names::kMapHosts),
                                            param(names::kMapPorts), param(names::kMapLocalPorts)};
  ListRecord4 map{};
  const char* request_port = request->parts[CSM_URL_PORT];
  if (!failed && map_texts[3] && request_port && csm_list4_parse(&map, map_texts) == 0) {
    int rows = csm_list4_rows(&map);
    for (int row = 0; row < rows && row < CSM_LIST4_ENTRIES; ++row) {
      const char* local = map.entries[3][row];
      if (local && std::strcmp(local, request_port) == 0) {
        scheme = row < map.counts[0] ? map.entries[0][row] : nullptr;
        host = row < map.counts[1] ? map.entries[1][row] : nullptr;
        port = row < map.counts[2] ? map.entries[2][row] : nullptr;
        break;
      }
    }
  }
  if (!failed) failed = csm_url_set_part(result, CSM_URL_PORT, port);
  if (!failed && scheme) failed = csm_url_set_part(result, CSM_URL_SCHEME, scheme);
  if (!failed && host) failed = csm_url_set_part(result, CSM_URL_HOST, host);
  csm_list4_free(&map);
  if (!failed && u->extra_query) {
    csm_param_list* extra = nullptr;
    failed = csm_param_list_create(&extra) || csm_param_list_parse(extra, u->extra_query) ||
             csm_param_list_merge(query, extra, 1);
    csm_param_list_free(extra);
  }
  if (!failed) failed = csm_param_list_strip_internal(query);
  if (!failed) {
    size_t length = 0;
    csm_param_list_serialize(query, nullptr, &length);
    char* text = length ? static_cast<char*>(csm_malloc(length)) : nullptr;
    if (length && (!text || csm_param_list_serialize(query, text, &length) != 0)) failed = 3;
    if (!failed) failed = csm_url_set_part(result, CSM_URL_QUERY, length ? text : nullptr);
    csm_free(text);
  }
  csm_param_list_free(query);
  if (!failed && u->restricted &&
      !csm_upstream_is_allowed(u, result->parts[CSM_URL_SCHEME], result->parts[CSM_URL_HOST],
                               result->parts[CSM_URL_PORT])) {
    csm_url_free(result);
    return 4;
  }
  if (failed) {
    csm_url_free(result);
    return failed == 3 ? 3 : 1;
  }
  *out_url = result;
  return 0;
}
