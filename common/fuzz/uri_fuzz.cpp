// Addresses from outside (a page's URL, a request's target, a proxy's address) split by Uri,
// and the text codecs around them: nothing but their own exceptions may escape, and what is
// encoded decodes back.
#include "common/Exceptions.h"
#include "common/Uri.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const orbel::util::Uri uri(text);
    if (uri.port() < 0) std::abort();
    (void)uri.isLocalHost();
  } catch (const orbel::util::UriException&) {
  }
  // Percent coding: the escape set encoded comes back whole (a NUL is outside the set).
  if (text.find('\0') == std::string::npos && uriPercentDecode(uriPercentEncode(text)) != text)
    std::abort();
  (void)uriDecodeReserved(text);  // member by member by design (not the exact inverse)
  try {
    (void)uriPercentDecode(text);
  } catch (const orbel::util::UriPercentException&) {
  }
  if (base64Decode(base64Encode(text)) != text) std::abort();
  (void)base64Decode(text);
  if (hexToBytes(toHexString(text)) != text) std::abort();
  if (unmaskText(maskText(text)) != text) std::abort();
  return 0;
}
