#pragma once
// A media stream's control operation (kinds 8, 9 reset, 13 end of stream): the session's
// three-word value for the playback speed and the speed itself (rate in thousandths and a
// second value).

#include <array>
#include <memory>

#include "session/ControlOperation.h"

namespace orbel::abr {

class StreamControlOperation : public ControlOperation {
 public:
  StreamControlOperation(StreamOperationKind kind, const ControlValue& value, int32_t rate,
                         int32_t second)
      : ControlOperation(nullptr, kind, Ticket(), rate, second), value_(value) {}

  const ControlValue& sessionValue() const { return value_; }

 private:
  ControlValue value_;
};

// The control a media stream hands the delivery side: the end of stream when the session is
// to be told (`notify`), a reset, or the speed alone.
inline std::shared_ptr<StreamControlOperation> makeControlOperation(const ControlValue& value,
                                                                    const int32_t (&speed)[2],
                                                                    bool reset, bool notify) {
  const StreamOperationKind kind = notify  ? StreamOperationKind::kEndOfStream
                                   : reset ? StreamOperationKind::kReset
                                           : StreamOperationKind::kControl;
  return std::make_shared<StreamControlOperation>(kind, value, speed[0], speed[1]);
}

}  // namespace orbel::abr
