#include "pipeline/stream/QueueStreamCallbacks.h"

#include "session/SessionEventQueue.h"
#include "session/SessionInterfaces.h"

namespace orbel::abr {

StatusSink& QueueStreamCallbacks::statusSink() {
  StatusSink* sink = queue_ != nullptr ? queue_->statusSink() : nullptr;
  return sink != nullptr ? *sink : noRetry_;
}

bool QueueStreamCallbacks::delivererRunning() {
  return queue_ != nullptr && queue_->delivererRunning();
}

bool QueueStreamCallbacks::sessionStopping() { return queue_ != nullptr && queue_->stopping(); }

}  // namespace orbel::abr
