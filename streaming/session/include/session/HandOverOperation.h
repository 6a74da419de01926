#pragma once
// An object handed to the delivery side as a stream operation (kind 12, no stream).

#include <memory>

#include "session/StreamOperation.h"

namespace orbel::abr {

class HandOverOperation : public StreamOperation {
 public:
  HandOverOperation(std::shared_ptr<void> object, int32_t word)
      : StreamOperation(nullptr, StreamOperationKind::kMessage, 2),
        object_(std::move(object)),
        word_(word) {}

  bool isMessage() const override { return true; }
  bool isHandOver() const override { return true; }

  const std::shared_ptr<void>& object() const { return object_; }
  int32_t word() const { return word_; }

 private:
  std::shared_ptr<void> object_;
  int32_t word_;
};

}  // namespace orbel::abr
