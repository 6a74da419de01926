// The bit reader of the H.264 decoder: reads one RBSP (emulation-prevention bytes already
// removed) most significant bit first, with the fixed-width and exp-Golomb reads inlined at
// every use.
//
// Layout of the state: `cache` holds the next bits left-aligned (first bit in bit 31) and
// L = 16 - `counter` of them are loaded; a read takes bits from the top and adds to
// `counter`; a pair refill loads two more bytes once `counter` is not negative. Loads never
// go past `end`: beyond it the reader delivers zero bits and counts the bytes it pretended to
// load in `pastEnd`, so the reading position stays exact and no byte outside the RBSP is
// touched (an SEI payload read through its own reader cannot see the bytes after it).
#pragma once

#include <cstdint>

struct H264BitReader {
  const uint8_t* start;  // first byte of the RBSP
  const uint8_t* next;   // next byte to load into the cache (never beyond end)
  const uint8_t* end;    // one past the last byte of the RBSP
  int32_t bitLength;     // bits up to and including the last non-zero byte
  int32_t counter;       // bits taken since the last load, minus 16
  uint32_t cache;        // the next bits, first bit in bit 31; unloaded positions are zero
  int32_t pastEnd;       // zero bytes loaded beyond end
};

// What ue(v) and se(v) yield for a code word of 32 or more leading zero bits: no valid
// element has that value, and every range test of the parsers refuses it (a codeNum that
// reads as negative fails every lower bound of 0, and it lies outside every signed range).
constexpr int32_t kH264InvalidCode = INT32_MIN;

void h264_bitreader_init(H264BitReader* reader, const uint8_t* data, int32_t length);
// Bits consumed since `start`.
int32_t h264_bitreader_position(const H264BitReader* reader);
// bitLength minus the position; negative once the reader has run past the last non-zero byte.
int32_t h264_bitreader_bits_left(const H264BitReader* reader);
// Non-zero when RBSP data precedes the rbsp_trailing_bits (ITU-T H.264 clause 7.2): zero when
// the next bit is the rbsp_stop_one_bit, after it, or when no bits are left at all.
int32_t h264_more_rbsp_data(const H264BitReader* reader);

// The slow paths of the inline reads (loads at the end of the data, long code words).
uint32_t h264_bitreader_load_tail(H264BitReader* reader, int bytes);
uint64_t h264_bitreader_read_long_code(H264BitReader* reader);

// Pair refill: with `counter` not negative, load two more bytes; afterwards 17 to 32 bits are
// loaded.
inline void h264_refill(H264BitReader* r) {
  if (r->counter >= 0) {
    uint32_t pair;
    if (r->end - r->next >= 2) {
      pair = (uint32_t(r->next[0]) << 8) | r->next[1];
      r->next += 2;
    } else {
      pair = h264_bitreader_load_tail(r, 2);
    }
    r->cache |= pair << r->counter;
    r->counter -= 16;
  }
}

// Byte top-up: with `counter` at least -8, load one more byte. A pair refill followed by a
// top-up leaves at least 25 bits loaded.
inline void h264_top_up(H264BitReader* r) {
  if (r->counter >= -8) {
    uint32_t byte;
    if (r->next < r->end) {
      byte = *r->next++;
    } else {
      byte = h264_bitreader_load_tail(r, 1);
    }
    r->cache |= byte << (r->counter + 8);
    r->counter -= 8;
  }
}

// u(n) for 1 <= n <= 16.
inline uint32_t h264_read_bits(H264BitReader* r, int n) {
  h264_refill(r);
  uint32_t value = r->cache >> (32 - n);
  r->cache <<= n;
  r->counter += n;
  return value;
}

inline uint32_t h264_read_bit(H264BitReader* r) { return h264_read_bits(r, 1); }

// u(n) for 0 <= n <= 32 (a width known only at run time).
inline uint32_t h264_read_bits_long(H264BitReader* r, int n) {
  if (n <= 0) return 0;
  if (n <= 16) return h264_read_bits(r, n);
  uint32_t high = h264_read_bits(r, n - 16);
  return (high << 16) | h264_read_bits(r, 16);
}

inline void h264_skip_bits(H264BitReader* r, int n) {
  while (n > 16) {
    h264_read_bits(r, 16);
    n -= 16;
  }
  if (n > 0) h264_read_bits(r, n);
}

// The exp-Golomb code word (clause 9.1) as codeNum + 1, exact for up to 31 leading zeros;
// 2^32 or more for a run of 32 or more zero bits.
inline uint64_t h264_read_exp_golomb(H264BitReader* r) {
  h264_refill(r);
  h264_top_up(r);
  // With at least 25 bits loaded, a code word whose first one lies within the top 12 bits
  // (at most 11 leading zeros, 23 bits) is read at once.
  if (r->cache >= (1u << 20)) {
    int length = 2 * __builtin_clz(r->cache) + 1;
    uint32_t value = r->cache >> (32 - length);
    r->cache <<= length;
    r->counter += length;
    return value;
  }
  return h264_bitreader_read_long_code(r);
}

// ue(v): codeNum as a signed 32-bit value, so that values of 2^31 or more read as negative;
// kH264InvalidCode for 32 or more leading zeros.
inline int32_t h264_read_ue(H264BitReader* r) {
  uint64_t v = h264_read_exp_golomb(r);
  if (v > 0xFFFFFFFFu) return kH264InvalidCode;
  return int32_t(uint32_t(v - 1));
}

// se(v) (clause 9.1.1, Table 9-3): codeNum 0, 1, 2, 3, 4 give 0, 1, -1, 2, -2;
// kH264InvalidCode for 32 or more leading zeros.
inline int32_t h264_read_se(H264BitReader* r) {
  uint64_t v = h264_read_exp_golomb(r);
  if (v > 0xFFFFFFFFu) return kH264InvalidCode;
  uint32_t half = uint32_t(v >> 1);
  return (v & 1) ? -int32_t(half) : int32_t(half);
}
