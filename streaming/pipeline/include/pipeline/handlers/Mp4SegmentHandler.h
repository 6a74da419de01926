#pragma once
// A fragmented-MP4 media segment: its fragment document (after the cached initialisation
// segment), its first time on the stream's timeline, and the extractor of its samples. A
// handler restricted to one track reads segments that carry several as that track alone.

#include <memory>
#include <vector>

#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/handlers/Mp4Context.h"
#include "pipeline/handlers/SegmentHandler.h"
#include "pipeline/mp4/Mp4PayloadExtractor.h"
#include "pipeline/mp4/Mp4SampleSplitter.h"
#include "pipeline/mp4/Mp4TrackFilter.h"

namespace orbel::abr {

class Mp4SegmentHandler : public SegmentHandler {
 public:
  static constexpr uint32_t kToleranceMs = 500;

  Mp4SegmentHandler(std::shared_ptr<HandlerStreamContext> stream,
                    std::shared_ptr<Mp4Context> context,
                    std::shared_ptr<const std::vector<uint8_t>> initialBytes, int32_t trackId,
                    int32_t form);

  // From here on the document reads only the track `trackId` of the initialisation segment
  // and of the segments (the others' boxes made free space). Before any bytes are parsed.
  void restrictToTrack(uint32_t trackId);
  // The restricted track, 0 for none.
  uint32_t restrictedTrack() const { return filter_ ? filter_->trackId() : 0; }

  SampleExtractor* sampleExtractor() override;
  SegmentFormat formatCode() const override { return SegmentFormat::kFragmentedMp4; }
  std::shared_ptr<SegmentContext> makeContext() const override;
  void parseCursor(const BufferCursor& cursor, SegmentTiming& timing, bool& ok,
                   bool restart) override;
  void parseTwoSpans(ByteSpan first, ByteSpan second, SegmentTiming& timing, bool& ok,
                     bool restart) override;
  void parseSpan(ByteSpan span, SegmentTiming& timing, bool& ok) override;
  size_t listSamples(std::vector<SampleRecord>& samples) override;
  ClockTime firstTime() const override { return firstTime_; }
  uint32_t unitSize() const override { return 1; }
  void applyTrackSelection(std::vector<TrackDescriptor>& descriptors) override;

  const std::shared_ptr<IsoBmffDocument>& document() const { return document_; }
  Mp4SampleSplitter& sampleSplitter() { return splitter_; }
  Mp4PayloadExtractor& payloadExtractor() { return payload_; }

 private:
  void parseAppended(SegmentTiming& timing, bool& ok);
  // Appends media bytes to the document (through the track filter when there is one).
  void appendMedia(const uint8_t* data, uint64_t length);

  std::shared_ptr<IsoBmffDocument> document_;
  std::shared_ptr<const std::vector<uint8_t>> initialBytes_;
  std::shared_ptr<Mp4Context> context_;
  Mp4SampleSplitter splitter_;
  Mp4PayloadExtractor payload_;
  std::unique_ptr<Mp4TrackFilter> filter_;
  std::vector<BufferSegment> filtered_;
  ClockTime firstTime_;
  int32_t trackId_;
  int32_t form_;
};

}  // namespace orbel::abr
