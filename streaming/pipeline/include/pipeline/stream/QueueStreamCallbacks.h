#pragma once
// The session's side of a media stream that the protocol selection made with the session's
// event queue alone: failures go to the queue's status sink (to one that answers "no retry"
// when the queue has none), the control value is the empty one, a notifying control completes
// at once, and no deliverer answers status requests (the base then answers the empty status).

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
  bool delivererRunning() override { return false; }
  bool sessionStopping() override { return false; }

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
