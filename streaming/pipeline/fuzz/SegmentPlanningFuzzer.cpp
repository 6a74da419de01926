// A downloaded segment of any bytes through what the pipeline does with it: the four segment
// handlers (first byte of the input picks how the rest is cut into two spans and which
// initial bytes lead it), the transport-stream planner in each of its modes, and the MP4
// sample extractors when the bytes parse as a fragment; then the MP4 handler restricted to one
// track of those the initial bytes declare (the control byte's top bits pick it), the media
// bytes fed to it in pieces of a size the control byte sets.
// Also the transport stream's track selection, which blanks the packets of the tracks left out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/handlers/TsSegmentHandler.h"
#include "pipeline/mp4/Mp4TrackFilter.h"
#include "pipeline/plan/TsFragmentPlanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  if (size < 2) return 0;
  const uint8_t control = data[0];
  // Each part in a buffer of its own, so that a read past either is seen.
  const std::vector<uint8_t> body(data + 1, data + size);
  const size_t cut = body.size() * (control & 7) / 8;
  const std::vector<uint8_t> first(body.begin(), body.begin() + long(cut));
  const std::vector<uint8_t> second(body.begin() + long(cut), body.end());
  const ByteSpan a{first.data(), uint32_t(first.size())};
  const ByteSpan b{second.data(), uint32_t(second.size())};

  auto stream = std::make_shared<HandlerStreamContext>();
  stream->setTakesTrackSelections(true);
  auto initial = (control & 8) != 0 ? std::make_shared<const std::vector<uint8_t>>(first) : nullptr;
  for (int32_t code = 0; code < 4; ++code) {
    auto handler = makeSegmentHandler(code, stream, initial);
    SegmentTiming timing;
    bool ok = false;
    if (code == 0) {
      handler->parseTwoSpans(a, b, timing, ok, false);
      std::vector<TrackDescriptor> list = handler->streamList();
      for (auto& d : list) d.selected = 1;
      handler->applyTrackSelection(list);
    } else {
      handler->parseCursor(BufferCursor::fromSpans(a, b), timing, ok, (control & 16) != 0);
    }
    if (code == 1 && ok) {
      auto* mp4 = static_cast<Mp4SegmentHandler*>(handler.get());
      std::vector<SampleRecord> samples;
      mp4->listSamples(samples);
      FragmentRequest request;
      auto fragment = std::make_shared<DownloadedFragment>(request);
      ByteWindow window{a, b, 0};
      fragment->updateProgress(2, window, nullptr);
      fragment->setIsoDocument(mp4->document());
      SegmentMediaOperation media(StreamOperationKind::kMedia, fragment);
      mp4->sampleSplitter().splitSamples(media);
      SegmentMediaOperation text(StreamOperationKind::kSubtitles, fragment);
      mp4->payloadExtractor().passWholePayload(text);
    }
  }

  // The program's track selection on a copy of the bytes: every other track left out, its
  // packets blanked; then the copy read again.
  {
    auto selecting = std::make_shared<HandlerStreamContext>();
    selecting->setTakesTrackSelections(true);
    auto handler = makeSegmentHandler(0, selecting, nullptr);
    auto* ts = static_cast<TsSegmentHandler*>(handler.get());
    std::vector<uint8_t> copy = body;
    const bool blanked = ts->selectTracks(copy.data(), copy.size(), [](std::vector<TrackDescriptor>& list) {
      for (size_t i = 0; i < list.size(); i += 2) list[i].selected = 0;
    });
    if (blanked) {
      SegmentTiming timing;
      bool ok = false;
      ts->parseTwoSpans({copy.data(), uint32_t(copy.size())}, {}, timing, ok, false);
    }
  }

  // One track of several: the media bytes through the track filter, a piece at a time.
  {
    const std::vector<Mp4TrackEntry> tracks = listMp4Tracks(first.data(), first.size());
    const uint32_t pick = control >> 5;
    const uint32_t id = tracks.empty() ? pick : tracks[pick % tracks.size()].trackId;
    auto handler = makeSegmentHandler(1, stream, initial);
    auto* mp4 = static_cast<Mp4SegmentHandler*>(handler.get());
    mp4->restrictToTrack(id);
    const std::vector<uint8_t>& media = initial ? second : body;
    const size_t piece = (size_t(control & 7) + 1) * 193;
    SegmentTiming timing;
    bool ok = false;
    for (size_t at = 0; at < media.size(); at += piece) {
      const size_t n = std::min(piece, media.size() - at);
      mp4->parseSpan(ByteSpan{media.data() + at, uint32_t(n)}, timing, ok);
    }
    if (ok) {
      std::vector<SampleRecord> samples;
      mp4->listSamples(samples);
      FragmentRequest request;
      auto fragment = std::make_shared<DownloadedFragment>(request);
      fragment->updateProgress(
          2, ByteWindow{ByteSpan{media.data(), uint32_t(media.size())}, {}, 0}, nullptr);
      fragment->setIsoDocument(mp4->document());
      SegmentMediaOperation op(StreamOperationKind::kMedia, fragment);
      mp4->sampleSplitter().splitSamples(op);
    }
  }

  // The planner: the duration, rank and flags from the control byte.
  for (int pass = 0; pass < 3; ++pass) {
    FragmentRequest request;
    request.iframe = pass == 2 && (control & 32) != 0;
    auto fragment = std::make_shared<DownloadedFragment>(request);
    fragment->updateProgress(2, ByteWindow{a, b, 0}, nullptr);
    fragment->setDuration(int32_t(control) * 37 + pass * 90, pass == 0 ? 2 : 3);
    if ((control & 64) != 0) fragment->setFirstTimeStamp(uint64_t(control) * 9000);
    fragment->setTables(uint8_t(pass + (control >> 7)),
                        first.size() >= 188
                            ? std::vector<uint8_t>(first.begin(), first.begin() + 188)
                            : std::vector<uint8_t>());
    TsFragmentPlanner planner(ClockTime::fromTicks(0), pass == 1);
    SegmentMediaOperation op(StreamOperationKind::kMedia, fragment);
    op.setWantsFlush((control & 2) != 0);
    op.setEndIsCounted((control & 4) != 0);
    op.setPlayRate(1 + (control & 3));
    planner.plan(op);
    for (const DeliveryOp* o : op.plan()->ops()) {
      if (o->kind != DeliveryOpKind::kData || o->data == nullptr) continue;
      const bool inA =
          o->data >= first.data() && o->data + o->length <= first.data() + first.size();
      const bool inB =
          o->data >= second.data() && o->data + o->length <= second.data() + second.size();
      if (!inA && !inB) __builtin_trap();
    }
  }
  return 0;
}
