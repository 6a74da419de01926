#pragma once
// The media part of the playlist builder: collects what the segment tags give (duration,
// start time, byte range) and appends one segment per URI line, numbering sequences and
// discontinuity runs.

#include <cstdint>
#include <memory>

#include "parsers/hls/ParseDiagnostics.h"
#include "parsers/hls/SegmentList.h"

namespace orbel::abr {

class HlsSegmentBuilder {
 public:
  HlsSegmentBuilder(std::shared_ptr<SegmentList>& list, ParseDiagnostics& report)
      : list_(list), report_(report) {}

  void setDuration(int32_t ms) { durationMs_ = ms; }
  void setStartTime(EpochTime time) { startTime_ = time; }
  void setByteRange(uint64_t length, uint64_t offset);
  // A range without offset: it continues the previous segment's range.
  void continueByteRange(uint64_t length);
  void addSegment(const std::shared_ptr<UriEntry>& uri,
                  const std::shared_ptr<UriEntry>& initSection, int32_t& mediaSequence,
                  std::shared_ptr<const HlsKey> key, int32_t targetDurationMs, int32_t version,
                  bool iFramesOnly, bool discontinuity, int32_t discontinuitySequence);

  bool hasList() const { return list_ != nullptr; }

 private:
  void reset();

  int32_t durationMs_ = 0;
  EpochTime startTime_;
  bool hasRange_ = false;
  uint64_t rangeLength_ = 0;
  uint64_t rangeOffset_ = 0;
  bool pendingNoOffsetCheck_ = false;
  std::shared_ptr<UriEntry> previousUri_;
  std::shared_ptr<SegmentList>& list_;
  ParseDiagnostics& report_;
  int32_t runPosition_ = 0;
};

}  // namespace orbel::abr
