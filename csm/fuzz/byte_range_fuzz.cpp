// A "Range" header from a player against a resource length (the input's first 8 bytes): a
// satisfiable answer always lies inside the resource.

#include "csm/ByteRange.h"
#include "csm/PathConfine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t length = 0;
  std::memcpy(&length, data, 8);
  std::string header(reinterpret_cast<const char*>(data + 8), size - 8);
  csm_byte_range r = csm_parse_byte_range(header.c_str(), length);
  if (r.kind == csm_range_kind::kSatisfiable && (r.first > r.last || r.last >= length)) {
    std::abort();
  }
  char text[64];
  csm_content_range_text(r, length, text, sizeof text);
  std::string extension = csm_safe_extension(header.c_str());
  if (extension.size() > 9 || extension.find('/') != std::string::npos) std::abort();
  return 0;
}
