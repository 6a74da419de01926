#include "H264BitReader.h"

void h264_bitreader_init(H264BitReader* r, const uint8_t* data, int32_t length) {
  if (length < 0 || !data) length = 0;
  r->init(data, std::size_t(length));
  // The RBSP ends with its last non-zero byte: trailing zero bytes (cabac_zero_words, zero
  // padding, the zeros of a longer start code) are not part of it.
  int32_t bytes = length;
  while (bytes > 0 && data[bytes - 1] == 0) --bytes;
  r->bitLength = 8 * bytes;
}

int32_t h264_more_rbsp_data(const H264BitReader* r) {
  if (r->bitLength <= 0) return 0;
  // The rbsp_stop_one_bit is the last set bit of the RBSP; there is more data exactly when
  // the position lies before it (so never in the alignment zeros after it, nor past the end).
  uint32_t lastByte = r->start[r->bitLength / 8 - 1];
  int32_t stopBit = r->bitLength - 1 - __builtin_ctz(lastByte);
  return h264_bitreader_position(r) < stopBit;
}

int32_t h264_more_rbsp_data_before_boundary(const H264BitReader* r) {
  int32_t position = h264_bitreader_position(r);
  if (h264_bitreader_bits_left(r) <= 0) return 0;
  int32_t n = 8 - (position & 7);
  H264BitReader peek = *r;
  uint32_t bits = h264_read_bits(&peek, n);
  return bits != (1u << (n - 1)) ? 1 : 0;
}
