// Incremental decoder of the chunked transfer coding.

#include "csm/BodyDecoders.h"

#include "csm/Memory.h"

namespace {

enum State {
  kSize = 1,
  kAfterSize = 2,
  kExtension = 3,
  kQuoted = 4,
  kQuotedAfterCr = 5,
  kSizeLf = 6,
  kData = 7,
  kDataCr = 8,
  kDataLf = 9,
  kFinalLf = 11,
  kTrailer = 12,
  kTrailerLf = 13,
  kTrailerStart = 14,
};

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
int hex_value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

struct csm_chunk_decoder {
  csm_chunk_callbacks callbacks;
  void* user;
  int state;
  int digits;
  uint64_t size;  // of the chunk being read; 16 digits fill 64 bits exactly
  uint64_t left;
  char* text;  // extension or trailer text being collected
  size_t text_length;
  size_t text_capacity;
  size_t left_over;
  int error;
};

int csm_chunk_decoder_create(csm_chunk_decoder** decoder, const csm_chunk_callbacks* callbacks) {
  if (!decoder) return 1;
  auto* d = static_cast<csm_chunk_decoder*>(csm_calloc(1, sizeof(csm_chunk_decoder)));
  if (!d) return 3;
  if (callbacks) d->callbacks = *callbacks;
  d->state = kSize;
  *decoder = d;
  return 0;
}

void csm_chunk_decoder_free(csm_chunk_decoder* d) {
  if (!d) return;
  csm_free(d->text);
  csm_free(d);
}

void csm_chunk_decoder_set_user(csm_chunk_decoder* d, void* user) {
  if (d) d->user = user;
}
void* csm_chunk_decoder_get_user(const csm_chunk_decoder* d) { return d ? d->user : nullptr; }
int csm_chunk_decoder_error(const csm_chunk_decoder* d) {
  return d ? d->error : CSM_CHUNK_BAD_STATE;
}
size_t csm_chunk_decoder_left_over(const csm_chunk_decoder* d) { return d ? d->left_over : 0; }
uint64_t csm_chunk_decoder_size(const csm_chunk_decoder* d) { return d ? d->size : 0; }

namespace {

// Appends one byte to the collected text, keeping 3 spare bytes (room for CR LF and the
// terminator); false when the text would pass the cap.
bool collect(csm_chunk_decoder* d, char c) {
  if (d->text_length + 3 >= d->text_capacity) {
    size_t capacity = d->text_capacity ? d->text_capacity * 2 : 128;
    if (capacity > CSM_CHUNK_TEXT_CAP + 3) capacity = CSM_CHUNK_TEXT_CAP + 3;
    if (d->text_length + 3 >= capacity) return false;
    auto* grown = static_cast<char*>(csm_realloc(d->text, capacity));
    if (!grown) return false;
    d->text = grown;
    d->text_capacity = capacity;
  }
  d->text[d->text_length++] = c;
  return true;
}

// Hands the collected extension text over (when not empty); false when the callback
// asks to stop.
bool flush_extension(csm_chunk_decoder* d) {
  size_t n = d->text_length;
  d->text_length = 0;
  if (n == 0 || !d->callbacks.extension) return true;
  d->text[n] = 0;
  return d->callbacks.extension(d, d->text, n) == 0;
}

}  // namespace

size_t csm_chunk_decode(csm_chunk_decoder* d, const void* bytes, size_t length) {
  if (!d) return 1;
  if (d->error == CSM_CHUNK_FINISHED) return 0;
  if (d->error != CSM_CHUNK_OK) return 1;
  auto* p = static_cast<const unsigned char*>(bytes);
  auto fail = [d](int error) -> size_t {
    d->error = error;
    return 1;
  };
  size_t i = 0;
  while (i < length) {
    unsigned char c = p[i];
    switch (d->state) {
      case kSize:
        if (is_hex(c)) {
          if (d->digits == 16) return fail(CSM_CHUNK_TOO_MANY_DIGITS);
          d->size = d->size << 4 | static_cast<uint64_t>(hex_value(c));
          ++d->digits;
          ++i;
          continue;
        }
        if (d->digits == 0) return fail(CSM_CHUNK_NO_DIGITS);
        d->left = d->size;
        d->state = kAfterSize;
        continue;  // this byte again, after the size
      case kAfterSize:
        if (c == ';')
          d->state = kExtension;
        else if (c == '\r')
          d->state = kSizeLf;
        break;
      case kExtension:
        if (c == ';' || c == '\r') {
          if (!flush_extension(d)) return fail(CSM_CHUNK_STOPPED);
          if (c == '\r') d->state = kSizeLf;
          break;
        }
        if (!collect(d, static_cast<char>(c))) return fail(CSM_CHUNK_TEXT_TOO_LONG);
        if (c == '"') d->state = kQuoted;
        break;
      case kQuoted:
        if (!collect(d, static_cast<char>(c))) return fail(CSM_CHUNK_TEXT_TOO_LONG);
        if (c == '"')
          d->state = kExtension;
        else if (c == '\r')
          d->state = kQuotedAfterCr;
        break;
      case kQuotedAfterCr:
        if (!collect(d, static_cast<char>(c))) return fail(CSM_CHUNK_TEXT_TOO_LONG);
        d->state = kQuoted;
        break;
      case kSizeLf:
        if (c != '\n') break;
        d->text_length = 0;
        d->state = d->size ? kData : kTrailer;
        if (d->callbacks.chunk_header && d->callbacks.chunk_header(d) != 0) {
          ++i;
          return fail(CSM_CHUNK_STOPPED);
        }
        break;
      case kData: {
        size_t n = length - i;
        if (n > d->left) n = static_cast<size_t>(d->left);
        d->left -= n;
        if (d->left == 0) d->state = kDataCr;
        if (d->callbacks.data && d->callbacks.data(d, p + i, n) != 0)
          return fail(CSM_CHUNK_STOPPED);
        i += n;
        continue;
      }
      case kDataCr:
        if (c != '\r') return fail(CSM_CHUNK_MISSING_LINE_END);
        d->state = kDataLf;
        break;
      case kDataLf:
        if (c != '\n') return fail(CSM_CHUNK_MISSING_LINE_END);
        d->state = kSize;
        d->digits = 0;
        d->size = 0;
        break;
      case kTrailer:
        if (c == '\r') {
          if (d->text_length == 0) {
            d->state = kTrailerStart;
            continue;  // an empty line ends the trailers: this CR again in state 14
          }
          d->text[d->text_length++] = '\r';
          d->text[d->text_length++] = '\n';
          d->text[d->text_length] = 0;
          size_t n = d->text_length;
          d->text_length = 0;
          d->state = kTrailerLf;
          if (d->callbacks.trailer && d->callbacks.trailer(d, d->text, n) != 0)
            return fail(CSM_CHUNK_STOPPED);
          break;
        }
        if (!collect(d, static_cast<char>(c))) return fail(CSM_CHUNK_TEXT_TOO_LONG);
        break;
      case kTrailerLf:
        if (c != '\n') return fail(CSM_CHUNK_MISSING_LINE_END);
        d->state = kTrailerStart;
        break;
      case kTrailerStart:
        if (c == '\r') {
          d->state = kFinalLf;
          break;
        }
        d->state = kTrailer;
        continue;  // the first byte of a new trailer line
      case kFinalLf:
        if (c != '\n') return fail(CSM_CHUNK_MISSING_LINE_END);
        d->error = CSM_CHUNK_FINISHED;
        d->left_over = length - i - 1;
        return i + 1;
      default: return fail(CSM_CHUNK_BAD_STATE);
    }
    ++i;
  }
  return length;
}
