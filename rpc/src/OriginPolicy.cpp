#include "rpc/OriginPolicy.h"

#include "Trim.h"
#include "common/MoxConfig.h"
#include "rpc/RpcNames.h"

namespace TransportLayer {
namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

OriginPolicy::OriginPolicy(const std::string& extra)
    : entries_{"http://127.0.0.1", "http://localhost", "https://127.0.0.1", "https://localhost",
               "file://"} {
  size_t start = 0;
  while (start <= extra.size()) {
    size_t comma = extra.find(',', start);
    std::string entry = lower(std::string(trimmed(std::string_view(extra).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start))));
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    if (!entry.empty()) entries_.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

OriginPolicy OriginPolicy::fromSettings() {
  return OriginPolicy(*MoxConfig::optionalString(rpcnames::kAllowedOriginsKey, ""));
}

bool OriginPolicy::allows(const std::string& originText) const {
  std::string origin = lower(std::string(trimmed(originText)));
  for (const std::string& entry : entries_) {
    if (origin == entry) return true;
    if (entry == "file://") continue;  // file pages have no host or port
    // The entry without a port admits every port of its host.
    size_t schemeEnd = entry.find("://");
    bool entryHasPort = entry.find(':', schemeEnd + 3) != std::string::npos;
    if (!entryHasPort && origin.size() > entry.size() + 1 &&
        origin.compare(0, entry.size(), entry) == 0 && origin[entry.size()] == ':' &&
        origin.find_first_not_of("0123456789", entry.size() + 1) == std::string::npos)
      return true;
  }
  return false;
}

std::vector<std::string> OriginPolicy::hosts() const {
  std::vector<std::string> hosts;
  for (const std::string& entry : entries_) {
    size_t schemeEnd = entry.find("://");
    if (schemeEnd == std::string::npos) continue;
    std::string host = entry.substr(schemeEnd + 3);
    if (host.empty()) continue;
    if (host[0] != '[') host = host.substr(0, host.find(':'));
    bool known = false;
    for (const auto& h : hosts) known = known || h == host;
    if (!known) hosts.push_back(host);
  }
  return hosts;
}

std::string policyReply(const OriginPolicy& origins, const std::string& port) {
  std::string reply = "<cross-domain-policy>";
  for (const std::string& host : origins.hosts())
    reply += "<allow-access-from domain=\"" + host + "\" to-ports=\"" + port + "\" />";
  return reply + "</cross-domain-policy>";
}

}  // namespace TransportLayer
