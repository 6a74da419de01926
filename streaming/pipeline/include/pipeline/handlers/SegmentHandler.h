#pragma once
// A media segment's container as the stream pipeline sees it: it takes the segment's bytes,
// finds its timing and tables, lists its samples and names what extracts them.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ClockTime.h"
#include "parsers/isobmff/SampleRecord.h"
#include "base/BufferCursor.h"
#include "pipeline/handlers/SegmentContext.h"
#include "pipeline/handlers/SegmentTiming.h"
#include "pipeline/ts/TrackDescriptor.h"

namespace orbel::abr {

// What turns a segment's operations into elementary-stream data; the handler's stream
// context is one.
class SampleExtractor {
 public:
  virtual ~SampleExtractor() = default;
  // The first selected video and audio ids (8192 = none).
  virtual void setSelectedIds(uint16_t /*video*/, uint16_t /*audio*/) {}
};

// The stream's side of its segment handlers: the contexts by format and whether it takes
// track selections.
class HandlerStreamContext : public SampleExtractor {
 public:
  // The context of `format`, or null.
  std::shared_ptr<SegmentContext> contextFor(SegmentFormat format) const;
  void addContext(std::shared_ptr<SegmentContext> context) {
    contexts_.push_back(std::move(context));
  }
  bool takesTrackSelections() const { return takesSelections_; }
  void setTakesTrackSelections(bool value) { takesSelections_ = value; }
  void setSelectedIds(uint16_t video, uint16_t audio) override {
    selectedVideo_ = video;
    selectedAudio_ = audio;
  }
  uint16_t selectedVideo() const { return selectedVideo_; }
  uint16_t selectedAudio() const { return selectedAudio_; }

 private:
  std::vector<std::shared_ptr<SegmentContext>> contexts_;
  bool takesSelections_ = false;
  uint16_t selectedVideo_ = 8192;
  uint16_t selectedAudio_ = 8192;
};

class SegmentHandler {
 public:
  explicit SegmentHandler(std::shared_ptr<HandlerStreamContext> stream)
      : stream_(std::move(stream)) {}
  virtual ~SegmentHandler() = default;

  virtual SampleExtractor* sampleExtractor() { return stream_.get(); }
  virtual SegmentFormat formatCode() const = 0;
  virtual std::shared_ptr<SegmentContext> makeContext() const = 0;
  virtual void parseCursor(const BufferCursor& /*cursor*/, SegmentTiming& /*timing*/, bool& /*ok*/,
                           bool /*restart*/) {}
  virtual void parseTwoSpans(ByteSpan /*first*/, ByteSpan /*second*/, SegmentTiming& /*timing*/,
                             bool& /*ok*/, bool /*restart*/) {}
  virtual void parseSpan(ByteSpan /*span*/, SegmentTiming& /*timing*/, bool& /*ok*/) {}
  virtual size_t listSamples(std::vector<SampleRecord>& /*samples*/) { return 0; }
  virtual ClockTime firstTime() const { return ClockTime::invalid(); }
  // Segment data must be whole multiples of it; 0 for none.
  virtual uint32_t unitSize() const = 0;
  virtual bool flagQuery() const { return false; }
  virtual void applyTrackSelection(std::vector<TrackDescriptor>& /*descriptors*/) {}
  virtual std::vector<TrackDescriptor> streamList() const { return {}; }
  virtual bool tableChanged() const { return false; }
  virtual int32_t chooseFrame(int32_t /*pickerState*/, uint64_t /*offset*/, bool /*forward*/) {
    return 0;
  }

  const std::shared_ptr<HandlerStreamContext>& stream() const { return stream_; }

 private:
  std::shared_ptr<HandlerStreamContext> stream_;
};

// Parses a whole segment held in one span: transport streams and fragmented MP4 (formats 0
// and 1) by their spans, the other formats through a cursor over it.
inline void parseWholeSegment(SegmentHandler& handler, int32_t format, ByteSpan bytes,
                              SegmentTiming& timing, bool& parsed) {
  if (format == 0 || format == 1) {
    handler.parseTwoSpans(bytes, {}, timing, parsed, false);
  } else {
    handler.parseCursor(BufferCursor::fromSpans(bytes, {}), timing, parsed, false);
  }
}

}  // namespace orbel::abr
