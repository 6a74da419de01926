#pragma once
// Which proxy serves a URL, from the system's proxy settings. One process-wide resolver;
// the streaming library asks it through contexts, each caching one answer per host, so a
// download that fetches many URLs from one host asks the system once.
//
// An answer is empty (no proxy) or "http://" followed by host, ":" and the port.

#include "platform/SystemProxySource.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorvinapi {

class ProxyResolver {
 public:
  // Resolved once when the process-wide resolver is made, so that the system's automatic
  // discovery has run before the first real request.
  static constexpr const char* kWarmUpUrl = "http://www.example.com/";

  explicit ProxyResolver(std::shared_ptr<sentrava::platform::SystemProxySource> source);

  // The process-wide resolver over the system's settings, made on the first call.
  static std::shared_ptr<ProxyResolver> instance();

  // A new context with no answers; ids count up from 0 and are never reused.
  int openContext();
  // Drops the context and its answers; an id that is not open changes nothing.
  void closeContext(int id);

  // Asks the system every time. Hosts "127.0.0.1" and "localhost" get the empty answer at
  // once; every other path sets `separator` to ":".
  std::string getProxyForUrl(const std::string& url, std::string& separator);
  // Local hosts and unknown contexts get the empty answer; a host answered before in the
  // context gets that answer again. Only a new host asks the system (and sets `separator`).
  std::string getProxyForUrlCached(int context, const std::string& url, std::string& separator);

  // The system step: the proxy and bypass lists for `url`, or both left as they were.
  void queryWinHttp(const std::string& url, std::string& proxyList, std::string& bypassList);

 private:
  std::shared_ptr<sentrava::platform::SystemProxySource> source_;

  std::mutex cacheMutex_;  // never held while the system is asked
  std::map<int, std::map<std::string, std::string>> cache_;
  int nextContext_ = 0;
};

}  // namespace quorvinapi
