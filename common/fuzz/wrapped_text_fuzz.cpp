// unwrapPrefixedBase64 over any text: the text comes back unchanged, or it was whole base64
// whose decoding is the prefix and then the answer.
#include "common/ConfigNames.h"
#include "common/Uri.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string result = unwrapPrefixedBase64(text);
  if (result == text) return 0;
  if (text.size() % 4 != 0 || base64Decode(text) != sentrava::names::kWrappedTextPrefix + result)
    std::abort();
  return 0;
}
