// Outside texts through the readers of this folder: request URLs, service responses, UTC
// time texts, proxy and bypass lists. None may crash or throw outside the documented
// exceptions, and an escaped value must read back as itself.
#include "common/Exceptions.h"
#include "server/api/LocalTime.h"
#include "server/api/RequestUrl.h"
#include "server/api/ResponseFlattener.h"
#include "platform/ProxyRules.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  try {
    quorvinapi::readRequestUrl(text);
  } catch (const orbel::util::BaseException&) {}

  try {
    const std::string url = "orbelstream://h?uri=" + quorvinapi::escapeUrlValue(text);
    if (quorvinapi::readRequestUrl(url)[0] != text) std::abort();
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper&) {
    // bytes outside printable ASCII cannot travel
  }

  quorvinapi::AttributeMap map;
  try {
    quorvinapi::parseUpnpResponse(text, map);
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper&) {}
  quorvinapi::base64EncodeValues(map);

  quorvinapi::utcIsoToLocalText(text);

  const size_t split = text.find('\n');
  const std::string host = text.substr(0, split);
  const std::string list = split == std::string::npos ? std::string() : text.substr(split + 1);
  quorvinapi::proxy::hostBypassesProxy(host, list);
  quorvinapi::proxy::selectProxy(host, list);
  return 0;
}
