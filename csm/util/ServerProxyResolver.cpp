// The bridge's resolver: the server library's process-wide proxy resolver.

#include "csm/ProxyBridge.h"

#include "platform/ProxyResolver.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int open_context(void*) {
  try {
    return quorvinapi::ProxyResolver::instance()->openContext();
  } catch (const std::exception&) {
    return -1;
  }
}

void close_context(void*, int id) {
  try {
    quorvinapi::ProxyResolver::instance()->closeContext(id);
  } catch (const std::exception&) {}
}

int lookup(void*, int id, const char* url, char* proxy, size_t proxy_size, char* credentials,
           size_t credentials_size) {
  try {
    auto resolver = quorvinapi::ProxyResolver::instance();
    std::string separator;
    std::string answer = id == -1 ? resolver->getProxyForUrl(url, separator)
                                  : resolver->getProxyForUrlCached(id, url, separator);
    std::snprintf(proxy, proxy_size, "%s", answer.c_str());
    std::snprintf(credentials, credentials_size, "%s", separator.c_str());
    return 0;
  } catch (const std::exception&) {
    return 1;  // nothing crosses the flat interface
  }
}

}  // namespace

csm_proxy_resolver csm_server_proxy_resolver() {
  return {open_context, close_context, lookup, nullptr};
}
