#pragma once
// A transfer's result, told to the delivery side before the stream hears of the completion
// or the failure: a kind-12 operation with the shared result and the track kind.

#include <memory>

#include "session/StreamOperation.h"

namespace orbel::abr {

class TransferResultOperation : public StreamOperation {
 public:
  TransferResultOperation(std::shared_ptr<void> result, int32_t trackKind)
      : StreamOperation(nullptr, StreamOperationKind::kMessage, 2),
        result_(std::move(result)),
        trackKind_(trackKind) {
    setValues(1000, 0);
  }

  bool isMessage() const override { return true; }
  const std::shared_ptr<void>& result() const { return result_; }
  int32_t trackKind() const { return trackKind_; }

 private:
  std::shared_ptr<void> result_;
  int32_t trackKind_;
};

}  // namespace orbel::abr
