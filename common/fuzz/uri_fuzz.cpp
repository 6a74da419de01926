// Addresses from outside (a page's URL, a request's target, a proxy's address) split by Uri,
// cut by both syntaxes of sliceUri, and the text codecs around them: nothing but their own
// exceptions may escape, the cut parts put back with their delimiters give the text, and what
// is encoded decodes back.
#include "common/Exceptions.h"
#include "common/Uri.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using orbel::util::UriSlices;
using orbel::util::UriSyntax;

void add(std::string& out, const char* before, const std::optional<std::string_view>& part) {
  if (!part) return;
  out += before;
  out += *part;
}

// The text again from its parts (the generic rule writes ":" after a scheme, "//" before an
// authority; the local server's rule "://" between them).
std::string joined(const UriSlices& s, UriSyntax syntax) {
  std::string out;
  if (syntax == UriSyntax::Generic) {
    if (s.scheme) out += std::string(*s.scheme) + ":";
    add(out, "//", s.authority);
  } else if (s.scheme) {
    out += std::string(*s.scheme) + "://";
    add(out, "", s.authority);
  }
  add(out, "", s.path);
  add(out, "?", s.query);
  add(out, "#", s.fragment);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (UriSyntax syntax : {UriSyntax::Generic, UriSyntax::SchemeSlashes}) {
    const UriSlices slices = orbel::util::sliceUri(text, syntax);
    if (joined(slices, syntax) != text) std::abort();
    if (syntax == UriSyntax::Generic && !slices.path) std::abort();
  }
  if (size_t n = orbel::util::letterSchemeLength(text); n > 0 && text.compare(n, 3, "://") != 0)
    std::abort();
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
