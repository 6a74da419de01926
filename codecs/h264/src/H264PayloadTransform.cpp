#include "H264PayloadTransform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// One block of c bytes, the switches in their fixed order. 32-bit words are taken in the
// host's (little-endian) order, the layout the configurations are written for.
void transformBlock(uint8_t* p, int32_t c, const H264PayloadTransform* t) {
  if (t->swapWordPairs) {
    for (int32_t i = 0; i + 8 <= c; i += 8) {
      uint32_t a = load32(p + i);
      store32(p + i, load32(p + i + 4));
      store32(p + i + 4, a);
    }
  }
  if (t->swapHalves) {
    for (int32_t i = 0; i + 4 <= c; i += 4) {
      std::swap(p[i], p[i + 2]);
      std::swap(p[i + 1], p[i + 3]);
    }
  }
  if (t->swapBytes) {
    for (int32_t i = 0; i + 2 <= c; i += 2) std::swap(p[i], p[i + 1]);
  }
  if (t->invert) {
    for (int32_t i = 0; i + 4 <= c; i += 4) store32(p + i, ~load32(p + i));
  }
  if (t->exclusiveOr) {
    for (int32_t i = 0; i + 4 <= c; i += 4) store32(p + i, load32(p + i) ^ t->xorValue);
  }
}

}  // namespace

uint8_t* h264_payload_transform(uint8_t* payload, int32_t length, const H264PayloadTransform* t,
                                int32_t* processed) {
  int32_t position = std::clamp(t->offset, 0, std::max(length, 0));
  for (int32_t block = 0; block <= t->blockCount; ++block) {
    int32_t remaining = length - position;
    if (remaining <= 0) break;  // every further block is empty
    int32_t c = std::min(std::max(t->blockLength, 0), remaining);
    transformBlock(payload + position, c, t);
    *processed += c;
    int64_t next = int64_t(position) + c + std::max(t->gap, 0);
    position = int32_t(std::min<int64_t>(next, std::max(length, 0)));
  }
  return payload + position;
}
