#pragma once
// Where a media stream hands its stream operations to the delivery side.

#include <memory>

namespace orbel::abr {

class StreamOperation;

class DeliverySink {
 public:
  virtual ~DeliverySink() = default;
  virtual void deliver(std::shared_ptr<StreamOperation> operation) = 0;
};

}  // namespace orbel::abr
