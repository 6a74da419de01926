#pragma once
// A WebVTT segment: the time of its first cue on the MPEG-2 timeline its "X-TIMESTAMP-MAP"
// gives.

#include <memory>
#include <vector>

#include "pipeline/handlers/SegmentHandler.h"

namespace orbel::abr {

class WebVttSegmentHandler : public SegmentHandler {
 public:
  WebVttSegmentHandler(std::shared_ptr<HandlerStreamContext> stream,
                       std::shared_ptr<const std::vector<uint8_t>> initialBytes);

  SegmentFormat formatCode() const override { return SegmentFormat::kWebVtt; }
  std::shared_ptr<SegmentContext> makeContext() const override { return nullptr; }
  void parseCursor(const BufferCursor& cursor, SegmentTiming& timing, bool& ok,
                   bool restart) override;
  ClockTime firstTime() const override { return time_; }
  uint32_t unitSize() const override { return 0; }

 private:
  ClockTime time_;
  std::shared_ptr<const std::vector<uint8_t>> initialBytes_;
};

}  // namespace orbel::abr
