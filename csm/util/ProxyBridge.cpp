// The bridge from the flat HTTP client to the server's proxy resolver.

#include "csm/ProxyBridge.h"

#include "csm/Memory.h"
#include "csm/Strings.h"

#include <mutex>
#include <set>

namespace {

constexpr size_t kTextSize = 512;

struct Bridge {
  std::mutex lock;
  csm_proxy_resolver resolver = csm_server_proxy_resolver();
  std::set<int> open_caches;  // ids this bridge opened and has not closed
};

// Never destroyed: message-client channels close their proxy caches when they are destroyed,
// and the last ones may be destroyed while the process exits (a player's pipeline finalized
// after the statics' destructors ran).
Bridge& bridge() {
  static Bridge* instance = new Bridge;
  return *instance;
}

// A copy of the resolver and whether the cache is open, taken under the lock; the
// resolver itself is called without it.
csm_proxy_resolver snapshot(int id, bool* cache_open) {
  Bridge& b = bridge();
  std::lock_guard<std::mutex> guard(b.lock);
  if (cache_open) *cache_open = id != -1 && b.open_caches.count(id) != 0;
  return b.resolver;
}

}  // namespace

void csm_proxy_set_resolver(const csm_proxy_resolver* resolver) {
  Bridge& b = bridge();
  std::lock_guard<std::mutex> guard(b.lock);
  b.resolver = resolver && resolver->lookup ? *resolver : csm_server_proxy_resolver();
  b.open_caches.clear();
}

int csm_proxy_cache_open(int* id) {
  if (!id) return 1;
  *id = -1;
  csm_proxy_resolver r = snapshot(-1, nullptr);
  if (!r.open_cache) return 0;
  int opened = r.open_cache(r.user);
  if (opened == -1) return 1;
  Bridge& b = bridge();
  std::lock_guard<std::mutex> guard(b.lock);
  b.open_caches.insert(opened);
  *id = opened;
  return 0;
}

int csm_proxy_cache_close(int id) {
  if (id == -1) return 0;
  bool open = false;
  csm_proxy_resolver r = snapshot(id, &open);
  if (!open) return 0;
  {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> guard(b.lock);
    b.open_caches.erase(id);
  }
  if (r.close_cache) r.close_cache(r.user, id);
  return 0;
}

int csm_config_get_pair(int id, const char* url, ProxyPair** pair) {
  if (!url || !pair) return 1;
  *pair = nullptr;
  bool open = false;
  csm_proxy_resolver r = snapshot(id, &open);
  char proxy[kTextSize] = "";
  char credentials[kTextSize] = "";
  // A cache that is not open (never opened, or closed) answers like a direct lookup.
  int result =
      r.lookup(r.user, open ? id : -1, url, proxy, sizeof(proxy), credentials, sizeof(credentials));
  proxy[kTextSize - 1] = credentials[kTextSize - 1] = 0;
  auto* made = static_cast<ProxyPair*>(csm_calloc(1, sizeof(ProxyPair)));
  if (!made) return 3;
  if ((proxy[0] && !(made->proxy = csm_strdup(proxy))) ||
      (credentials[0] && !(made->credentials = csm_strdup(credentials)))) {
    csm_config_free_pair(made);
    return 3;
  }
  *pair = made;
  return result == 0 ? 0 : result;
}

void csm_config_free_pair(ProxyPair* pair) {
  if (!pair) return;
  csm_free(pair->proxy);
  csm_free(pair->credentials);
  csm_free(pair);
}

int csm_proxy_for_url(int id, const char* url, char** text) {
  if (!text) return 1;
  *text = nullptr;
  ProxyPair* pair = nullptr;
  int result = csm_config_get_pair(id, url, &pair);
  if (pair && pair->proxy) *text = csm_strdup(pair->proxy);
  csm_config_free_pair(pair);
  return result;
}
