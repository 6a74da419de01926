#pragma once
// EXT-X-DATERANGE: the records the parser checks (END-ON-NEXT ordering), the attribute maps it
// hands on, and the per-stream map that turns them into one flat descriptor of the date
// ranges overlapping a fragment.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/TextSpan.h"
#include "base/EpochTime.h"

namespace orbel::abr {

struct DateRangeRecord {
  TextSpan cls;  // CLASS as written; empty when absent
  EpochTime start;
  EpochTime end;  // invalid when no END-DATE
  int32_t durationMs = 0;
  bool endOnNext = false;
};

// True when, among the ranges of a class that has an END-ON-NEXT=YES range, one ends after
// the next one (by start) begins.
bool checkEndOnNextOverlap(const std::vector<DateRangeRecord>& ranges,
                           const std::vector<TextSpan>& endOnNextClasses);

using DateRangeAttributes = std::map<std::string, std::string>;
using DateRangeList = std::vector<std::shared_ptr<const DateRangeAttributes>>;

struct DateRangeAttributePair {
  const char* name = nullptr;
  uint32_t nameLength = 0;
  const char* value = nullptr;
  uint32_t valueLength = 0;
};

struct DateRangeInfo {
  const char* cls = nullptr;
  uint32_t classLength = 0;
  const char* id = nullptr;
  uint32_t idLength = 0;
  uint32_t startOffsetMs = 0;
  int32_t endOffsetMs = 0;
  const DateRangeAttributePair* attributes = nullptr;
  uint32_t attributeCount = 0;
};

// Names and values copied back to back into one buffer; pairs and infos point into it.
struct DateRangeDescriptor {
  std::unique_ptr<char[]> bytes;
  std::vector<DateRangeAttributePair> pairs;
  std::vector<DateRangeInfo> infos;
};

class DateRangeEndMap {
 public:
  // Rebuilds the map of ID -> end (ms since 1970, 0 open) for the window
  // [reference + offset, + length) and drops from `work` the ranges outside it.
  void update(DateRangeList& work, EpochTime referenceTime, int32_t lengthMs, int32_t offsetMs);
  // The descriptor of the ranges of `list` that overlap the fragment's window; `list` itself
  // is not changed.
  std::shared_ptr<const DateRangeDescriptor> attachToFragment(const DateRangeList& list,
                                                              EpochTime referenceTime,
                                                              int32_t lengthMs, int32_t offsetMs);
  const std::map<std::string, uint64_t>& ends() const { return ends_; }

 private:
  std::map<std::string, uint64_t> ends_;
};

}  // namespace orbel::abr
