#pragma once
// The origins a page may come from.

#include <string>
#include <vector>

namespace TransportLayer {

// Entries are "scheme://host" (any port) or "scheme://host:port"; matching ignores letter
// case.
class OriginPolicy {
 public:
  // The built-in loopback and file:// entries plus the comma-separated `extra` ones.
  explicit OriginPolicy(const std::string& extra = "");
  // The built-in entries plus those of the setting "websocket.allowed.origins".
  static OriginPolicy fromSettings();
  bool allows(const std::string& origin) const;
  // Hosts of the entries, for the cross-domain policy answer.
  std::vector<std::string> hosts() const;

 private:
  std::vector<std::string> entries_;
};

// The policy answer for the allowed hosts and the WebSocket port.
std::string policyReply(const OriginPolicy& origins, const std::string& port);

}  // namespace TransportLayer
