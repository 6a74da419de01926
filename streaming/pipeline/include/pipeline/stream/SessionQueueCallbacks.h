#pragma once
// What a media stream made with the session's event queue alone hands its `MediaStream` base:
// the session's side through the queue (`QueueStreamCallbacks`) and a delivery sink that drops
// everything, for a stream made without a delivery side. A stream derives from
// `SessionQueueLink` before the base, so both outlive the base's destructor, which still
// reports through them.

#include <memory>

#include "pipeline/DeliverySink.h"
#include "pipeline/stream/QueueStreamCallbacks.h"

namespace orbel::abr {

class SessionEventQueue;

// Takes the operations of a stream that has no delivery side.
class DroppingDeliverySink : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation>) override {}
};

struct SessionQueueLink {
  explicit SessionQueueLink(SessionEventQueue* services) : queueCallbacks(services) {}
  // The delivery sink the base takes: `delivery`, or the dropping one.
  DeliverySink* sinkOr(DeliverySink* delivery) {
    return delivery != nullptr ? delivery : &droppingSink;
  }
  QueueStreamCallbacks queueCallbacks;
  DroppingDeliverySink droppingSink;
};

}  // namespace orbel::abr
