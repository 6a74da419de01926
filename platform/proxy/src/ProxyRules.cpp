#include "platform/ProxyRules.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quorvinapi::proxy {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A decimal number of at most `max`, digits only.
std::optional<unsigned> readDecimal(const std::string& text, unsigned max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

// An address in network byte order: 4 bytes for IPv4, 16 for IPv6.
struct Address {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<Address> parseAddress(std::string text, int family) {
  if (family == AF_INET6 && text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  Address address;
  address.family = family;
  if (inet_pton(family, text.c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

// IPv6 first, then IPv4.
std::optional<Address> parseHostAddress(const std::string& host) {
  if (auto v6 = parseAddress(host, AF_INET6)) return v6;
  return parseAddress(host, AF_INET);
}

// The prefix length of a dotted IPv4 netmask made of leading ones.
std::optional<unsigned> netmaskLength(const std::string& text) {
  auto mask = parseAddress(text, AF_INET);
  if (!mask) return std::nullopt;
  uint32_t bits = (uint32_t{mask->bytes[0]} << 24) | (uint32_t{mask->bytes[1]} << 16) |
                  (uint32_t{mask->bytes[2]} << 8) | mask->bytes[3];
  uint32_t inverted = ~bits;
  if ((inverted & (inverted + 1)) != 0) return std::nullopt;  // ones must lead
  unsigned length = 0;
  while (length < 32 && (bits & (0x80000000u >> length))) ++length;
  return length;
}

bool samePrefix(const Address& a, const Address& b, unsigned length) {
  size_t whole = length / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) return false;
  unsigned rest = length % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

bool addressEntryCovers(const std::string& entry, const Address& host) {
  size_t slash = entry.find('/');
  auto network = parseAddress(entry.substr(0, slash), host.family);
  if (!network) return false;
  unsigned bits = static_cast<unsigned>(host.size() * 8);
  unsigned length = bits;
  if (slash != std::string::npos) {
    std::string suffix = entry.substr(slash + 1);
    auto parsed = readDecimal(suffix, bits);
    if (!parsed && host.family == AF_INET && suffix.find('.') != std::string::npos)
      parsed = netmaskLength(suffix);
    if (!parsed) return false;
    length = *parsed;
  }
  return samePrefix(*network, host, length);
}

// Matches a "[...]" class starting at pattern[at] (the '['); sets `end` past its ']'.
// Returns nullopt when the class does not close, so the '[' counts as itself.
std::optional<bool> matchClass(const std::string& pattern, size_t at, char c, size_t& end) {
  size_t i = at + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  size_t first = i;
  bool found = false;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && i > first) {
      end = i + 1;
      return found != negate;
    }
    char from = lower(pattern[i]);
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      char to = lower(pattern[i + 2]);
      if (from <= c && c <= to) found = true;
      i += 2;
    } else if (from == c) {
      found = true;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> splitProxyList(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of("; ", start);
    if (end == std::string::npos) end = list.size();
    if (end > start) entries.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::string selectProxy(const std::string& scheme, const std::string& proxyList) {
  const std::string prefix = kSchemePrefix;
  for (const std::string& entry : splitProxyList(proxyList)) {
    std::string rest = entry;
    size_t equals = entry.find('=');
    if (equals != std::string::npos) {
      if (!equalsIgnoringCase(entry.substr(0, equals), scheme)) continue;
      rest = entry.substr(equals + 1);
    }
    size_t hostStart = 0;
    size_t separator = rest.find("://");
    if (separator != std::string::npos) {
      if (!equalsIgnoringCase(rest.substr(0, separator + 3), prefix)) continue;
      hostStart = separator + 3;
    }
    std::string hostPort = rest.substr(hostStart);
    size_t searchFrom = 0;  // a bracketed IPv6 host keeps its colons
    if (!hostPort.empty() && hostPort[0] == '[') {
      size_t close = hostPort.find(']');
      if (close != std::string::npos) searchFrom = close;
    }
    size_t colon = hostPort.find(':', searchFrom);
    unsigned port = kDefaultPort;
    std::string host = hostPort.substr(0, colon);
    if (colon != std::string::npos) {
      auto parsed = readDecimal(hostPort.substr(colon + 1), 65535);
      if (!parsed) continue;
      port = *parsed;
    }
    if (host.empty()) continue;
    return prefix + host + ":" + std::to_string(port);
  }
  return {};
}

bool bypassEntryCovers(const std::string& entry, const std::string& host) {
  if (host.empty()) return false;
  if (host.find_first_of(".:") == std::string::npos && entry == kLocalMarker) return true;
  if (auto address = parseHostAddress(host))
    if (addressEntryCovers(entry, *address)) return true;
  return wildcardMatch(entry, host);
}

bool hostBypassesProxy(const std::string& host, const std::string& bypassList) {
  for (const std::string& entry : splitProxyList(bypassList))
    if (bypassEntryCovers(entry, host)) return true;
  return false;
}

bool wildcardMatch(const std::string& pattern, const std::string& text) {
  // Greedy with a return to the last '*' on a mismatch.
  size_t p = 0, t = 0;
  size_t starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    char c = lower(text[t]);
    if (p < pattern.size()) {
      char want = pattern[p];
      if (want == '*') {
        starP = ++p;
        starT = t;
        continue;
      }
      size_t next = p + 1;
      bool matched;
      if (want == '?') {
        matched = true;
      } else if (want == '[') {
        auto inClass = matchClass(pattern, p, c, next);
        matched = inClass ? *inClass : c == '[';
        if (!inClass) next = p + 1;
      } else {
        matched = lower(want) == c;
      }
      if (matched) {
        p = next;
        ++t;
        continue;
      }
    }
    if (starP == std::string::npos) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quorvinapi::proxy
