#include "rpc/Admission.h"

#include "Trim.h"
#include "rpc/RpcNames.h"

namespace TransportLayer {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> headerListElements(std::string_view value) {
  std::vector<std::string_view> elements;
  while (true) {
    size_t comma = value.find(',');
    std::string_view element = trimmed(value.substr(0, comma));
    if (!element.empty()) elements.push_back(element);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return elements;
}

bool isLoopbackHost(std::string_view host, uint16_t port) {
  host = trimmed(host);
  std::string_view name = host;
  std::string_view portText;
  size_t colon = host.rfind(':');
  // A colon inside "[::1]" is part of the address, not the port separator.
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    name = host.substr(0, colon);
    portText = host.substr(colon + 1);
    if (portText != std::to_string(port)) return false;
  } else if (port != 80) {
    return false;
  }
  return name == "127.0.0.1" || name == "[::1]" || equalIgnoringCase(name, "localhost");
}

AdmissionDecision decideAdmission(const HandshakeHeaders& request, const AdmissionRules& rules) {
  AdmissionDecision decision;
  if (!rules.peerIsOwnUser) {
    decision.refusal = Refusal::kPeerUser;
    return decision;
  }
  if (!isLoopbackHost(request.host, rules.port)) {
    decision.refusal = Refusal::kHost;
    return decision;
  }
  if (!request.origin.empty() && rules.origins &&
      !rules.origins->allows(std::string(request.origin))) {
    decision.refusal = Refusal::kOrigin;
    return decision;
  }
  const std::string_view mark = rpcnames::kUserNameMark;
  bool userSeen = false;
  for (std::string_view element : headerListElements(request.subprotocols)) {
    if (element == rpcnames::kSubprotocol) {
      decision.selected = std::string(element);
    } else if (element.substr(0, mark.size()) == mark) {
      userSeen = true;
      if (element.substr(mark.size()) != rules.expectedUser) {
        decision.refusal = Refusal::kUserName;
        decision.selected.clear();
        return decision;
      }
    }
  }
  if (!userSeen && !rules.sessionActive) {
    decision.refusal = Refusal::kNoSession;
    decision.selected.clear();
  }
  return decision;
}

const char* refusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "none";
    case Refusal::kPeerUser: return "peer user";
    case Refusal::kHost: return "host";
    case Refusal::kOrigin: return "origin";
    case Refusal::kUserName: return "user name";
    case Refusal::kNoSession: return "session";
  }
  return "?";
}

}  // namespace TransportLayer
