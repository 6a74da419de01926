#pragma once
// The transport-stream context of a stream's segment handlers: the CRCs of the last PAT and
// PMT seen, the PMT's elementary streams and whether they changed since the last selection.

#include <cstdint>
#include <vector>

#include "pipeline/handlers/SegmentContext.h"
#include "pipeline/ts/TrackDescriptor.h"

namespace orbel::abr {

struct ProgramTable : SegmentContext {
  static constexpr uint16_t kNoPid = 8192;

  SegmentFormat formatCode() const override { return SegmentFormat::kTransportStream; }

  uint32_t pmtCrc = 0;
  uint32_t patCrc = 0;
  std::vector<TrackDescriptor> streams;
  bool valid = false;
  bool changed = false;
  uint16_t pids[2] = {kNoPid, kNoPid};
};

}  // namespace orbel::abr
