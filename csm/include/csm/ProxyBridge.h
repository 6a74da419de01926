#pragma once
// The proxy lookup of the library's HTTP client, over the server library's process-wide
// proxy resolver (quorvinapi::ProxyResolver). Tests may put a resolver of their own in its
// place.

#include <cstddef>

struct csm_proxy_resolver {
  // A new lookup cache; its id.
  int (*open_cache)(void* user);
  void (*close_cache)(void* user, int id);
  // The proxy (host ":" port, or a scheme-prefixed form libcurl reads) for the URL into
  // `proxy`, and the credentials text into `credentials`; id -1 asks without a cache.
  // Either text may be left empty. 0 on success.
  int (*lookup)(void* user, int id, const char* url, char* proxy, size_t proxy_size,
                char* credentials, size_t credentials_size);
  void* user;
};

// The server's resolver, which the bridge uses unless another one was set.
csm_proxy_resolver csm_server_proxy_resolver();
// Puts another resolver in place (the record is copied); null puts the server's back.
void csm_proxy_set_resolver(const csm_proxy_resolver* resolver);

struct ProxyPair {
  char* proxy;        // null when empty
  char* credentials;  // null when empty
};

int csm_proxy_cache_open(int* id);
int csm_proxy_cache_close(int id);
int csm_config_get_pair(int id, const char* url, ProxyPair** pair);
void csm_config_free_pair(ProxyPair* pair);
// A heap copy of the proxy text (null when none), freed with csm_free; the lookup's result.
int csm_proxy_for_url(int id, const char* url, char** text);
