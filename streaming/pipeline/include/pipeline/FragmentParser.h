#pragma once
// What reads a downloaded fragment's bytes on the delivery side into samples: the seam through
// which the fragment record asks its parser for the time it is at, lets it take the fragment's
// clock, asks whether work is still held and has it describe the media.

#include <cstdint>
#include <vector>

#include "pipeline/handlers/SegmentTiming.h"

namespace orbel::abr {

// The fragment's media description record: what its segment handler found of its timing and
// tables, and the share its parser fills (the codec configuration and a format code).
struct FragmentDescription {
  SegmentTiming timing;
  uint32_t formatCode = 0;
  std::vector<uint8_t> configuration;
};

class FragmentParser {
 public:
  static constexpr uint64_t kNoTimeStamp = ~uint64_t{0};

  virtual ~FragmentParser() = default;
  // The time stamp (90 kHz) of the sample the parser is at; kNoTimeStamp before any.
  virtual uint64_t currentTimeStamp() const = 0;
  // The parser's clock: whether it vouches for one, and its time stamp (90 kHz).
  virtual bool confirmsClock() const = 0;
  virtual uint64_t clockTimeStamp() const = 0;
  virtual void setClock(uint64_t timeStamp) = 0;
  // Work still held: spans not read, a time stamp not yet given to a sample, finished
  // samples not taken, a sample still open or bytes not consumed.
  virtual bool hasPendingWork() const = 0;
  // Fills the parser's share of the description for `context` (the deliverer's stream).
  virtual void describe(const void* context, FragmentDescription& description) = 0;
};

}  // namespace orbel::abr
