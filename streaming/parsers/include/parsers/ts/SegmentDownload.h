#pragma once
// A downloaded segment as the sample builders take it: its start time and duration from the
// playlist, a cursor over its bytes, the end question, and the stream that takes the finished
// container.

#include <cstdint>
#include <memory>

#include "base/BufferCursor.h"
#include "parsers/ts/SampleGroupContainer.h"

namespace orbel::abr {

// The stream's container setter. A stream without a current time takes the container's first
// valid unit time (SampleGroupContainer::firstValidTime).
class SampleContainerSink {
 public:
  virtual ~SampleContainerSink() = default;
  virtual void setContainer(std::shared_ptr<SampleGroupContainer> container) = 0;
};

class SegmentDownload {
 public:
  static constexpr uint64_t kUnknownStart = ~uint64_t{0};

  virtual ~SegmentDownload() = default;
  // Whether this is the stream's last segment.
  virtual bool isEnd() const { return false; }

  uint64_t startTime = kUnknownStart;  // 90 kHz
  int32_t durationMs = 0;
  BufferCursor data;
  SampleContainerSink* stream = nullptr;
};

}  // namespace orbel::abr
