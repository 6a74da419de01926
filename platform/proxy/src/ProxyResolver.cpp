#include "platform/ProxyResolver.h"

#include "common/Exceptions.h"
#include "common/Uri.h"
#include "platform/ProxyRules.h"

namespace quorvinapi {

namespace {

struct UrlParts {
  std::string scheme, host;
};

// A URL that does not parse has no scheme and no host.
UrlParts parseUrl(const std::string& url) {
  try {
    orbel::util::Uri uri(url);
    return {uri.scheme(), uri.host()};
  } catch (const orbel::util::BaseException&) {
    return {};
  }
}

bool isLocalHost(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

}  // namespace

ProxyResolver::ProxyResolver(std::shared_ptr<sentrava::platform::SystemProxySource> source)
    : source_(std::move(source)) {}

std::shared_ptr<ProxyResolver> ProxyResolver::instance() {
  // Never destroyed: the detached warm-up thread may still be inside at process exit.
  static auto* mutex = new std::mutex;
  static auto* resolver = new std::shared_ptr<ProxyResolver>;
  std::lock_guard lock(*mutex);
  if (!*resolver) {
    *resolver = std::make_shared<ProxyResolver>(sentrava::platform::makeSystemProxySource());
    std::string separator;
    (*resolver)->getProxyForUrl(kWarmUpUrl, separator);
  }
  return *resolver;
}

int ProxyResolver::openContext() {
  std::lock_guard lock(cacheMutex_);
  int id = nextContext_++;
  cache_[id];
  return id;
}

void ProxyResolver::closeContext(int id) {
  std::lock_guard lock(cacheMutex_);
  cache_.erase(id);
}

void ProxyResolver::queryWinHttp(const std::string& url, std::string& proxyList,
                                 std::string& bypassList) {
  if (source_) source_->query(url, proxyList, bypassList);
}

std::string ProxyResolver::getProxyForUrl(const std::string& url, std::string& separator) {
  const UrlParts parts = parseUrl(url);
  if (isLocalHost(parts.host)) return {};
  std::string proxyList, bypassList;
  queryWinHttp(url, proxyList, bypassList);
  std::string answer;
  if (!proxy::hostBypassesProxy(parts.host, bypassList))
    answer = proxy::selectProxy(parts.scheme, proxyList);
  separator = std::string(1, ':');  // (a move: g++ 12 misreads the literal assignment)
  return answer;
}

std::string ProxyResolver::getProxyForUrlCached(int context, const std::string& url,
                                                std::string& separator) {
  const UrlParts parts = parseUrl(url);
  if (isLocalHost(parts.host)) return {};
  {
    std::lock_guard lock(cacheMutex_);
    auto found = cache_.find(context);
    if (found == cache_.end()) return {};
    auto answer = found->second.find(parts.host);
    if (answer != found->second.end()) return answer->second;
  }
  std::string answer = getProxyForUrl(url, separator);
  std::lock_guard lock(cacheMutex_);
  auto found = cache_.find(context);
  if (found != cache_.end()) found->second[parts.host] = answer;  // the later of two stores wins
  return answer;
}

}  // namespace quorvinapi
