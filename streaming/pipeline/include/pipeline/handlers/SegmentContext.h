#pragma once
// State that the segment handlers of one stream carry from segment to segment, one per
// format.

#include "pipeline/handlers/SegmentFormat.h"

namespace orbel::abr {

class SegmentContext {
 public:
  virtual ~SegmentContext() = default;
  virtual SegmentFormat formatCode() const = 0;
};

}  // namespace orbel::abr
