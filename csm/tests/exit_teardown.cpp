// A program whose last message-client handles are released by an exit handler that was
// registered before the client's own bookkeeping existed, as a player's pipeline can be
// finalized while the process exits: the release must still find that bookkeeping. Exits 0;
// under AddressSanitizer a use after free fails it.
#include "csm/Memory.h"
#include "csm/ProxyBridge.h"

#include <cstdlib>

namespace {

int cache = -1;
int handle = -1;

int openCache(void*) { return 7; }
void closeCache(void*, int) {}
int lookup(void*, int, const char*, char*, size_t, char*, size_t) { return 1; }

void releaseAtExit() {
  csm_proxy_cache_close(cache);
  csm_handle_free(handle);
}

}  // namespace

int main() {
  std::atexit(releaseAtExit);  // registered before the statics below are made: it runs after them
  csm_proxy_resolver resolver{openCache, closeCache, lookup, nullptr};
  csm_proxy_set_resolver(&resolver);
  if (csm_proxy_cache_open(&cache) != 0 || cache == -1) return 2;
  void* payload = nullptr;
  return csm_handle_alloc(1, 64, &handle, &payload) == 0 ? 0 : 3;
}
