// Content kind of a body from its first bytes.

#include "csm/BodyDecoders.h"

#include <cstring>

namespace {

enum Verdict { kNo, kYes, kMore };

constexpr size_t kTsPacket = 188;

Verdict transport_stream(const unsigned char* b, size_t n) {
  if (n < 3 * kTsPacket) return kMore;
  return b[0] == 0x47 && b[kTsPacket] == 0x47 && b[2 * kTsPacket] == 0x47 ? kYes : kNo;
}

// An ID3v2 tag holding one PRIV frame with the transport-stream timestamp of HLS.
Verdict id3_timestamp(const unsigned char* b, size_t n) {
  static constexpr char kOwner[] = "com.apple.streaming.transportStreamTimestamp";  // 44 + NUL
  if (n < 73) return kMore;
  if (std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF || (b[5] & 0x1F) != 0)
    return kNo;
  if (b[9] != 0x3F || std::memcmp(b + 10, "PRIV", 4) != 0 || b[17] != 0x35) return kNo;
  return std::memcmp(b + 20, kOwner, sizeof(kOwner)) == 0 ? kYes : kNo;
}

Verdict webvtt(const unsigned char* b, size_t n) {
  if (n < 9) return kMore;
  if (std::memcmp(b, "WEBVTT", 6) == 0) return kYes;
  return std::memcmp(b, "\xEF\xBB\xBFWEBVTT", 9) == 0 ? kYes : kNo;
}

Verdict ttml(const unsigned char* b, size_t n) {
  static constexpr char kNamespace[] = "\"http://www.w3.org/ns/ttml\"";
  constexpr size_t kLength = sizeof(kNamespace) - 1;
  if (n < 256) return kMore;
  if (std::memcmp(b, "<?xml", 5) != 0) return kNo;
  size_t limit = n - 5;  // the namespace must stand before the last 5 bytes
  for (size_t i = 0; i + kLength <= limit; ++i)
    if (std::memcmp(b + i, kNamespace, kLength) == 0) return kYes;
  return kNo;
}

Verdict hls(const unsigned char* b, size_t n) {
  if (n < 7) return kMore;
  return std::memcmp(b, "#EXTM3U", 7) == 0 ? kYes : kNo;
}

}  // namespace

int csm_detect_content(const void* bytes, size_t length, int* kind) {
  if (!bytes && length) return 1;
  auto* b = static_cast<const unsigned char*>(bytes);
  Verdict (*const detectors[])(const unsigned char*, size_t) = {transport_stream, id3_timestamp,
                                                                webvtt, ttml, hls};
  bool more = false;
  for (int k = 0; k < 5; ++k) {
    Verdict v = detectors[k](b, length);
    if (v == kYes) {
      if (kind) *kind = k;
      return 0;
    }
    more = more || v == kMore;
  }
  return more ? 2 : 1;
}

size_t csm_detect_min_bytes() { return 3 * kTsPacket; }
