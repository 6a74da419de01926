#include "pipeline/handlers/ElementarySegmentHandler.h"

#include "parsers/ts/Id3Tag.h"
#include "parsers/ts/TsPacketView.h"

namespace orbel::abr {

void ElementarySegmentHandler::parseCursor(const BufferCursor& cursor, SegmentTiming& timing,
                                           bool& ok, bool /*restart*/) {
  ok = false;
  if (cursor.remaining() == 0) return;
  if (timing.presentationTimestamp != SegmentTiming::kNone) {
    time_ = ClockTime::fromPcr(timing.presentationTimestamp, 0);
    timing.firstTimestamp = timing.presentationTimestamp;
    ok = true;
    return;
  }
  ClockTime found;
  if (cursor.currentData()[0] == 0x47) {
    // Read as a transport stream, whatever the manifest called it.
    for (BufferCursor at = cursor; at.remaining() >= 188; at.advance(188)) {
      uint16_t length = 0;
      ClockTime pts;
      if (TsPacketView(at).readPesStart(length, nullptr, &pts) && pts.isValid()) {
        found = pts;
        break;
      }
    }
  } else {
    Id3Timestamp id3;
    if (readId3Timestamp(id3, cursor)) found = id3.timestamp;
  }
  if (!found.isValid()) return;
  time_ = found;
  timing.firstTimestamp = timing.presentationTimestamp = found.toPts();
  ok = true;
}

}  // namespace orbel::abr
