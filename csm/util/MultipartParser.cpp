// Push parser for multipart bodies.

#include "csm/BodyDecoders.h"

#include "csm/Memory.h"
#include "csm/Strings.h"

#include <cstring>

namespace {

enum State {
  kFailed = 1,
  kStart = 2,
  kOpening = 3,
  kHeaderStart = 4,
  kHeaderName = 5,
  kHeadersEnd = 6,
  kValueStart = 7,
  kValue = 8,
  kValueLf = 9,
  kData = 11,
  kDataCr = 12,
  kDelimiter = 13,
  kAfterDelimiter = 14,
  kNextPartLf = 15,
  kCloseDash = 16,
  kEpilogue = 17,
  kPreambleLf = 18,  // a CR LF before the opening delimiter
};

}  // namespace

struct csm_multipart_parser {
  char* boundary;
  size_t boundary_length;
  char* look_behind;  // CR LF and the part of the delimiter matched so far
  size_t held;
  int state;
  size_t match;
  csm_multipart_settings settings;
  void* user;
};

csm_multipart_parser* csm_multipart_create(const char* boundary,
                                           const csm_multipart_settings* settings) {
  if (!boundary || !*boundary) return nullptr;
  auto* p = static_cast<csm_multipart_parser*>(csm_calloc(1, sizeof(csm_multipart_parser)));
  if (!p) return nullptr;
  p->boundary_length = std::strlen(boundary);
  p->boundary = csm_strdup(boundary);
  p->look_behind = static_cast<char*>(csm_malloc(p->boundary_length + 2));
  if (!p->boundary || !p->look_behind) {
    csm_multipart_free(p);
    return nullptr;
  }
  if (settings) p->settings = *settings;
  p->state = kStart;
  return p;
}

void csm_multipart_free(csm_multipart_parser* p) {
  if (!p) return;
  csm_free(p->boundary);
  csm_free(p->look_behind);
  csm_free(p);
}

void csm_multipart_set_user(csm_multipart_parser* p, void* user) {
  if (p) p->user = user;
}
void* csm_multipart_get_user(const csm_multipart_parser* p) { return p ? p->user : nullptr; }
bool csm_multipart_failed(const csm_multipart_parser* p) { return !p || p->state == kFailed; }

size_t csm_multipart_parse(csm_multipart_parser* p, const char* bytes, size_t length) {
  if (!p || p->state == kFailed) return 0;
  const csm_multipart_settings& s = p->settings;
  size_t mark = 0;  // start of the pending name, value or data run in this slice
  auto stop = [p](size_t at) {
    p->state = kFailed;
    return at;
  };
  auto emit = [p](int (*callback)(csm_multipart_parser*, const char*, size_t), const char* at,
                  size_t n) { return !callback || n == 0 || callback(p, at, n) == 0; };
  auto notify = [p](int (*callback)(csm_multipart_parser*)) {
    return !callback || callback(p) == 0;
  };

  size_t i = 0;
  for (; i < length; ++i) {
    char c = bytes[i];
    switch (p->state) {
      case kStart:
        p->match = 0;
        p->state = kOpening;
        [[fallthrough]];
      case kOpening:
        if (p->match == 0 && c == '\r') {
          p->state = kPreambleLf;
          break;
        }
        if (p->match < p->boundary_length) {
          if (c != p->boundary[p->match]) return stop(i);
          ++p->match;
        } else if (p->match == p->boundary_length) {
          if (c != '\r') return stop(i);
          ++p->match;
        } else {
          if (c != '\n') return stop(i);
          if (!notify(s.part_begin)) return stop(i);
          p->state = kHeaderStart;
        }
        break;
      case kPreambleLf:
        if (c != '\n') return stop(i);
        p->state = kOpening;
        break;
      case kHeaderStart:
        if (c == '\r') {
          p->state = kHeadersEnd;
          break;
        }
        mark = i;
        p->state = kHeaderName;
        [[fallthrough]];
      case kHeaderName:
        if (c == '-') break;
        if (c == ':') {
          if (!emit(s.header_name, bytes + mark, i - mark)) return stop(i);
          p->state = kValueStart;
          break;
        }
        // Letters, digits and "-" (a digit is as valid in a header name as a letter).
        if (((c | 0x20) < 'a' || (c | 0x20) > 'z') && (c < '0' || c > '9')) return stop(i);
        break;
      case kHeadersEnd:
        if (c != '\n') return stop(i);
        if (!notify(s.headers_complete)) return stop(i);
        p->state = kData;
        mark = i + 1;
        break;
      case kValueStart:
        if (c == ' ') break;
        mark = i;
        p->state = kValue;
        [[fallthrough]];
      case kValue:
        if (c == '\r') {
          if (!emit(s.header_value, bytes + mark, i - mark)) return stop(i);
          p->state = kValueLf;
        }
        break;
      case kValueLf:
        if (c != '\n') return stop(i);
        p->state = kHeaderStart;
        break;
      case kData: {
        const void* cr = std::memchr(bytes + i, '\r', length - i);
        if (!cr) {
          i = length - 1;  // the rest is data, handed over below
          break;
        }
        i = static_cast<size_t>(static_cast<const char*>(cr) - bytes);
        if (!emit(s.part_data, bytes + mark, i - mark)) return stop(i);
        p->look_behind[0] = '\r';
        p->held = 1;
        p->state = kDataCr;
        break;
      }
      case kDataCr:
        if (c == '\n') {
          p->look_behind[1] = '\n';
          p->held = 2;
          p->match = 0;
          p->state = kDelimiter;
          break;
        }
        if (!emit(s.part_data, p->look_behind, p->held)) return stop(i);
        p->state = kData;
        mark = i;
        --i;  // this byte again as data
        break;
      case kDelimiter:
        if (c == p->boundary[p->match]) {
          p->look_behind[p->held++] = c;
          if (++p->match == p->boundary_length) {
            if (!notify(s.part_end)) return stop(i);
            p->state = kAfterDelimiter;
          }
          break;
        }
        if (!emit(s.part_data, p->look_behind, p->held)) return stop(i);
        p->state = kData;
        mark = i;
        --i;
        break;
      case kAfterDelimiter:
        if (c == '-') {
          p->state = kCloseDash;
        } else if (c == '\r') {
          p->state = kNextPartLf;
        } else {
          return stop(i);
        }
        break;
      case kNextPartLf:
        if (c != '\n') return stop(i);
        if (!notify(s.part_begin)) return stop(i);
        p->state = kHeaderStart;
        break;
      case kCloseDash:
        if (c != '-') return stop(i);
        if (!notify(s.body_end)) return stop(i);
        p->state = kEpilogue;
        break;
      case kEpilogue: i = length - 1; break;
      default: return stop(i);
    }
  }
  // Hand over what is open at the end of the slice, as far as it goes.
  switch (p->state) {
    case kHeaderName:
      if (!emit(s.header_name, bytes + mark, length - mark)) return stop(length ? length - 1 : 0);
      break;
    case kValue:
      if (!emit(s.header_value, bytes + mark, length - mark)) return stop(length ? length - 1 : 0);
      break;
    case kData:
      if (mark < length && !emit(s.part_data, bytes + mark, length - mark)) return stop(length - 1);
      break;
    default: break;
  }
  return length;
}
