#pragma once
// Where stream operations are handed over on their way to the delivery thread.

#include <memory>

namespace orbel::abr {

class StreamOperation;

class ItemQueue {
 public:
  virtual ~ItemQueue() = default;
  virtual void handOver(std::shared_ptr<StreamOperation> item) = 0;
};

}  // namespace orbel::abr
