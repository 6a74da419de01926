#include "platform/SystemProxySource.h"

#include "platform/Module.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace sentrava::platform {

namespace {

const char* variable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if ((!value || !*value) && upper) value = std::getenv(upper);
  return value ? value : "";
}

std::string trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// "scheme://user:password@host:port/path" as "scheme://host:port" (scheme in lower case),
// "host:port/path" as "host:port".
std::string proxyEntry(const std::string& value) {
  std::string text = trim(value);
  std::string scheme;
  size_t start = text.find("://");
  if (start != std::string::npos) {
    scheme = text.substr(0, start + 3);
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    start += 3;
  } else {
    start = 0;
  }
  size_t end = text.find_first_of("/?#", start);
  std::string authority =
      text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty() || authority.find_first_of("; ") != std::string::npos) return {};
  return scheme + authority;
}

void appendEntry(std::string& list, const std::string& entry) {
  if (entry.empty()) return;
  if (!list.empty()) list += ';';
  list += entry;
}

class EnvironmentProxySource : public SystemProxySource {
 public:
  void query(const std::string&, std::string& proxyList, std::string& bypassList) override {
    // HTTP_PROXY stays unread: a CGI environment sets it from a request header.
    std::string proxies = proxyListFromEnvironment(variable("http_proxy", nullptr),
                                                   variable("https_proxy", "HTTPS_PROXY"),
                                                   variable("all_proxy", "ALL_PROXY"));
    if (proxies.empty()) return;
    proxyList = proxies;
    bypassList = bypassListFromNoProxy(variable("no_proxy", "NO_PROXY"));
  }
};

// The few libproxy entry points we call, bound by name.
struct Libproxy {
  void* library = nullptr;
  void* (*factoryNew)() = nullptr;
  char** (*getProxies)(void*, const char*) = nullptr;
  void (*freeProxies)(char**) = nullptr;
  void (*factoryFree)(void*) = nullptr;

  bool load() {
    library = openLibrary("libproxy.so.1");
    if (!library) return false;
    factoryNew = reinterpret_cast<void* (*)()>(findSymbol(library, "px_proxy_factory_new"));
    getProxies = reinterpret_cast<char** (*)(void*, const char*)>(
        findSymbol(library, "px_proxy_factory_get_proxies"));
    freeProxies =
        reinterpret_cast<void (*)(char**)>(findSymbol(library, "px_proxy_factory_free_proxies"));
    factoryFree = reinterpret_cast<void (*)(void*)>(findSymbol(library, "px_proxy_factory_free"));
    return factoryNew && getProxies && freeProxies && factoryFree;
  }
};

class LibproxySource : public SystemProxySource {
 public:
  LibproxySource(const Libproxy& api, void* factory) : api_(api), factory_(factory) {}
  ~LibproxySource() override { api_.factoryFree(factory_); }  // the library stays loaded

  void query(const std::string& url, std::string& proxyList, std::string& bypassList) override {
    char** answers = api_.getProxies(factory_, url.c_str());
    if (!answers) return;
    std::string proxies;
    for (char** answer = answers; *answer; ++answer) {
      std::string entry(*answer);
      if (entry.rfind("direct://", 0) == 0) break;
      appendEntry(proxies, proxyEntry(entry));
    }
    api_.freeProxies(answers);
    if (proxies.empty()) return;
    proxyList = proxies;
    bypassList.clear();
  }

 private:
  Libproxy api_;
  void* factory_;
};

}  // namespace

std::string proxyListFromEnvironment(const std::string& http, const std::string& https,
                                     const std::string& all) {
  std::string list;
  std::string entry = proxyEntry(http);
  if (!entry.empty()) appendEntry(list, "http=" + entry);
  entry = proxyEntry(https);
  if (!entry.empty()) appendEntry(list, "https=" + entry);
  appendEntry(list, proxyEntry(all));
  return list;
}

std::string bypassListFromNoProxy(const std::string& noProxy) {
  std::string list;
  size_t start = 0;
  while (start < noProxy.size()) {
    size_t end = noProxy.find_first_of(", \t", start);
    if (end == std::string::npos) end = noProxy.size();
    std::string entry = noProxy.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || entry.find(';') != std::string::npos) continue;
    if (entry == "*") {
      appendEntry(list, entry);
    } else if (entry[0] == '.') {
      appendEntry(list, "*" + entry);
    } else if (entry.find_first_of(":/") != std::string::npos ||
               entry.find_first_not_of("0123456789.") == std::string::npos) {
      appendEntry(list, entry);  // an address or a prefix
    } else {
      appendEntry(list, entry);
      appendEntry(list, "*." + entry);
    }
  }
  return list;
}

std::shared_ptr<SystemProxySource> makeEnvironmentProxySource() {
  return std::make_shared<EnvironmentProxySource>();
}

std::shared_ptr<SystemProxySource> makeLibproxySource() {
  static std::once_flag once;
  static Libproxy api;
  static bool loaded = false;
  std::call_once(once, [] { loaded = api.load(); });
  if (!loaded) return nullptr;
  void* factory = api.factoryNew();
  if (!factory) return nullptr;
  return std::make_shared<LibproxySource>(api, factory);
}

std::shared_ptr<SystemProxySource> makeSystemProxySource() {
  if (auto source = makeLibproxySource()) return source;
  return makeEnvironmentProxySource();
}

}  // namespace sentrava::platform
