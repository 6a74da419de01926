#pragma once
// A transport-stream segment: its PAT and PMT (checked against the stream's last ones by
// CRC) and the time stamp of its first PES.

#include <functional>
#include <memory>
#include <vector>

#include "pipeline/handlers/ProgramTable.h"
#include "pipeline/handlers/SegmentHandler.h"
#include "pipeline/ts/PsiLocator.h"

namespace orbel::abr {

class TsSegmentHandler : public SegmentHandler {
 public:
  // `initialBytes`: data that precedes the segment (such as its tables), may be null.
  TsSegmentHandler(std::shared_ptr<HandlerStreamContext> stream,
                   std::shared_ptr<ProgramTable> table,
                   std::shared_ptr<const std::vector<uint8_t>> initialBytes);

  SegmentFormat formatCode() const override { return SegmentFormat::kTransportStream; }
  std::shared_ptr<SegmentContext> makeContext() const override;
  // The initial bytes first (tables), then the segment from byte 0; without them the segment
  // alone, its PES from byte 376 (after the two table packets).
  void parseTwoSpans(ByteSpan first, ByteSpan second, SegmentTiming& timing, bool& ok,
                     bool restart) override;
  uint32_t unitSize() const override { return 188; }
  void applyTrackSelection(std::vector<TrackDescriptor>& descriptors) override;
  // The stream's track selection on the segment in `data`: when its program table is new or
  // changed (and the stream context takes track selections), the program's tracks, each
  // offered selected, go through `choose` and `applyTrackSelection`. Then every packet of a
  // track left unselected is blanked (`TsProbe::blankPayload`). True when one was, so the
  // segment's timing is to be read again.
  bool selectTracks(uint8_t* data, size_t size,
                    const std::function<void(std::vector<TrackDescriptor>&)>& choose);
  std::vector<TrackDescriptor> streamList() const override;
  bool tableChanged() const override { return table_->changed; }

  const ProgramTable& table() const { return *table_; }

 private:
  enum class Examine { kTables, kTablesAndPes, kPesFromStart };
  void examine(ByteSpan first, ByteSpan second, Examine mode, SegmentTiming& timing, bool& ok);

  PsiLocator locator_;
  std::shared_ptr<ProgramTable> table_;
  std::shared_ptr<const std::vector<uint8_t>> initialBytes_;
};

}  // namespace orbel::abr
