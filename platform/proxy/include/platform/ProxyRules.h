#pragma once
// The rules by which the proxy resolver reads the system's proxy and bypass lists.

#include <string>
#include <vector>

namespace quorvinapi::proxy {

// The scheme prefix of proxy entries and answers, and the bypass marker for plain host
// names (no '.' and no ':').
inline constexpr const char* kSchemePrefix = "http://";
inline constexpr const char* kLocalMarker = "<local>";
inline constexpr int kDefaultPort = 8080;

// The entries of a list separated by ';' and ' ', empty entries dropped.
std::vector<std::string> splitProxyList(const std::string& list);

// The answer for a URL of `scheme`: the first entry of `proxyList` that passes, as
// "http://host:port", or empty. An entry "scheme=..." serves only that scheme (compared
// without case); an entry with "://" must use the prefix above; a port that is not a
// number or is above 65535, or an empty host, skips the entry; no port means 8080.
std::string selectProxy(const std::string& scheme, const std::string& proxyList);

// Whether `entry` of a bypass list covers `host`: the marker for a plain host name, an
// address entry (IPv6 tried first, then IPv4; "/" and a prefix length, or an IPv4 dotted
// netmask of leading ones, widen it to a network) covering an address host, or a wildcard
// pattern ('*' any run, '?' one character, "[...]" a class with ranges and a leading '!' or
// '^' for its complement) matching the whole host without regard to case. An empty host is
// never covered; malformed address entries cover nothing as addresses.
bool bypassEntryCovers(const std::string& entry, const std::string& host);
bool hostBypassesProxy(const std::string& host, const std::string& bypassList);

bool wildcardMatch(const std::string& pattern, const std::string& text);

}  // namespace quorvinapi::proxy
