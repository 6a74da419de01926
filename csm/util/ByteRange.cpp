#include "csm/ByteRange.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Decimal digits without sign into *value; false on none or on overflow.
const char* read_number(const char* p, uint64_t* value, bool* ok) {
  *ok = false;
  uint64_t v = 0;
  const char* start = p;
  while (*p >= '0' && *p <= '9') {
    unsigned digit = unsigned(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) return p;  // overflow: not ok
    v = v * 10 + digit;
    ++p;
  }
  *ok = p != start;
  *value = v;
  return p;
}

}  // namespace

csm_range_request csm_parse_range_header(const char* header) {
  csm_range_request none{};
  if (header == nullptr) return none;
  const char* p = header;
  while (is_space(*p)) ++p;
  if (strncasecmp(p, "bytes", 5) != 0) return none;
  p += 5;
  while (is_space(*p)) ++p;
  if (*p++ != '=') return none;
  while (is_space(*p)) ++p;
  csm_range_request r{};
  p = read_number(p, &r.first, &r.has_first);
  if (!r.has_first && *p >= '0' && *p <= '9') return none;  // overflow
  while (is_space(*p)) ++p;
  if (*p++ != '-') return none;
  while (is_space(*p)) ++p;
  p = read_number(p, &r.last, &r.has_last);
  if (!r.has_last && *p >= '0' && *p <= '9') return none;
  while (is_space(*p)) ++p;
  if (*p != '\0') return none;  // a list of ranges (or junk): the whole resource
  if (!r.has_first && !r.has_last) return none;
  if (r.has_first && r.has_last && r.last < r.first) return none;  // invalid: ignored (RFC)
  r.present = true;
  return r;
}

csm_byte_range csm_resolve_byte_range(const csm_range_request& request, uint64_t length) {
  csm_byte_range r{csm_range_kind::kNone, 0, 0};
  if (!request.present) return r;
  r.kind = csm_range_kind::kUnsatisfiable;
  if (!request.has_first) {
    // Suffix range: the last `last` bytes; a suffix of 0 or an empty resource satisfies none.
    if (request.last == 0 || length == 0) return r;
    r.kind = csm_range_kind::kSatisfiable;
    r.first = request.last >= length ? 0 : length - request.last;
    r.last = length - 1;
    return r;
  }
  if (request.first >= length) return r;
  r.kind = csm_range_kind::kSatisfiable;
  r.first = request.first;
  r.last = !request.has_last || request.last >= length ? length - 1 : request.last;
  return r;
}

csm_byte_range csm_parse_byte_range(const char* header, uint64_t length) {
  return csm_resolve_byte_range(csm_parse_range_header(header), length);
}

void csm_content_range_text(const csm_byte_range& range, uint64_t length, char* buffer,
                            unsigned size) {
  if (range.kind == csm_range_kind::kSatisfiable) {
    std::snprintf(buffer, size, "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, range.first, range.last,
                  length);
  } else {
    std::snprintf(buffer, size, "bytes */%" PRIu64, length);
  }
}
