#pragma once
// One byte range of a "Range" request header (RFC 7233, 2.1 and 4.4), resolved against a
// resource length: "bytes=first-last", "bytes=first-" (to the end) and "bytes=-suffix" (the
// last suffix bytes). Counts are 64-bit.

#include <cstdint>

enum class csm_range_kind : int32_t {
  kNone,           // no header, another unit, a syntax error or a list of ranges: serve whole
  kSatisfiable,    // [first, last] inside the resource: 206
  kUnsatisfiable,  // 416 with "Content-Range: bytes */length"
};

struct csm_byte_range {
  csm_range_kind kind;
  uint64_t first;
  uint64_t last;  // inclusive
};

// The header as read, before the resource's length is known: "first-last" (both given),
// "first-" (no last) or "-suffix" (no first: `last` holds the suffix length).
struct csm_range_request {
  bool present;  // false: no header, another unit, a syntax error, a list, or last < first
  bool has_first;
  bool has_last;
  uint64_t first;
  uint64_t last;
};
// `header` may be null.
csm_range_request csm_parse_range_header(const char* header);
// The request against the resource's length in bytes.
csm_byte_range csm_resolve_byte_range(const csm_range_request& request, uint64_t length);
// Both at once.
csm_byte_range csm_parse_byte_range(const char* header, uint64_t length);
// "bytes first-last/length" or, for an unsatisfiable range, "bytes */length"; the text is
// written into buffer (at least 64 bytes).
void csm_content_range_text(const csm_byte_range& range, uint64_t length, char* buffer,
                            unsigned size);
