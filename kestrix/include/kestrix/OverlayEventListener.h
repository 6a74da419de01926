#pragma once
// What the attached-mode service reports back to the API object.

#include <cstdint>
#include <string>

namespace quorvinapi {

class OverlayEventListener {
 public:
  virtual ~OverlayEventListener() = default;
  virtual std::string getFlagText() = 0;
  // Each value is reported only when it is 0 or more.
  virtual void reportOverlayValues(int32_t first, int32_t second) = 0;
  virtual void onOverlayEvent1() = 0;
  virtual void onOverlayEvent2() = 0;
};

}  // namespace quorvinapi
