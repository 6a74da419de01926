#pragma once
// What a media stream uses of the session: the status sink, the value sent with control
// operations for a speed, the completion of a notifying control, and whether a status
// request can still be answered (a deliverer runs, the session is not stopping).

#include <cstdint>

#include "pipeline/stream/StreamControlOperation.h"
#include "session/SessionInterfaces.h"

namespace orbel::abr {

class MediaStreamCallbacks {
 public:
  virtual ~MediaStreamCallbacks() = default;
  virtual StatusSink& statusSink() = 0;
  // speed: the rate in thousandths and a second value.
  virtual ControlValue controlValue(const int32_t (&speed)[2]) = 0;
  virtual void controlCompleted() = 0;
  // False when the session has no deliverer or its deliverer has stopped: status requests
  // are then answered with the empty status.
  virtual bool delivererRunning() = 0;
  virtual bool sessionStopping() = 0;
};

}  // namespace orbel::abr
