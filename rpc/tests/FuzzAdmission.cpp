// Arbitrary handshake headers (Host, Origin and Sec-WebSocket-Protocol, separated by NUL
// bytes) through the admission decision: nothing may crash, and what it decides must follow
// from the headers.
#include "rpc/Admission.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t end = input.find('\0');
    parts[i] = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  static const TransportLayer::OriginPolicy origins("https://tv.example.com, http://[::1]:8080");
  for (bool active : {false, true}) {
    TransportLayer::AdmissionDecision decision = TransportLayer::decideAdmission(
        {parts[0], parts[1], parts[2]}, {9005, &origins, "0123abcd", active});
    if (decision.admitted() && !TransportLayer::isLoopbackHost(parts[0], 9005)) std::abort();
    if (!decision.admitted() && !decision.selected.empty()) std::abort();
    if (!decision.selected.empty()) {
      bool offered = false;
      for (std::string_view element : TransportLayer::headerListElements(parts[2]))
        offered = offered || element == decision.selected;
      if (!offered || decision.selected != "SvDrm.WebSockets") std::abort();
    }
  }
  for (std::string_view element : TransportLayer::headerListElements(parts[2]))
    if (element.empty() || element.find(',') != std::string_view::npos || element.front() == ' ' ||
        element.back() == ' ' || element.front() == '\t' || element.back() == '\t')
      std::abort();
  return 0;
}
