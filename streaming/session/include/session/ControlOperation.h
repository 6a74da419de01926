#pragma once
// A control item for the delivery thread (kinds 8, 9 reset, 13 end of stream), with the
// ticket that the delivery thread completes once it has carried it out.

#include <array>
#include <cstdint>

#include "parsers/Ticket.h"
#include "session/StreamOperation.h"

namespace orbel::abr {

// The session's three-word value for the playback speed, as the media streams pass it on.
using ControlValue = std::array<int32_t, 3>;

class ControlOperation : public StreamOperation {
 public:
  ControlOperation(std::shared_ptr<SegmentStream> stream, StreamOperationKind kind, Ticket ticket,
                   int32_t rate, int32_t value)
      : StreamOperation(std::move(stream), kind, 2), ticket_(ticket), rate_(rate), value_(value) {}

  bool isControl() const override { return true; }
  bool isEndOfStream() const override { return kind() == StreamOperationKind::kEndOfStream; }

  Ticket& ticket() { return ticket_; }
  int32_t rate() const { return rate_; }
  int32_t value() const { return value_; }

 private:
  Ticket ticket_;
  int32_t rate_;
  int32_t value_;
};

}  // namespace orbel::abr
