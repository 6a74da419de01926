#pragma once
// The system going to sleep and waking up. On Linux the source is logind's PrepareForSleep
// signal on the system bus; where there is no bus or no logind, no event ever comes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace sentrava::platform {

// What a source has done since it was made, over all its runs. Tests wait on these rather
// than on time; a source with nothing to count leaves them at zero.
struct PowerEventCounts {
  unsigned inhibitorsTaken = 0;     // sleep inhibitors received
  unsigned inhibitorsReleased = 0;  // sleep inhibitors let go
  unsigned callbacksReturned = 0;   // callbacks that have run to their end
  unsigned connectionsLost = 0;     // runs whose bus went away under them
};

class PowerEvents {
 public:
  // true: the system is about to sleep; false: it has woken up.
  using Callback = std::function<void(bool suspending)>;

  virtual ~PowerEvents() = default;
  // Starts delivering events to `callback` on a thread of the source's own. False when the
  // source is not available (nothing will be delivered) or already started.
  virtual bool start(Callback callback) = 0;
  // Stops delivering; no callback runs after it returns (called from the callback, it only
  // stops). start may be called again afterwards, though not from the callback.
  virtual void stop() = 0;
  virtual PowerEventCounts counts() const { return {}; }
};

// logind on the bus at `busAddress` ("" is the system bus). While started it holds a
// "delay" sleep inhibitor, so the system waits for the suspend callback to return (up to
// logind's delay limit) before it sleeps; the inhibitor is taken again after the wake-up.
// Connecting and each call to the bus give up after `waitLimit` (3 s unless set; tests
// lengthen it to show that an outcome did not come from a wait running out).
inline constexpr std::chrono::milliseconds kLogindWaitLimit{3000};
std::unique_ptr<PowerEvents> makeLogindPowerEvents(
    const std::string& busAddress = "", std::chrono::milliseconds waitLimit = kLogindWaitLimit);

}  // namespace sentrava::platform
