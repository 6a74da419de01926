#pragma once
// The session's side of a media stream that the protocol selection made with the session's
// event queue: failures go to the queue's status sink (to one that answers "no retry" when the
// queue has none), the control value is the empty one, a notifying control completes at once,
// and status requests are answered while the session's delivery thread runs and the session
// does not shut down, as the queue tells. A queue without a deliverer (tests, the queue-only
// path) answers no: the base then answers the empty status.

#include <cstdint>

#include "pipeline/stream/MediaStreamCallbacks.h"

namespace orbel::abr {

class SessionEventQueue;

class QueueStreamCallbacks : public MediaStreamCallbacks {
 public:
  explicit QueueStreamCallbacks(SessionEventQueue* queue) : queue_(queue) {}

  StatusSink& statusSink() override;
  ControlValue controlValue(const int32_t (&)[2]) override { return {}; }
  void controlCompleted() override {}
  bool delivererRunning() override;
  bool sessionStopping() override;

 private:
  // Answers 0 to every status: the stream stops as it does on a refused retry.
  class NoRetry : public StatusSink {
   public:
    int32_t reportStatus(int32_t) override { return 0; }
  };

  SessionEventQueue* queue_;
  NoRetry noRetry_;
};

}  // namespace orbel::abr
