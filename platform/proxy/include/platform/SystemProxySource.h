#pragma once
// The system's proxy settings for a URL, in the shape of the Windows proxy settings that
// the proxy resolver reads:
//   proxy list:  entries separated by ';' or ' ', each "[scheme=][http://]host[:port]";
//   bypass list: entries separated by ';' or ' ': "<local>", an address with an optional
//                prefix length (or IPv4 netmask) after '/', or a host pattern with '*',
//                '?' and '[...]'.

#include <memory>
#include <string>

namespace sentrava::platform {

class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  // Sets both lists for `url`, or leaves them as they were when the system names no proxy.
  virtual void query(const std::string& url, std::string& proxyList, std::string& bypassList) = 0;
};

// libproxy when it can be loaded, else the environment.
std::shared_ptr<SystemProxySource> makeSystemProxySource();

// The variables http_proxy (lower case only), https_proxy, all_proxy and no_proxy (either
// case, lower case first), read at every query. Proxy values lose their credentials and
// any path; no_proxy entries (separated by ',' or blanks) name a host and its subdomains,
// ".domain" only the subdomains, "*" every host; addresses and prefixes stay as they are.
std::shared_ptr<SystemProxySource> makeEnvironmentProxySource();

// libproxy, loaded at run time; null when the library cannot be loaded. Its answers for a
// URL up to the first direct connection become the proxy list; it applies its own bypass
// rules, so the bypass list stays empty.
std::shared_ptr<SystemProxySource> makeLibproxySource();

// The proxy list and bypass list that the environment's variable values give; the pieces
// of makeEnvironmentProxySource, open for tests.
std::string proxyListFromEnvironment(const std::string& http, const std::string& https,
                                     const std::string& all);
std::string bypassListFromNoProxy(const std::string& noProxy);

}  // namespace sentrava::platform
