#include "tsp/TspBitReader.h"

#include <algorithm>

namespace orbel::tsp {

namespace {

// Bytes searched for emulation prevention at a time: a header reader that takes a few bytes of
// a long buffer searches only those.
constexpr int64_t kSearchAhead = 64;

}  // namespace

int32_t TspBitReader::init(const uint8_t* bytes, size_t length, int32_t startBit) {
  bits_.init(bytes, bytes ? length : 0);
  invalid_ = false;
  findMark(0);
  if (bits_.length() > 0) bits_.skip(startBit & 7);
  return 0;
}

// An emulation prevention byte: a 0x03 whose two predecessors are 0x00. Bytes before the
// reader's start never count; the byte after one is never one itself (it follows a 0x03).
void TspBitReader::findMark(int64_t byte) {
  const uint8_t* p = bits_.start;
  const int64_t length = int64_t(bits_.length());
  const int64_t stop = std::min(byte + kSearchAhead, length);
  for (int64_t i = std::max<int64_t>(byte, 2); i < stop; ++i) {
    if (p[i] == 0x03 && p[i - 1] == 0 && p[i - 2] == 0) {
      mark_ = 8 * i;
      markIsPrevention_ = true;
      return;
    }
  }
  mark_ = stop < length ? 8 * stop : INT64_MAX;
  markIsPrevention_ = false;
}

void TspBitReader::passMark() {
  int64_t byte = mark_ >> 3;
  if (markIsPrevention_) {
    bits_.skip(8);
    ++byte;
  }
  findMark(byte);
}

uint32_t TspBitReader::readBits(int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  // Reads end before the mark or exactly at it; one that ends at an emulation prevention byte
  // steps over it at once, as the position then lies on it.
  uint64_t value = 0;
  for (;;) {
    int64_t room = mark_ - bits_.position();
    if (room > n) return uint32_t((value << n) | bits_.readUpTo32(n));
    int k = int(room);
    value = (value << k) | bits_.readUpTo32(k);
    n -= k;
    passMark();
  }
}

uint32_t TspBitReader::readUe() {
  if (mark_ - bits_.position() > 63) {
    // The longest code word there is (63 bits) ends before the mark.
    uint64_t v = bits_.readExpGolomb();
    if (v != sentrava::bits::kExpGolombTooLong) return uint32_t(v - 1);
    // 32 zeros: past the end they are the fill of an overrun, inside it no 32-bit value.
    if (!bits_.overrun()) invalid_ = true;
    return 0;
  }
  int32_t zeros = 0;
  while (readBit() == 0) {
    if (overrun()) return 0;
    if (++zeros > 31) {
      invalid_ = true;
      return 0;
    }
  }
  return readBits(zeros) + ((uint32_t(1) << zeros) - 1);
}

int32_t TspBitReader::readSe() {
  const uint32_t k = readUe();
  return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

size_t TspBitReader::bytesConsumed() const {
  const int64_t position = bits_.position();
  const int64_t length = int64_t(bits_.length());
  if (position >= 8 * length) return size_t(length);
  return size_t((position + 7) >> 3);
}

}  // namespace orbel::tsp
