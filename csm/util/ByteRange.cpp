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

csm_byte_range csm_parse_byte_range(const char* header, uint64_t length) {
  csm_byte_range none{csm_range_kind::kNone, 0, 0};
  if (header == nullptr) return none;
  const char* p = header;
  while (is_space(*p)) ++p;
  if (strncasecmp(p, "bytes", 5) != 0) return none;
  p += 5;
  while (is_space(*p)) ++p;
  if (*p++ != '=') return none;
  while (is_space(*p)) ++p;
  uint64_t first = 0, last = 0;
  bool has_first = false, has_last = false, ok = false;
  p = read_number(p, &first, &has_first);
  if (!has_first && *p >= '0' && *p <= '9') return none;  // overflow
  while (is_space(*p)) ++p;
  if (*p++ != '-') return none;
  while (is_space(*p)) ++p;
  p = read_number(p, &last, &has_last);
  if (!has_last && *p >= '0' && *p <= '9') return none;
  while (is_space(*p)) ++p;
  if (*p != '\0') return none;  // a list of ranges (or junk): the whole resource
  (void)ok;
  if (!has_first && !has_last) return none;
  csm_byte_range r{csm_range_kind::kUnsatisfiable, 0, 0};
  if (!has_first) {
    // Suffix range: the last `last` bytes; a suffix of 0 or an empty resource satisfies none.
    if (last == 0 || length == 0) return r;
    r.kind = csm_range_kind::kSatisfiable;
    r.first = last >= length ? 0 : length - last;
    r.last = length - 1;
    return r;
  }
  if (has_last && last < first) return none;  // invalid: ignored as the RFC says
  if (first >= length) return r;
  r.kind = csm_range_kind::kSatisfiable;
  r.first = first;
  r.last = !has_last || last >= length ? length - 1 : last;
  return r;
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
