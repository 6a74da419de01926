#pragma once
// What cuts a fragment's operation into a delivery plan, one per deliverer.

#include <cstdint>

namespace orbel::abr {

class SegmentMediaOperation;

class FragmentPlanner {
 public:
  virtual ~FragmentPlanner() = default;
  // Builds the operation's plan and hands it to the operation.
  virtual void plan(SegmentMediaOperation& operation) = 0;
  virtual bool handlesSamples() const { return false; }
  // A PID of 0 leaves the current one.
  virtual void setStreamPids(uint16_t audioPid, uint16_t videoPid) = 0;
  virtual uint16_t videoPid() const = 0;
  virtual uint16_t audioPid() const = 0;
};

}  // namespace orbel::abr
