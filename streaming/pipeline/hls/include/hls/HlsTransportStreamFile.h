#pragma once
// A transport-stream file played as an HLS playlist made for it: its time stamps, the playlist
// of one segment (the file whole) or of byte-range segments (a file whose server answers
// ranges), and the sizes the HLS stream reads such a file in. The HLS stream derives from it,
// so its calls and sizes are the stream's own (`HlsStream::transportStreamRangePlaylist`).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ClockTime.h"
#include "session/ProtocolSelector.h"

namespace orbel::abr {

class HlsTransportStreamFile {
 public:
  // The playlist of one segment that plays a transport-stream file whose first bytes are
  // `body` (the whole file or its start), at `url`; empty when the bytes are no transport
  // stream (three packets' sync bytes) or hold no time stamp.
  static std::string transportStreamFilePlaylist(const std::vector<uint8_t>& body,
                                                 const std::string& url);
  // The earliest and the latest presentation time stamp, in the modular order of 33-bit time
  // (`ClockTime`), of the PES starts in the packets of `data` from its first packet boundary
  // (three sync bytes at 188-byte steps) on; false when there are none.
  static bool transportStreamStamps(const uint8_t* data, size_t size, ClockTime& first,
                                    ClockTime& last);
  // The complete playlist of a transport-stream file of `length` bytes at `url` whose time
  // stamps run from `first` to `last`, as byte-range segments of `fileSegmentBytes(length,
  // segmentBytes)` each (the last one the rest). A segment's duration is its share of the
  // span, in proportion to its bytes (a first measure: a stream of even bitrate gets even
  // times), the span being `last` less `first` and one frame at 25 per second for the last
  // picture.
  static std::string transportStreamRangePlaylist(const std::string& url, uint64_t length,
                                                  ClockTime first, ClockTime last,
                                                  uint64_t segmentBytes);
  // A transport-stream file read by ranges is cut into segments of this many bytes (whole
  // packets), and the stream holds at most this many segments' bytes at once.
  static constexpr uint64_t kDefaultFileSegmentBytes = kDefaultMediaFileSegmentBytes;
  static constexpr uint64_t kHeldFileSegments = 4;
  // A made playlist lists at most this many segments: a longer file (or one whose server
  // claims a length beyond belief) gets longer ones.
  static constexpr uint64_t kMaxFileSegments = 16384;
  // The segment size for a file of `length` bytes: `segmentBytes` in whole packets (at least
  // one), or more when the file would have more than kMaxFileSegments.
  static uint64_t fileSegmentBytes(uint64_t length, uint64_t segmentBytes);
  // While that many are held, the next fetch waits this long before it looks again.
  static constexpr int32_t kHeldBytesWaitMs = 20;
};

}  // namespace orbel::abr
