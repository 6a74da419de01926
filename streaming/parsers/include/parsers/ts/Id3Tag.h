#pragma once
// The ID3v2.4 tag that leads a packed-audio segment of an HLS stream, and the timestamp its
// PRIV frame "com.apple.streaming.transportStreamTimestamp" carries: the 33-bit 90 kHz time
// of the segment's first sample (RFC 8216 3.4, ID3v2.4 structure and frames). Everything is
// read in place from a BufferCursor; only frame contents, which are small, are copied. No
// operation throws: missing bytes read as zero and the boolean results tell the caller.

#include <cstdint>
#include <string>
#include <vector>

#include "base/ClockTime.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class BitReader;

// The owner identifier of the timestamp frame (44 bytes, without its terminating zero).
inline constexpr char kTransportStreamTimestampOwner[] =
    "com.apple.streaming.transportStreamTimestamp";

// The 10-byte tag header.
struct Id3TagHeader {
  uint32_t identifier = 0;  // "ID3" as a 24-bit big-endian number
  uint8_t majorVersion = 0;
  uint8_t revision = 0;
  bool unsynchronisation = false;
  bool extendedHeader = false;
  bool experimental = false;
  bool footerPresent = false;
  uint32_t size = 0;   // syncsafe: the bytes after the header, footer excluded
  bool valid = false;  // the four low flag bits are zero and the size is well-formed

  // Reads from a 10-byte window at the cursor; true when 10 bytes were there.
  bool read(const BufferCursor& cursor);
};

// The 10-byte header of one frame.
struct Id3FrameHeader {
  uint32_t frameId = 0;  // four letters, big-endian ("PRIV")
  uint32_t size = 0;     // syncsafe: the frame's bytes after this header
  uint8_t statusFlags = 0;
  bool groupingIdentity = false;
  bool compression = false;
  bool encryption = false;
  bool unsynchronisation = false;
  bool dataLengthIndicator = false;
  bool valid = false;  // bits 7, 5 and 4 of the format byte are zero and the size well-formed

  bool read(const BufferCursor& cursor);
};

struct Id3PrivFrame {
  std::string owner;
  std::vector<uint8_t> data;

  // From the cursor at the frame header; false when fewer bytes than the frame remain.
  bool read(const Id3FrameHeader& header, const BufferCursor& cursor);
};

// What readId3Timestamp fills in.
struct Id3Timestamp {
  ClockTime timestamp;    // the PRIV value x 300; left as it was when no frame holds one
  int32_t tagLength = 0;  // 10 + tag size, 10 more with a footer
};

constexpr uint32_t fourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
         uint8_t(d);
}

// A 28-bit syncsafe value (four groups of a zero bit and seven value bits); clears `valid`
// when one of the four high bits is set.
uint32_t readSyncsafe32(BitReader& reader, bool& valid);
// The 4-byte syncsafe size of the extended header at the cursor and whether it is
// well-formed; true when 4 bytes were there.
bool readExtendedHeaderSize(const BufferCursor& cursor, uint32_t& size, bool& valid);
// The content of the frame whose header is at the cursor: empty for a compressed or encrypted
// frame; unsynchronisation undone; the data length indicator and group byte removed.
std::vector<uint8_t> readId3FrameBody(const Id3FrameHeader& header, const BufferCursor& cursor);
// True with the 33-bit value when the owner is the timestamp owner and 8 data bytes are there.
bool readTransportStreamTimestamp(const std::string& owner, const std::vector<uint8_t>& data,
                                  uint64_t& value);
// Reads the ID3v2.4 tag at the cursor. True when it is well-formed and its frames fill it
// exactly; zero padding after the last frame (a frame identifier that starts with a zero
// byte) ends the frames as well.
bool readId3Timestamp(Id3Timestamp& result, const BufferCursor& cursor);
bool startsWithId3(const BufferCursor& cursor);
inline ClockTime ptsToClockTime(uint64_t pts) { return ClockTime::fromPcr(pts, 0); }

}  // namespace orbel::abr
