#include "bits/BitReader.h"

namespace sentrava::bits {

// Fewer than eight bytes before end: single bytes while they last, then whole fill bytes,
// until count is above 56.
void BitReader::refillTail() {
  while (count <= 56 && next < end) {
    cache |= uint64_t(*next++) << (56 - count);
    count += 8;
  }
  if (count <= 56) {
    int bytes = (64 - count) >> 3;
    cache |= fill >> count;
    count += 8 * bytes;
    if (pastEnd < kMaxPastEnd) pastEnd += bytes;
  }
}

// 16 or more leading zeros: the run and the code word behind it may be longer than what is
// loaded.
uint64_t BitReader::readExpGolombLong() {
  if (count < 56) refill();
  // Now 56 bits or more are loaded: a run of 32 zeros is in view, or the run ends in view.
  if ((cache >> 32) == 0) {
    consume(32);
    return kExpGolombTooLong;
  }
  int zeros = std::countl_zero(cache);
  consume(zeros);
  return read(zeros + 1);
}

void BitReader::seek(int64_t bitPosition) {
  if (bitPosition < 0) bitPosition = 0;
  int64_t byte = bitPosition >> 3;
  int64_t bytes = end - start;
  cache = 0;
  count = 0;
  if (byte <= bytes) {
    next = start + byte;
    pastEnd = 0;
  } else {
    next = end;
    pastEnd = int32_t(byte - bytes < kMaxPastEnd ? byte - bytes : kMaxPastEnd);
  }
  skip(int(bitPosition & 7));
}

}  // namespace sentrava::bits
