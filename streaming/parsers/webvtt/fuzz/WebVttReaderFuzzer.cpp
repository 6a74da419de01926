// Reads arbitrary text as a WebVTT segment over a chain of small pieces: header, timestamp
// map, first cue start, and every line as a time stamp.
#include <cstddef>
#include <cstdint>

#include "parsers/webvtt/WebVttReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 16;
  BufferCursor text;
  for (size_t at = 1; at < size; at += piece)
    text.appendData(data + at, size - at < piece ? size - at : piece);
  WebVttReader reader(text);
  (void)reader.isWebVttHeader();
  (void)reader.startsWithAngleBracket();
  ClockTime mpegts;
  int32_t local = -1;
  if (reader.readTimestampMap(mpegts, local)) {
    int32_t first = 0;
    (void)reader.findFirstCueStart(first);
  }
  for (LineRange r = LineRange::from(text); !r.isEnd(); r.next()) {
    int32_t ms = 0;
    (void)parseVttTimestamp(r.line, ms);
  }
  return 0;
}
