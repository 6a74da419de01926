// The bit reader of the H.264 decoder: reads one RBSP (emulation-prevention bytes already
// removed) most significant bit first, with the fixed-width and exp-Golomb reads inlined at
// every use. It is the shared reader (bits/BitReader.h) with the RBSP's bit length beside it.
//
// Loads never go past `end`: beyond it the reader delivers zero bits and counts the bytes it
// pretended to load in `pastEnd`, so the reading position stays exact and no byte outside the
// RBSP is touched (an SEI payload read through its own reader cannot see the bytes after it).
#pragma once

#include <cstdint>

#include "bits/BitReader.h"

struct H264BitReader : sentrava::bits::BitReader {
  int32_t bitLength;  // bits up to and including the last non-zero byte
};

// What ue(v) and se(v) yield for a code word of 32 or more leading zero bits: no valid
// element has that value, and every range test of the parsers refuses it (a codeNum that
// reads as negative fails every lower bound of 0, and it lies outside every signed range).
constexpr int32_t kH264InvalidCode = sentrava::bits::kInvalidCode;

void h264_bitreader_init(H264BitReader* reader, const uint8_t* data, int32_t length);
// Bits consumed since `start`.
inline int32_t h264_bitreader_position(const H264BitReader* reader) {
  return int32_t(reader->position());
}
// bitLength minus the position; negative once the reader has run past the last non-zero byte.
inline int32_t h264_bitreader_bits_left(const H264BitReader* reader) {
  return reader->bitLength - h264_bitreader_position(reader);
}
// Non-zero when RBSP data precedes the rbsp_trailing_bits (ITU-T H.264 clause 7.2): zero when
// the next bit is the rbsp_stop_one_bit, after it, or when no bits are left at all.
int32_t h264_more_rbsp_data(const H264BitReader* reader);
// The same for an RBSP that other data follows directly (a compact unit): zero when the bits
// up to the next byte boundary are the rbsp_trailing_bits (a one and then zeros).
int32_t h264_more_rbsp_data_before_boundary(const H264BitReader* reader);

// u(n) for 1 <= n <= 32.
inline uint32_t h264_read_bits(H264BitReader* r, int n) { return r->read(n); }

inline uint32_t h264_read_bit(H264BitReader* r) { return r->readBit(); }

// u(n) for 0 <= n <= 32 (a width known only at run time).
inline uint32_t h264_read_bits_long(H264BitReader* r, int n) {
  return n <= 0 ? 0 : r->readUpTo32(n);
}

// Moves past n bits; nothing for n <= 0.
inline void h264_skip_bits(H264BitReader* r, int n) { r->skipBits(n); }

// The exp-Golomb code word (clause 9.1) as codeNum + 1, exact for up to 31 leading zeros;
// 2^32 for a run of 32 or more zero bits.
inline uint64_t h264_read_exp_golomb(H264BitReader* r) { return r->readExpGolomb(); }

// ue(v): codeNum as a signed 32-bit value, so that values of 2^31 or more read as negative;
// kH264InvalidCode for 32 or more leading zeros.
inline int32_t h264_read_ue(H264BitReader* r) { return r->readUe(); }

// se(v) (clause 9.1.1, Table 9-3): codeNum 0, 1, 2, 3, 4 give 0, 1, -1, 2, -2;
// kH264InvalidCode for 32 or more leading zeros.
inline int32_t h264_read_se(H264BitReader* r) { return r->readSe(); }
