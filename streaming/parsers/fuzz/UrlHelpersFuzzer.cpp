// The URL helpers on arbitrary texts: the input is split at its first line feed into a base and a
// reference.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parsers/UrlHelpers.h"

using namespace orbel::abr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t split = all.find('\n');
  const std::string_view base = all.substr(0, split);
  const std::string_view reference = split == std::string_view::npos ? all : all.substr(split + 1);
  classifyUri(base);
  classifyUriSpan(TextSpan(reference));
  urlOrigin(base);
  getUrlBase(base);
  getUrlFileName(base);
  getUrlExtension(base);
  resolveUrl(base, reference);
  resolveUri(TextSpan(reference), base);
  if (!base.empty()) joinUrl(base, reference);
  return 0;
}
