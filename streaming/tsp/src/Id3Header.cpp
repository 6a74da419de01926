#include "tsp/Id3Header.h"

#include <cstring>

namespace orbel::tsp {

namespace {

constexpr size_t kHeaderBytes = 10;
constexpr size_t kFrameHeaderBytes = 10;
constexpr size_t kTimestampBytes = 8;
constexpr uint64_t kTimestampLimit = uint64_t(1) << 33;

// The owner, its zero byte and the eight timestamp bytes.
constexpr size_t kTimestampFrameBytes = kTimestampOwnerBytes + kTimestampBytes;
// Frame format flags (ID3v2.4 4.1.2, %0h00kmnp).
constexpr uint8_t kFrameFormatMustBeZero = 0xB0;
constexpr uint8_t kGroupingIdentity = 0x40;
constexpr uint8_t kCompression = 0x08;
constexpr uint8_t kEncryption = 0x04;
constexpr uint8_t kUnsynchronisation = 0x02;
constexpr uint8_t kDataLengthIndicator = 0x01;

bool startsWithId3(const uint8_t* p) { return p[0] == 'I' && p[1] == 'D' && p[2] == '3'; }

// Up to kTimestampFrameBytes of a PRIV frame's content into `out`, read as its format flags
// say; how many bytes there were (0 for a compressed or encrypted frame).
size_t timestampFrameContent(const uint8_t* frame, size_t size, uint8_t format, uint8_t* out) {
  if (format & (kCompression | kEncryption)) return 0;
  size_t prefix = 0;
  if (format & kDataLengthIndicator) prefix += 4;
  if (format & kGroupingIdentity) prefix += 1;
  size_t n = 0;
  bool afterFf = false;
  size_t skipped = 0;
  for (size_t i = 0; i < size && n < kTimestampFrameBytes; ++i) {
    const uint8_t b = frame[i];
    const bool inserted = (format & kUnsynchronisation) && afterFf && b == 0x00;
    afterFf = b == 0xFF;
    if (inserted) continue;
    if (skipped < prefix) {
      ++skipped;
      continue;
    }
    out[n++] = b;
  }
  return n;
}

}  // namespace

bool decodeSynchsafe32(const uint8_t* b, uint32_t* result) {
  *result = 0;
  if ((b[0] | b[1] | b[2] | b[3]) & 0x80) return false;
  *result = uint32_t(b[0]) << 21 | uint32_t(b[1]) << 14 | uint32_t(b[2]) << 7 | b[3];
  return true;
}

bool readTransportStreamTimestamp(const uint8_t* data, size_t size, uint64_t* value) {
  if (size < kTimestampBytes) return false;
  uint64_t t = 0;
  for (size_t i = 0; i < kTimestampBytes; ++i) t = t << 8 | data[i];
  if (t >= kTimestampLimit) return false;
  *value = t;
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
  bool hasTimestamp = false;
  while (at < end) {
    if (p[at] == 0) break;  // padding to the tag end
    if (at + kFrameHeaderBytes > end) return kId3Malformed;
    uint32_t frameSize = 0;
    if (!decodeSynchsafe32(p + at + 4, &frameSize)) return kId3Malformed;
    const uint8_t format = p[at + 9];
    if (format & kFrameFormatMustBeZero) return kId3Malformed;
    const size_t data = at + kFrameHeaderBytes;
    if (frameSize > end - data) return kId3Malformed;
    if (std::memcmp(p + at, "PRIV", 4) == 0) {
      uint8_t body[kTimestampFrameBytes];
      const size_t n = timestampFrameContent(p + data, frameSize, format, body);
      if (n > kTimestampOwnerBytes &&
          std::memcmp(body, kTimestampOwner, kTimestampOwnerBytes) == 0) {
        uint64_t t = 0;
        if (readTransportStreamTimestamp(body + kTimestampOwnerBytes, n - kTimestampOwnerBytes,
                                         &t)) {
          timestamp = t;
          hasTimestamp = true;
        } else if (n - kTimestampOwnerBytes >= kTimestampBytes) {
          return kId3Malformed;  // more than 33 bits
        }
      }
    }
    at = data + frameSize;
  }

  info->version = p[3];
  info->revision = p[4];
  // The header's flag bits 7 to 4 as bits 0 to 3.
  info->flags = uint8_t((flags >> 7 & 1) | (flags >> 5 & 2) | (flags >> 3 & 4) | (flags >> 1 & 8));
  info->tagSize = tagSize;
  info->extendedHeaderSize = extendedSize;
  info->timestamp = timestamp;
  info->hasTimestamp = hasTimestamp;
  *readPointer = p + end;
  return kId3Parsed;
}

}  // namespace orbel::tsp
