#pragma once
// A media stream's control operation (kinds 8, 9 reset, 13 end of stream): the session's
// three-word value for the playback speed and the speed itself (rate in thousandths and a
// second value).

#include <array>

#include "session/ControlOperation.h"

namespace orbel::abr {

using ControlValue = std::array<int32_t, 3>;

class StreamControlOperation : public ControlOperation {
 public:
  StreamControlOperation(StreamOperationKind kind, const ControlValue& value, int32_t rate,
                         int32_t second)
      : ControlOperation(nullptr, kind, Ticket(), rate, second), value_(value) {}

  const ControlValue& sessionValue() const { return value_; }

 private:
  ControlValue value_;
};

}  // namespace orbel::abr
