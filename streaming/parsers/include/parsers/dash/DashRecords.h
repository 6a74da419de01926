#pragma once
// The small records the DASH model answers in: the track selector and representation key,
// the segment request that carries the base URL down the levels of an MPD, the track
// description handed to the player, the bitrate entry, and the readers of UUID and
// byte-range texts. The segment addressing answers in the engine's one SegmentLocation
// (parsers/SegmentLocation.h), its range in the request parameters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parsers/SegmentLocation.h"
#include "parsers/hls/Rendition.h"

namespace orbel::abr {

// A representation by id and bandwidth; an empty id and a zero bandwidth match anything.
struct RepresentationKey {
  std::string id;
  uint64_t bandwidth = 0;
};

// One track of the presentation: empty texts match anything.
struct TrackSelector {
  std::string name;
  std::string contentType;
  std::string lang;
  std::string codecs;
  RepresentationKey key;
};

// In/out record of the segment queries. Each level of the MPD resolves baseUrl further
// (document, period, adaptation set, representation); the representation fills id, codecs
// and bandwidth; the caller gives the index. The document's walk adds startMs.
struct SegmentRequest {
  std::string baseUrl;
  std::string representationId;
  std::string codecs;
  uint32_t index = 0;
  uint64_t bandwidth = 0;
  uint64_t startMs = 0;
};

// A byte range of a file; length 0 means none.
struct ByteRange {
  uint64_t length = 0;
  uint64_t offset = 0;
};

// "first-last", both unsigned 64-bit decimal, last above first: {last - first + 1, first}.
// Anything else (a one-byte range, a sign, a missing number, an overflow) gives nothing.
std::optional<ByteRange> parseByteRange(std::string_view text);

// 16 bytes of a UUID text of at least 36 characters in the 8-4-4-4-12 hexadecimal form
// (later characters ignored); nothing for any other text.
std::optional<std::array<uint8_t, 16>> parseUuid(std::string_view text);

// One entry of an adaptation set's bitrate list.
struct BitrateEntry {
  int32_t valid = 0;
  uint32_t kilobits = 0;  // bandwidth / 1000, low 32 bits
  uint32_t width = 0;
  uint32_t height = 0;
  const char* id = nullptr;  // the representation's id text; lives with the document
  uint64_t bandwidth = 0;
};

// One track for the player's track lists. It is the Rendition record of both formats: the
// label is the group text, the format the track path's tail, the role bits the flags, and
// setting the language, format or index recomputes the derived track path.
class TrackDescription : public Rendition {
 public:
  TrackDescription() = default;
  void set(int32_t kind, std::string name, std::string label) {
    *static_cast<Rendition*>(this) = Rendition(kind, std::move(name), std::move(label));
  }
  void setFormat(std::string format) { setTail(std::move(format)); }
  const std::string& format() const { return tail(); }
  const std::string& label() const { return groupId(); }
  void setFurther(std::string first, std::string second) {
    further1_ = std::move(first);
    further2_ = std::move(second);
  }
  int32_t roleBits() const { return static_cast<int32_t>(flags()); }
  void setRoleBits(int32_t bits) { setFlags(static_cast<uint32_t>(bits)); }

 private:
  std::string further1_;
  std::string further2_;
};

}  // namespace orbel::abr
