#include "pipeline/handlers/WebVttSegmentHandler.h"

#include "parsers/webvtt/WebVttReader.h"

namespace orbel::abr {

WebVttSegmentHandler::WebVttSegmentHandler(std::shared_ptr<HandlerStreamContext> stream,
                                           std::shared_ptr<const std::vector<uint8_t>> initialBytes)
    : SegmentHandler(std::move(stream)), initialBytes_(std::move(initialBytes)) {}

void WebVttSegmentHandler::parseCursor(const BufferCursor& cursor, SegmentTiming& timing, bool& ok,
                                       bool /*restart*/) {
  BufferCursor text;
  if (initialBytes_ && !initialBytes_->empty()) {
    text.appendData(initialBytes_->data(), initialBytes_->size());
  }
  text.appendFrom(cursor, cursor.remaining());
  text.recomputeSize();
  WebVttReader reader(text);
  ok = false;
  if (reader.isWebVttHeader()) {
    ClockTime mpegts = ClockTime::invalid();
    int32_t localMs = -1;
    if (!reader.readTimestampMap(mpegts, localMs) || !mpegts.isValid()) return;
    timing.firstTimestamp = mpegts.toPts();
    int32_t cueMs = 0;
    if (!reader.findFirstCueStart(cueMs)) return;
    time_ = ClockTime::sum(mpegts, ClockTime().setTicks((int64_t{cueMs} - localMs) * 27000));
    timing.presentationTimestamp = time_.toPts();
    ok = true;
  } else if (reader.startsWithAngleBracket()) {
    time_ = ClockTime::fromTicks(0);
    timing.presentationTimestamp = 0;
    ok = true;
  }
}

}  // namespace orbel::abr
