#include "session/SessionActions.h"

#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionStates.h"
#include "session/SessionTask.h"

namespace orbel::abr {

void QueueStop::execute(SessionEventQueue& queue) { queue.handleEvent(stop_); }

void RetrySetUrl::execute(SessionEventQueue& queue) {
  std::shared_ptr<SessionTask> task;
  queue.handleEventDelayed(task, delayMs_, std::make_shared<ERetrySetUrl>());
}

void DownloadForTune::execute(SessionEventQueue&) {
  if (!fields_.loader) return;
  fields_.loader->started = true;
  fields_.loader->description = fields_.description;
  fields_.loader->identity = fields_.identity;
}

}  // namespace orbel::abr
