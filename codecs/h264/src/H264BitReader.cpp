#include "h264/H264BitReader.h"

namespace {

// Beyond this many zero bytes past the end, a reader stops counting (its position is then
// meaningless anyway, and the count cannot overflow).
constexpr int32_t kMaxPastEnd = 1 << 24;

inline uint32_t loadByte(H264BitReader* r) {
  if (r->next < r->end) return *r->next++;
  if (r->pastEnd < kMaxPastEnd) ++r->pastEnd;
  return 0;
}

}  // namespace

void h264_bitreader_init(H264BitReader* r, const uint8_t* data, int32_t length) {
  if (length < 0 || !data) length = 0;
  r->start = data;
  r->next = data;
  r->end = data + length;
  r->pastEnd = 0;
  uint32_t cache = 0;
  for (int i = 0; i < 4; ++i) cache = (cache << 8) | loadByte(r);
  r->cache = cache;
  r->counter = -16;
  // The RBSP ends with its last non-zero byte: trailing zero bytes (cabac_zero_words, zero
  // padding, the zeros of a longer start code) are not part of it.
  int32_t bytes = length;
  while (bytes > 0 && data[bytes - 1] == 0) --bytes;
  r->bitLength = 8 * bytes;
}

int32_t h264_bitreader_position(const H264BitReader* r) {
  return r->counter + 8 * int32_t(r->next - r->start + r->pastEnd) - 16;
}

int32_t h264_bitreader_bits_left(const H264BitReader* r) {
  return r->bitLength - h264_bitreader_position(r);
}

int32_t h264_more_rbsp_data(const H264BitReader* r) {
  if (r->bitLength <= 0) return 0;
  // The rbsp_stop_one_bit is the last set bit of the RBSP; there is more data exactly when
  // the position lies before it (so never in the alignment zeros after it, nor past the end).
  uint32_t lastByte = r->start[r->bitLength / 8 - 1];
  int32_t stopBit = r->bitLength - 1 - __builtin_ctz(lastByte);
  return h264_bitreader_position(r) < stopBit;
}

uint32_t h264_bitreader_load_tail(H264BitReader* r, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | loadByte(r);
  return value;
}

uint64_t h264_bitreader_read_long_code(H264BitReader* r) {
  int zeros = 0;
  while (h264_read_bit(r) == 0) {
    if (++zeros == 32) return uint64_t(1) << 32;
  }
  return (uint64_t(1) << zeros) | h264_read_bits_long(r, zeros);
}
