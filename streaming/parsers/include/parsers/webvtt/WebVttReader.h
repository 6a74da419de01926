#pragma once
// What the subtitle stream needs to know of a WebVTT segment before it hands it on (W3C
// WebVTT; RFC 8216 3.5 for "X-TIMESTAMP-MAP"): whether it is WebVTT at all, the MPEG-2 time
// and the cue time that its timestamp map pairs, and when its first cue starts. Read in place
// from the downloaded pieces; nothing throws.

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/webvtt/VttText.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class WebVttReader {
 public:
  explicit WebVttReader(const BufferCursor& text) : text_(text) {}

  // The first line (after a UTF-8 byte order mark) starts with "WEBVTT", followed by nothing,
  // a space or a tab.
  bool isWebVttHeader() const;
  // The first line (after a byte order mark) starts with "<".
  bool startsWithAngleBracket() const;
  // From the first line that holds "X-TIMESTAMP-MAP": MPEGTS as a 27 MHz time and LOCAL in
  // ms. True when a LOCAL value was read. The caller sets `mpegts` invalid and `localMs` -1
  // first; each is written only when its key is there.
  bool readTimestampMap(ClockTime& mpegts, int32_t& localMs);
  // The start in ms of the first cue after the header, from the timestamp map's line on; NOTE
  // blocks are passed over.
  bool findFirstCueStart(int32_t& ms) const;

 private:
  BufferCursor text_;
  LineRange current_;
};

// hh:mm:ss.ttt (any number of hour digits), mm:ss.ttt or ss.ttt; `ms` is 0 on failure, which
// a value beyond a signed 32-bit count of milliseconds is too.
bool parseVttTimestamp(const BufferCursor& text, int32_t& ms);

}  // namespace orbel::abr
