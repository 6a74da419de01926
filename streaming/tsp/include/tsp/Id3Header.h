// The ID3v2.4 tag header that packed audio carries between its ADTS frames, and the
// transport-stream timestamp of its PRIV frame (RFC 8216 3.4), read from bytes in memory.
// The one reader of the timestamp: the processor's packed-audio reader and timed metadata,
// and the engine's segment readers (parsers/ts/Id3Tag.h gathers a tag that spans two
// download buffers and calls parseId3Header).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbel::tsp {

struct Id3TagInfo {
  uint8_t version = 0;  // the major version: 4 whenever a tag is accepted
  uint8_t revision = 0;
  uint8_t flags = 0;     // bit 0 unsynchronisation, 1 extended header, 2 experimental, 3 footer
  uint32_t tagSize = 0;  // bytes behind the 10-byte header, footer excluded
  uint32_t extendedHeaderSize = 0;
  uint64_t timestamp = 0;  // 33-bit 90 kHz time of the timestamp frame; 0 without one
  bool hasTimestamp = false;  // a timestamp frame was read
};

// The owner identifier of the timestamp frame, with its terminating zero byte (45 bytes).
inline constexpr char kTimestampOwner[] = "com.apple.streaming.transportStreamTimestamp";
inline constexpr size_t kTimestampOwnerBytes = sizeof kTimestampOwner;
static_assert(kTimestampOwnerBytes == 45);

// A 28-bit synchsafe integer from its four bytes: false (result 0) when one has bit 7 set.
bool decodeSynchsafe32(const uint8_t* bytes, uint32_t* result);

// The 33-bit value of a timestamp frame from the `size` bytes behind the owner's zero byte:
// false when fewer than 8 bytes are there or the upper 31 bits of the eight-byte number are
// not zero.
bool readTransportStreamTimestamp(const uint8_t* data, size_t size, uint64_t* value);

enum Id3ParseResult : int32_t {
  kId3NotATag = 0,
  kId3Parsed = 1,     // the read pointer moved behind the tag, the info written
  kId3NeedBytes = 2,  // the whole tag is not buffered yet
  kId3Malformed = 3,
};
// The tag at *readPointer, of which `available` bytes are buffered. Malformed: another
// version, flag bits that must be zero, a size that is not synchsafe, an extended header or
// frame that overruns the tag, a timestamp of more than 33 bits. A frame identifier starting
// with a zero byte is padding and ends the frames. The timestamp frame's content is read as
// its format flags say (group byte and data length indicator skipped, unsynchronisation
// undone); a compressed or encrypted one gives no timestamp.
int32_t parseId3Header(const uint8_t** readPointer, size_t available, Id3TagInfo* info);
// 10 + the tag size of a well-formed header in the first 10 bytes; 0 otherwise.
uint32_t id3TagBytes(const uint8_t* header, size_t available);

}  // namespace orbel::tsp
