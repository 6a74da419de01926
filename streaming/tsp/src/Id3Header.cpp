#include "tsp/Id3Header.h"

#include <cstring>

namespace orbel::tsp {

namespace {

constexpr size_t kHeaderBytes = 10;
constexpr size_t kFrameHeaderBytes = 10;
constexpr size_t kTimestampBytes = 8;
constexpr uint64_t kTimestampLimit = uint64_t(1) << 33;

bool startsWithId3(const uint8_t* p) { return p[0] == 'I' && p[1] == 'D' && p[2] == '3'; }

}  // namespace

bool decodeSynchsafe32(const uint8_t* b, uint32_t* result) {
  *result = 0;
  if ((b[0] | b[1] | b[2] | b[3]) & 0x80) return false;
  *result = uint32_t(b[0]) << 21 | uint32_t(b[1]) << 14 | uint32_t(b[2]) << 7 | b[3];
  return true;
}

uint32_t id3TagBytes(const uint8_t* p, size_t available) {
  uint32_t size = 0;
  if (available < kHeaderBytes || !startsWithId3(p) || p[3] != 4 || p[4] == 0xFF ||
      (p[5] & 0x0F) != 0 || !decodeSynchsafe32(p + 6, &size))
    return 0;
  return uint32_t(kHeaderBytes) + size;
}

int32_t parseId3Header(const uint8_t** readPointer, size_t n, Id3TagInfo* info) {
  const uint8_t* p = *readPointer;
  if (n < kHeaderBytes) return kId3NeedBytes;
  if (!startsWithId3(p)) return kId3NotATag;
  uint32_t tagSize = 0;
  if (p[3] != 4 || p[4] == 0xFF || (p[5] & 0x0F) != 0 || !decodeSynchsafe32(p + 6, &tagSize))
    return kId3Malformed;
  const size_t end = kHeaderBytes + tagSize;
  if (end > n) return kId3NeedBytes;

  const uint8_t flags = p[5];
  size_t at = kHeaderBytes;
  uint32_t extendedSize = 0;
  if (flags & 0x40) {
    // Size, number of flag bytes (1) and the extended flags, inside the tag.
    if (at + 6 > end || !decodeSynchsafe32(p + at, &extendedSize) || p[at + 4] != 1 ||
        (p[at + 5] & 0x0F) != 0 || extendedSize < 6 || at + extendedSize > end)
      return kId3Malformed;
    at += extendedSize;
  }

  uint64_t timestamp = 0;
  while (at < end) {
    if (p[at] == 0) break;  // padding to the tag end
    if (at + kFrameHeaderBytes > end) return kId3Malformed;
    uint32_t frameSize = 0;
    if (!decodeSynchsafe32(p + at + 4, &frameSize)) return kId3Malformed;
    const size_t data = at + kFrameHeaderBytes;
    if (frameSize > end - data) return kId3Malformed;
    if (std::memcmp(p + at, "PRIV", 4) == 0 && frameSize >= kTimestampOwnerBytes &&
        std::memcmp(p + data, kTimestampOwner, kTimestampOwnerBytes) == 0) {
      const size_t value = data + kTimestampOwnerBytes;
      if (value + kTimestampBytes > end) return kId3Malformed;
      uint64_t t = 0;
      for (size_t i = 0; i < kTimestampBytes; ++i) t = t << 8 | p[value + i];
      if (t >= kTimestampLimit) return kId3Malformed;
      timestamp = t;
      at = value + kTimestampBytes;
    } else {
      at = data + frameSize;
    }
  }

  info->version = p[3];
  info->revision = p[4];
  // The header's flag bits 7 to 4 as bits 0 to 3.
  info->flags = uint8_t((flags >> 7 & 1) | (flags >> 5 & 2) | (flags >> 3 & 4) | (flags >> 1 & 8));
  info->tagSize = tagSize;
  info->extendedHeaderSize = extendedSize;
  info->timestamp = timestamp;
  *readPointer = p + end;
  return kId3Parsed;
}

}  // namespace orbel::tsp
