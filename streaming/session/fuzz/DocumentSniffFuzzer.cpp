// What the session reads of a downloaded response before any media parser: the first-line
// sniff, the DASH root test and the decimal header values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "session/ProtocolSelector.h"
#include "session/Transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  const DocumentKind kind = sniffDocument(data, size);
  if (kind == DocumentKind::kXml) (void)isDashManifest(data, size);
  (void)parseHeaderInteger(std::string(reinterpret_cast<const char*>(data), size < 64 ? size : 64));
  return 0;
}
