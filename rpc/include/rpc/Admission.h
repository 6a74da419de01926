#pragma once
// Who may open a WebSocket to a listener: the decision over the handshake's headers, without
// the WebSocket library, so that it can be tested and fuzzed on its own.
//
// In order: the peer must be a process of this process's user (the transport finds its owner:
// platform/PeerUser.h), whatever it sends; the Host header must name the loopback listener itself (127.0.0.1, localhost or
// [::1] with the listener's port), which keeps out pages that reach 127.0.0.1 through a
// rebound DNS name; an Origin header, when there is one, must be allowed by the origin
// policy; then the subprotocols decide. They are the comma-separated elements of
// Sec-WebSocket-Protocol, trimmed, compared whole: "SvDrm.WebSockets" is selected when
// offered; each element beginning with "osusername." must name the expected (hashed) user,
// the first mismatch refuses; a page that names no user is admitted only while the session
// is active.

#include "rpc/OriginPolicy.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TransportLayer {

// The elements of a comma-separated header list, white space trimmed, empty ones left out.
std::vector<std::string_view> headerListElements(std::string_view value);

// Whether `host` (a Host header) names 127.0.0.1, localhost or [::1] with `port`. The port may
// be left out only when it is 80, the WebSocket default.
bool isLoopbackHost(std::string_view host, uint16_t port);

enum class Refusal { kNone, kPeerUser, kHost, kOrigin, kUserName, kNoSession };

struct HandshakeHeaders {
  std::string_view host;
  std::string_view origin;        // empty: no Origin header
  std::string_view subprotocols;  // Sec-WebSocket-Protocol as received (repeats joined by ",")
};

struct AdmissionRules {
  uint16_t port = 0;
  const OriginPolicy* origins = nullptr;  // nullptr: every origin
  std::string_view expectedUser;
  bool sessionActive = false;
  // The process on the other end belongs to this process's user (false: to another user, or
  // its owner could not be found).
  bool peerIsOwnUser = true;
};

struct AdmissionDecision {
  Refusal refusal = Refusal::kNone;
  std::string selected;  // the subprotocol to answer, empty for none
  bool admitted() const { return refusal == Refusal::kNone; }
};

AdmissionDecision decideAdmission(const HandshakeHeaders& request, const AdmissionRules& rules);

// "peer user", "host", "origin", "user name", "session": for the log.
const char* refusalName(Refusal refusal);

}  // namespace TransportLayer
