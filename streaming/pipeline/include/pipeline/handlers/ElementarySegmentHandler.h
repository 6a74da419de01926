#pragma once
// An elementary-stream segment with a time stamp: a transport stream's first PES time, or
// the ID3 transport-stream timestamp that leads packed audio.

#include <memory>

#include "pipeline/handlers/SegmentHandler.h"

namespace orbel::abr {

class ElementarySegmentHandler : public SegmentHandler {
 public:
  explicit ElementarySegmentHandler(std::shared_ptr<HandlerStreamContext> stream)
      : SegmentHandler(std::move(stream)) {}

  SegmentFormat formatCode() const override { return SegmentFormat::kTimestampedElementary; }
  std::shared_ptr<SegmentContext> makeContext() const override { return nullptr; }
  void parseCursor(const BufferCursor& cursor, SegmentTiming& timing, bool& ok,
                   bool restart) override;
  ClockTime firstTime() const override { return time_; }
  uint32_t unitSize() const override { return 0; }

 private:
  ClockTime time_;
};

}  // namespace orbel::abr
