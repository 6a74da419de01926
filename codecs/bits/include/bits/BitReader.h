// The bit reader of the decoders and the stream parsers: reads a byte buffer most significant
// bit first, with fixed-width reads of 1 to 32 bits (64 where a syntax needs them), peeks and
// skips, the exp-Golomb codes ue(v) and se(v), byte alignment and positions.
//
// State: `cache` holds the next `count` bits left-aligned (the next bit is bit 63); the bit
// positions behind them hold zeros or the stream's own next bits, so that a refill may OR whole
// bytes over them. `next` is the first byte whose bits are not yet counted in `count`. A
// refill takes eight bytes with one unaligned big-endian load while eight bytes remain before
// `end`, and single bytes after that; at `end` it appends whole bytes of the fill (zeros, or
// ones for the one decoder that wants them) and counts them in `pastEnd`. So no load ever
// touches a byte outside [start, end), and the position stays exact beyond the end:
//
//   position = 8 * (next - start + pastEnd) - count
//
// A read beyond the end is no fault: it yields fill bits, and overrun() tells the caller, who
// tests it once after a run of reads.
//
// The state is a plain struct (trivially copyable, no constructor): decoder contexts that are
// one flat block hold readers, and a buffer that moves its bytes moves the three pointers of
// the readers into it. A value-initialised reader reads an empty buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sentrava::bits {

// What readUe and readSe yield for a code word of 32 or more leading zero bits: no valid code
// word of a 32-bit syntax element has that many, and every range test refuses the value (as a
// codeNum it reads as negative, and it lies outside every signed range).
constexpr int32_t kInvalidCode = INT32_MIN;
// What readExpGolomb yields for such a code word: one more than any codeNum + 1 that 31 leading
// zeros can give.
constexpr uint64_t kExpGolombTooLong = uint64_t(1) << 32;
// Beyond this many fill bytes a reader stops counting them (its position is meaningless by
// then, and no count can overflow); overrun() stays true.
constexpr int32_t kMaxPastEnd = 1 << 24;

// What a reader delivers beyond the end of its buffer.
enum class PastEnd : uint8_t { kZeros, kOnes };

inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

struct BitReader {
  const uint8_t* start;  // first byte of the buffer
  const uint8_t* next;   // next byte to load (never beyond end)
  const uint8_t* end;    // one past the last byte
  uint64_t cache;        // the next bits, first in bit 63
  int32_t count;         // bits held in cache, 0..64
  int32_t pastEnd;       // fill bytes loaded beyond end
  uint64_t fill;         // the fill bits: all zero or all one

  void init(const uint8_t* data, std::size_t length, PastEnd past = PastEnd::kZeros) {
    if (!data) length = 0;
    start = data;
    next = data;
    end = data + length;
    cache = 0;
    count = 0;
    pastEnd = 0;
    fill = past == PastEnd::kOnes ? ~uint64_t(0) : 0;
  }

  // Brings count to 56 or more; count must be below 64.
  void refill() {
    if (end - next >= 8) {
      cache |= loadBigEndian64(next) >> count;
      next += (63 - count) >> 3;
      count |= 56;  // count + 8 * ((63 - count) >> 3) for every count below 64
    } else {
      // The tail runs on a copy: a reader that a hot loop keeps in machine registers then never
      // has its address taken, which would send every read of it through memory.
      BitReader copy = *this;
      copy.refillTail();
      *this = copy;
    }
  }

  // The next n bits, 1 <= n <= 32, without moving.
  uint32_t peek(int n) {
    if (count < n) refill();
    return uint32_t(cache >> (64 - n));
  }
  // The next n bits (1 <= n <= 32) when all of them lie inside the buffer; false otherwise
  // (at or beyond the end, where a caller that must not see fill bits goes bit by bit).
  bool peekInside(int n, uint32_t* value) {
    if (count < n) refill();
    if (count - 8 * pastEnd < n) return false;
    *value = uint32_t(cache >> (64 - n));
    return true;
  }
  // Moves past n bits that a peek of at least n bits has just loaded.
  void consume(int n) {
    cache <<= n;
    count -= n;
  }
  // Moves past n bits, 0 <= n <= 32.
  void skip(int n) {
    if (count < n) refill();
    consume(n);
  }
  // Moves past n bits, any n; nothing for n <= 0.
  void skipBits(int64_t n) {
    if (n <= 32) {
      if (n > 0) skip(int(n));
    } else {
      seek(position() + n);
    }
  }

  // u(n) for 1 <= n <= 32.
  uint32_t read(int n) {
    if (count < n) refill();
    uint32_t value = uint32_t(cache >> (64 - n));
    consume(n);
    return value;
  }
  uint32_t readBit() { return read(1); }
  // u(n) for 0 <= n <= 32 (a width known only at run time, which may be zero).
  uint32_t readUpTo32(int n) {
    if (count < n) refill();
    uint32_t value = uint32_t((cache >> 1) >> (63 - n));
    consume(n);
    return value;
  }
  // u(n) for 0 <= n <= 64.
  uint64_t read64(int n) {
    if (n <= 32) return readUpTo32(n);
    uint64_t high = read(n - 32);
    return (high << 32) | read(32);
  }

  // The exp-Golomb code word (ITU-T H.264 clause 9.1) as codeNum + 1, exact for up to 31
  // leading zeros; kExpGolombTooLong after taking the first 32 zeros of a longer run.
  uint64_t readExpGolomb() {
    if (count < 32) refill();
    // With 32 bits or more loaded, a code word with at most 15 leading zeros (31 bits) is read
    // at once.
    if (cache >= (uint64_t(1) << 48)) {
      int length = 2 * std::countl_zero(cache) + 1;
      uint64_t value = cache >> (64 - length);
      consume(length);
      return value;
    }
    return readExpGolombLong();
  }
  // ue(v): codeNum as a signed 32-bit value (codeNums of 2^31 or more read as negative);
  // kInvalidCode for 32 or more leading zeros.
  int32_t readUe() {
    uint64_t v = readExpGolomb();
    if (v > 0xFFFFFFFFu) return kInvalidCode;
    return int32_t(uint32_t(v - 1));
  }
  // se(v) (ITU-T H.264 clause 9.1.1): codeNum 0, 1, 2, 3, 4 give 0, 1, -1, 2, -2;
  // kInvalidCode for 32 or more leading zeros.
  int32_t readSe() {
    uint64_t v = readExpGolomb();
    if (v > 0xFFFFFFFFu) return kInvalidCode;
    uint32_t half = uint32_t(v >> 1);
    return (v & 1) ? -int32_t(half) : int32_t(half);
  }

  // Bits consumed since start (beyond the end as well).
  int64_t position() const { return 8 * int64_t(next - start + pastEnd) - count; }
  // The byte that holds the next bit, counted from start.
  int64_t bytePosition() const { return position() >> 3; }
  // Bits from the position to the end of the buffer; negative beyond it.
  int64_t bitsLeft() const { return 8 * int64_t(end - next - pastEnd) + count; }
  std::size_t length() const { return std::size_t(end - start); }
  // True once the position lies beyond the end: bits were read that the buffer does not hold.
  bool overrun() const { return 8 * pastEnd > count; }

  bool byteAligned() const { return (count & 7) == 0; }
  // Moves to the next byte boundary (nowhere when on one).
  void alignToByte() { consume(count & 7); }
  // Moves to `bitPosition` (0 before the start), inside the buffer or beyond it.
  void seek(int64_t bitPosition);

 private:
  void refillTail();
  uint64_t readExpGolombLong();
};

}  // namespace sentrava::bits
