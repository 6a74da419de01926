#include "pipeline/handlers/Mp4SegmentHandler.h"

namespace orbel::abr {

Mp4SegmentHandler::Mp4SegmentHandler(std::shared_ptr<HandlerStreamContext> stream,
                                     std::shared_ptr<Mp4Context> context,
                                     std::shared_ptr<const std::vector<uint8_t>> initialBytes,
                                     int32_t trackId, int32_t form)
    : SegmentHandler(std::move(stream)),
      document_(std::make_shared<IsoBmffDocument>(trackId)),
      initialBytes_(std::move(initialBytes)),
      context_(context ? std::move(context) : std::make_shared<Mp4Context>()),
      splitter_(&context_->sampleTimeline),
      payload_(&context_->sampleTimeline),
      trackId_(trackId),
      form_(form) {
  if (initialBytes_ && !initialBytes_->empty()) {
    document_->append(initialBytes_->data(), initialBytes_->size());
  }
}

void Mp4SegmentHandler::restrictToTrack(uint32_t trackId) {
  filter_ = std::make_unique<Mp4TrackFilter>(trackId);
  document_ = std::make_shared<IsoBmffDocument>(trackId_);
  if (initialBytes_ && !initialBytes_->empty()) {
    initialBytes_ = std::make_shared<const std::vector<uint8_t>>(
        filter_->filterInitialisation(initialBytes_->data(), initialBytes_->size()));
    document_->append(initialBytes_->data(), initialBytes_->size());
  }
}

void Mp4SegmentHandler::appendMedia(const uint8_t* data, uint64_t length) {
  if (data == nullptr || length == 0) return;
  if (!filter_) {
    document_->append(data, length);
    return;
  }
  filtered_.clear();
  filter_->filter(data, static_cast<size_t>(length), filtered_);
  for (const BufferSegment& piece : filtered_) document_->appendSegment(piece);
}

SampleExtractor* Mp4SegmentHandler::sampleExtractor() {
  switch (document_->trackKind()) {
    case TrackKind::kAudio: return &splitter_;
    case TrackKind::kText: return &payload_;
    default: return SegmentHandler::sampleExtractor();
  }
}

std::shared_ptr<SegmentContext> Mp4SegmentHandler::makeContext() const {
  return std::make_shared<Mp4Context>();
}

void Mp4SegmentHandler::parseCursor(const BufferCursor& cursor, SegmentTiming& timing, bool& ok,
                                    bool restart) {
  if (restart) context_->fragmentTimeline.reset();
  BufferCursor at = cursor;
  while (at.remaining() > 0) {
    const BufferSegment piece = at.peekSpan(0);
    if (piece.data == nullptr || piece.length == 0) break;
    appendMedia(piece.data, piece.length);
    at.advance(static_cast<int64_t>(piece.length));
  }
  parseAppended(timing, ok);
}

void Mp4SegmentHandler::parseTwoSpans(ByteSpan first, ByteSpan second, SegmentTiming& timing,
                                      bool& ok, bool restart) {
  if (restart) context_->fragmentTimeline.reset();
  for (const ByteSpan& span : {first, second}) appendMedia(span.data, span.length);
  parseAppended(timing, ok);
}

void Mp4SegmentHandler::parseSpan(ByteSpan span, SegmentTiming& timing, bool& ok) {
  appendMedia(span.data, span.length);
  parseAppended(timing, ok);
}

void Mp4SegmentHandler::parseAppended(SegmentTiming& timing, bool& ok) {
  // Not all boxes in yet: nothing more until the rest arrives.
  if (!document_->parse() || document_->status() != BoxParseStatus::kOk ||
      !document_->buildFragmentModel()) {
    ok = false;
    return;
  }
  ok = true;
  const ClockTime decode =
      ClockTime::fromMicroseconds(static_cast<int64_t>(document_->decodeTimeMicroseconds()));
  firstTime_ = context_->fragmentTimeline.rebase(decode, ClockTime::fromMilliseconds(kToleranceMs));
  timing.firstTimestamp = firstTime_.toPts();
  context_->fragmentTimeline.announceStep(1,
                                          static_cast<int32_t>(document_->durationMilliseconds()));
}

size_t Mp4SegmentHandler::listSamples(std::vector<SampleRecord>& samples) {
  samples.clear();
  for (SampleIterator it = document_->beginSamples(), end = document_->endSamples(); it != end;
       ++it) {
    samples.push_back(*it);
  }
  return samples.size();
}

void Mp4SegmentHandler::applyTrackSelection(std::vector<TrackDescriptor>& descriptors) {
  uint16_t video = 8192, audio = 8192;
  for (const TrackDescriptor& d : descriptors) {
    if (d.selected == 0) continue;
    if (d.kind == 1 && video == 8192) video = d.id;
    if (d.kind == 0 && audio == 8192) audio = d.id;
  }
  sampleExtractor()->setSelectedIds(video, audio);
  context_->selectionApplied = true;
}

}  // namespace orbel::abr
